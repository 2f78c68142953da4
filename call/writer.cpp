#include "call/writer.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "call/clock.h"

namespace tq::call {
namespace {

// Restrict lets the compiler vectorise the interleave; on x86-64 an AVX2 clone,
// picked at load time, keeps it as fast as a plain memcpy of the same bytes
// (not in sanitizer builds, whose runtimes start after load-time resolvers run;
// GCC says so with __SANITIZE_*__, clang only through __has_feature).
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define TQ_SANITIZED_BUILD 1
#endif
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(TQ_SANITIZED_BUILD)
__attribute__((target_clones("avx2", "default")))
#endif
void interleave(float* __restrict dst, const float* __restrict left, const float* __restrict right, int n) {
    for (int i = 0; i < n; ++i) {
        dst[2 * i] = left[i];
        dst[2 * i + 1] = right[i];
    }
}

}  // namespace

Anchor readAnchor(const Shared& ring) {
    Anchor a;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const uint32_t before = ring.seq.load(std::memory_order_acquire);
        if (before & 1u) continue;
        // Acquire loads keep the re-check of seq after them.
        a.frame = ring.anchorFrame.load(std::memory_order_acquire);
        a.time = ring.anchorTime.load(std::memory_order_acquire);
        if (ring.seq.load(std::memory_order_relaxed) == before) return a;
    }
    // Four failed attempts: use what a last read gives, as it is.
    a.frame = ring.anchorFrame.load(std::memory_order_relaxed);
    a.time = ring.anchorTime.load(std::memory_order_relaxed);
    return a;
}

void Writer::formatChange(Shared& ring, double rate) {
    // A new stream starts on silence: a reader that locks a little behind the
    // first block must not play what an earlier stream left in the slots (a
    // previous call, another guest). Once per stream, 512 KiB, tens of
    // microseconds; done before the generation moves, so every reader that
    // relocks on it finds the slots clear.
    std::memset(ring.frames, 0, sizeof ring.frames);
    // A writer killed inside the anchor update left seq odd; every later block
    // would keep it odd and readers could never take the pair consistently.
    const uint32_t s = ring.seq.load(std::memory_order_relaxed);
    if (s & 1u) ring.seq.store(s + 1, std::memory_order_release);
    ring.sampleRate.exchange(rate);
    ring.maxBlock.exchange(0);
    ring.writerPid.exchange(static_cast<int32_t>(getpid()));
    ring.generation.fetch_add(1);
    lastRing = &ring;
    lastRate = rate;
}

void Writer::write(Shared& ring, const float* left, const float* right, int n, double rate, double now) {
    if (n < 1 || n > kFrames / 2) return;
    // `!(a == b)` so that a NaN rate always counts as a change.
    if (lastRing != &ring || !(rate == lastRate)) formatChange(ring, rate);

    if (n > ring.maxBlock.load(std::memory_order_relaxed)) ring.maxBlock.store(n, std::memory_order_relaxed);

    const uint64_t w = ring.written.load(std::memory_order_relaxed);
    const int first = static_cast<int>(w & kSlotMask);
    const int run = std::min(n, kFrames - first);
    interleave(ring.frames + 2 * first, left, right, run);
    if (run < n) interleave(ring.frames, left + run, right + run, n - run);  // across the wrap
    ring.written.store(w + static_cast<uint64_t>(n), std::memory_order_release);

    // Sequence-counter publish of the anchor pair. The one writer owns seq, so
    // plain stores with a release fence do what two locked increments would,
    // without their cost on every block; readers see the same values either way.
    const uint32_t s = ring.seq.load(std::memory_order_relaxed);
    ring.seq.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    ring.anchorFrame.store(w, std::memory_order_relaxed);
    ring.anchorTime.store(now, std::memory_order_relaxed);
    ring.seq.store(s + 2, std::memory_order_release);
}

void Writer::write(Shared& ring, const float* left, const float* right, int n, double rate) {
    write(ring, left, right, n, rate, monotonicSeconds());
}

}  // namespace tq::call
