#include "call/writer.h"

#include <unistd.h>

#include "call/clock.h"

namespace tq::call {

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
    const uint64_t first = w & kSlotMask;
    const uint64_t run = static_cast<uint64_t>(n) < kFrames - first ? static_cast<uint64_t>(n) : kFrames - first;
    float* dst = ring.frames + 2 * first;
    for (uint64_t i = 0; i < run; ++i) {
        dst[2 * i] = left[i];
        dst[2 * i + 1] = right[i];
    }
    for (uint64_t i = run; i < static_cast<uint64_t>(n); ++i) {
        ring.frames[2 * (i - run)] = left[i];
        ring.frames[2 * (i - run) + 1] = right[i];
    }
    ring.written.store(w + static_cast<uint64_t>(n), std::memory_order_release);

    ring.seq.fetch_add(1);
    ring.anchorFrame.store(w, std::memory_order_relaxed);
    ring.anchorTime.store(now, std::memory_order_relaxed);
    ring.seq.fetch_add(1);
}

void Writer::write(Shared& ring, const float* left, const float* right, int n, double rate) {
    write(ring, left, right, n, rate, monotonicSeconds());
}

}  // namespace tq::call
