// The display name carried in a ring's header, guarded by its own sequence
// counter. One name writer per ring (TQ Call for the guest rings); any number
// of readers, which never wait.
#pragma once

#include <cstddef>

#include "call/shared.h"

namespace tq::call {

// Name writer. Stores at most 95 bytes of `utf8` (cut even inside a multi-byte
// character) followed by zeros; null clears the name. Lock-free, no allocation.
void setName(Shared* ring, const char* utf8);

// Name reader. Copies the name into `dst` (callers pass 128 bytes): on success
// all `size` bytes are written, the text NUL-padded; when the name could not be
// read consistently in eight attempts only dst[0] is written (empty text).
void getName(const Shared* ring, char* dst, std::size_t size);

}  // namespace tq::call
