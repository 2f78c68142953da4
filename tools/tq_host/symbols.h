// Names the function of a plug-in binary at an address, from the binary's own
// symbol table (plug-ins hide their symbols from the dynamic linker, so dladdr
// cannot). For reports after the fact; allocates, never on an audio thread.
#pragma once

#include <cstdint>
#include <string>

namespace tq::host {

// The demangled name of the function containing `address` (a file address of
// the ELF binary at `path`); empty when the binary has no symbol for it.
std::string functionAt(const std::string& path, uintptr_t address);

}  // namespace tq::host
