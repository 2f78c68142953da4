# Tests and build steps that may open a call ring or reach an audio server run
# through tests/support/isolated: a /dev/shm and XDG_RUNTIME_DIR of their own,
# so a test run or a rebuild on a studio machine never touches the live rings
# or JACK server, and no test sees another's ring traffic.
#
# tq_isolated_tests(), first in a test folder's CMakeLists.txt: every
# executable made there gets the launcher as its CROSSCOMPILING_EMULATOR,
# which add_test and gtest_discover_tests put in front of the test command
# (kept so on CMake 3.29 and later by this project's minimum version, see
# CMP0158). The launcher exits 77 where namespaces are refused: the folder's
# add_test tests count that as a skip, and gtest_discover_tests calls pass
# ${TQ_TEST_PROPERTIES} in their PROPERTIES for the same.
set(TQ_ISOLATED ${PROJECT_SOURCE_DIR}/tests/support/isolated)
set(TQ_TEST_PROPERTIES SKIP_RETURN_CODE 77)

function(_tq_isolated_tests_skip)
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(tests)
    set_tests_properties(${tests} PROPERTIES ${TQ_TEST_PROPERTIES})
  endif()
endfunction()

macro(tq_isolated_tests)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TQ_ISOLATED})
  cmake_language(DEFER CALL _tq_isolated_tests_skip)
endmacro()
