/*
 * Writes and reads a ring's name under a counter that is odd during a write. getName accepts a
 * copy only if the counter was even and unchanged around it, and leaves an empty string after
 * eight failed tries.
 */
#include "call/name.h"

#include <cstring>

namespace tq::call {

const char* inName(int i) {
    static const char* const names[4] = {"/tqcall.in1", "/tqcall.in2", "/tqcall.in3", "/tqcall.in4"};
    // i must be 1 to 4.
    return names[i - 1];
}

void setName(Shared* ring, const char* utf8) {
    ring->nameSeq.fetch_add(1);
    for (auto& c : ring->name) c.store(0, std::memory_order_relaxed);
    if (utf8 != nullptr) {
        // Stopping one byte short leaves the final zero from the clearing loop as terminator.
        for (int i = 0; i < kNameBytes - 1 && utf8[i] != 0; ++i) ring->name[i].store(utf8[i], std::memory_order_relaxed);
    }
    ring->nameSeq.fetch_add(1);
}

void getName(const Shared* ring, char* dst, std::size_t size) {
    if (size == 0) return;
    dst[0] = 0;
    char local[kNameBytes];
    bool ok = false;
    for (int attempt = 0; attempt < 8 && !ok; ++attempt) {
        const uint32_t before = ring->nameSeq.load();
        if (before & 1u) continue;
        // Acquire loads keep the re-check of nameSeq after the copy.
        for (int i = 0; i < kNameBytes; ++i) local[i] = ring->name[i].load(std::memory_order_acquire);
        ok = ring->nameSeq.load(std::memory_order_relaxed) == before;
    }
    if (!ok) return;
    local[kNameBytes - 1] = 0;
    const std::size_t len = std::strlen(local);
    // Cuts by bytes: "Anna" into a size of 4 gives "Ann" and a zero.
    const std::size_t keep = len < size - 1 ? len : size - 1;
    std::memcpy(dst, local, keep);
    std::memset(dst + keep, 0, size - keep);
}

}  // namespace tq::call
