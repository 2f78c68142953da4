# The fuzzing build (build-fuzz/, configured with CC=clang CXX=clang++
# -DTQ_FUZZ=ON): libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer
# over our code, and the targets in tests/fuzz. Every library compiled here is
# instrumented; the JUCE modules the two processors need (and only those, see
# cmake/Juce.cmake) get coverage and AddressSanitizer but no
# UndefinedBehaviorSanitizer, and are built at -O0 or -O1 with line tables
# only: the framework is not what is fuzzed, and this keeps its cold build
# short. The areas are added outside the default target, so a build makes only
# what the fuzz targets link; the plug-in bundles and the editor are never
# configured. tools/fuzz builds and runs them.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TQ_FUZZ needs clang and its runtime: CC=clang CXX=clang++ (deps/fuzz.txt)")
endif()

set(TQ_WINDOW_SHELL OFF)
set(TQ_FUZZ_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
add_compile_options(-fsanitize=fuzzer-no-link ${TQ_FUZZ_FLAGS})
add_link_options(${TQ_FUZZ_FLAGS})

include(Juce)
# JUCE's recommended flags would put -O3 after ours. Instrumented, the GUI and
# audio modules take three times as long at -O1 as at -O0 and are hardly run
# here; the strings, XML and value trees that every input goes through keep -O1.
set_property(TARGET juce_recommended_config_flags PROPERTY INTERFACE_COMPILE_OPTIONS "")
target_compile_options(tq_juce PRIVATE -fno-sanitize=undefined -O0 -gline-tables-only)
set_source_files_properties(${JUCE_MODULES_DIR}/juce_core/juce_core.cpp
  ${JUCE_MODULES_DIR}/juce_data_structures/juce_data_structures.cpp PROPERTIES COMPILE_OPTIONS -O1)

foreach(area call hal bridge engine app plugin server)
  add_subdirectory(${area} EXCLUDE_FROM_ALL)
endforeach()
add_subdirectory(tests/fuzz)
