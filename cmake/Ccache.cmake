# Use ccache when the machine has it. The base dir makes paths relative, so
# several build folders of one checkout share their cache hits.
find_program(TQ_CCACHE ccache)
if(TQ_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(_tq_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} ${TQ_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_tq_launcher} CACHE STRING "")
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_tq_launcher} CACHE STRING "")
endif()
