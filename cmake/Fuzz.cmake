# The fuzzing build (build-fuzz/, configured with CC=clang CXX=clang++
# -DTQ_FUZZ=ON): libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer
# over the parts without JUCE, and the targets in tests/fuzz. Every library
# compiled here is instrumented; the areas are added outside the default
# target, so a build makes only what the fuzz targets link and JUCE is never
# configured. tools/fuzz builds and runs them.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TQ_FUZZ needs clang and its runtime: CC=clang CXX=clang++ (deps/fuzz.txt)")
endif()

set(TQ_WINDOW_SHELL OFF)
set(TQ_FUZZ_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
add_compile_options(-fsanitize=fuzzer-no-link ${TQ_FUZZ_FLAGS})
add_link_options(${TQ_FUZZ_FLAGS})

foreach(area call hal bridge app)
  add_subdirectory(${area} EXCLUDE_FROM_ALL)
endforeach()
add_subdirectory(tests/fuzz)
