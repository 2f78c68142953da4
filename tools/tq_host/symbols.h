// The functions of a plug-in binary, from its own symbol table (plug-ins hide
// their symbols from the dynamic linker, so dladdr cannot name them). Reads
// the file and allocates: never on an audio thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tq::host {

// The demangled name of the function containing `address` (a file address of
// the ELF binary at `path`); empty when the binary has no symbol for it.
std::string functionAt(const std::string& path, uintptr_t address);

// [start, end) file addresses of every function whose demangled name starts
// with `prefix`, sorted by start.
std::vector<std::pair<uintptr_t, uintptr_t>> functionsNamed(const std::string& path, const std::string& prefix);

}  // namespace tq::host
