# Warnings for our own code only (never -Werror on JUCE's sources).
add_library(tq_warnings INTERFACE)
target_compile_options(tq_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)
