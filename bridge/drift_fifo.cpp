/*
 * Carries stereo frames to a consumer on another clock and bends the read speed slightly to hold
 * the backlog near a target. push copies frames, publishes writePos, then stamps the block's first
 * frame and time. pull extrapolates from that stamp how far the source has advanced, feeds the
 * backlog to the controller and renders at the corrected step. Until enough is buffered, and again
 * after an underrun, pull gives silence.
 */
#include "bridge/drift_fifo.h"

#include <algorithm>
#include <cmath>

#include "call/drift.h"

namespace tq {

DriftFifo::DriftFifo() : buffer(new float[2 * kFrames]()) {}

void DriftFifo::reset() {
    writePos.store(0);
    readPos.store(0);
    seq.store(0);
    anchorFrame.store(0);
    anchorTime.store(0);
    maxPush.store(0);
    maxPull = 0;
    // elapsed and target need no clearing here: pull sets each of them before using it.
    frac = integral = correction = fill = 0;
    locked = false;
}

void DriftFifo::push(const float* left, const float* right, int n, double now) {
    if (n > maxPush.load(std::memory_order_relaxed)) maxPush.store(n, std::memory_order_relaxed);
    const uint64_t w = writePos.load(std::memory_order_relaxed);
    // The acquire pairs with the release store at the end of pull, so the consumer has finished
    // reading a slot before it is overwritten here.
    const int32_t used = static_cast<int32_t>(w - readPos.load(std::memory_order_acquire));
    const int32_t space = kMaxFill - used;
    int stored = n;
    if (n > space) {
        overflows.fetch_add(1);
        stored = std::max(space, 0);
    }
    float* buf = buffer.get();
    for (int i = 0; i < stored; ++i) {
        float* slot = buf + 2 * ((w + static_cast<uint64_t>(i)) & kMask);
        slot[0] = left[i];
        slot[1] = right[i];
    }
    writePos.store(w + static_cast<uint64_t>(stored), std::memory_order_release);

    // The one producer owns seq: plain stores and a release fence publish the pair.
    const uint32_t s = seq.load(std::memory_order_relaxed);
    seq.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    anchorFrame.store(w, std::memory_order_relaxed);
    anchorTime.store(now, std::memory_order_relaxed);
    seq.store(s + 2, std::memory_order_release);
}

// Up to four tries for a consistent pair; a producer caught in the middle of
// every try (preempted between its two increments) still leaves a pair from
// one push or the next, far better than none.
void DriftFifo::readAnchor(uint64_t& frame, double& time) const {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const uint32_t before = seq.load(std::memory_order_acquire);
        if (before & 1u) continue;
        frame = anchorFrame.load(std::memory_order_acquire);  // acquire keeps the re-check after
        time = anchorTime.load(std::memory_order_acquire);
        if (seq.load(std::memory_order_relaxed) == before) return;
    }
    frame = anchorFrame.load(std::memory_order_acquire);
    time = anchorTime.load(std::memory_order_acquire);
}

void DriftFifo::pull(float* left, float* right, int n, double ratio, double rate, double now) {
    if (n <= 0) return;
    maxPull = std::max(maxPull, n);
    const uint64_t W = writePos.load(std::memory_order_acquire);
    uint64_t A = readPos.load(std::memory_order_relaxed);
    const double wb = std::max(maxPush.load(std::memory_order_relaxed), 1);
    const double srcRate = ratio * rate;
    // One largest pull in source frames, plus 2 ms and 4 frames: at ratio 1, 48000 Hz and pulls of
    // 480 this is 480 + 96 + 4 = 580.
    target = maxPull * ratio + 0.002 * srcRate + 4.0;

    uint64_t af = 0;
    double at = 0;
    readAnchor(af, at);

    const double pos = static_cast<double>(A) + 2.0 + frac;
    const double lag = static_cast<double>(W) - pos;
    // measured counts from the start of the newest push, so a lock needs one push more than
    // target: with pushes of 480, 1060 frames behind W are 580 behind the anchor, and the
    // controller starts without error.
    const double need = target + wb;
    const uint64_t back = static_cast<uint64_t>(std::round(need)) + 2;

    if (locked) {
        // With the numbers above, the jump comes once lag exceeds 4800 + 1060 = 5860 frames.
        // integral and correction survive it, so the learnt clock difference is kept; a new lock
        // clears them.
        if (lag > std::max(0.1 * srcRate, 4.0 * need) + need) {
            A = W - back;
            frac = 0;
            fill = target;
            resyncs.fetch_add(1);
        } else {
            const double age = now - at;
            // The cap stops a stalled producer from seeming to deliver for ever: pushes of 480 at
            // 48000 Hz earn at most 15 ms, or 720 frames.
            const double credit = age < 0 ? 0.0 : std::min(1.5 * wb / srcRate, age);
            const double measured = static_cast<double>(af) + credit * srcRate - pos;
            drift::Track{fill, integral, correction, elapsed}.step(measured, target, srcRate, n / rate);
        }
    } else {
        if (need > lag) {
            drift::silence(left, right, 0, n);
            return;
        }
        A = W - back;
        frac = integral = correction = elapsed = 0;
        fill = target;
        locked = true;
    }

    const double step = ratio * (1.0 + correction);
    const int done = drift::render<kMask>(buffer.get(), W, A, frac, step, left, right, n);
    if (done < n) {
        // Unlocking makes the next pulls wait for a full reserve instead of running dry again on
        // each small push.
        locked = false;
        underruns.fetch_add(1);
        drift::silence(left, right, done, n);
    }
    readPos.store(A, std::memory_order_release);
}

}  // namespace tq
