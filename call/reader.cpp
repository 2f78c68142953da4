#include "call/reader.h"

#include <algorithm>
#include <cmath>

#include "call/drift.h"
#include "call/writer.h"

namespace tq::call {
namespace {

constexpr double kStaleAfter = 0.5;       // seconds without a block before the ring plays as silence
constexpr uint64_t kSafeLag = kFrames - 2047;  // a read position this far behind may already be overwritten
constexpr double kMaxNeed = kSafeLag - 2048;   // larger distances cannot be kept inside the ring

double sourceRate(double r) {
    if (!(r >= 8000.0)) return 8000.0;  // also NaN
    return std::min(r, 768000.0);
}

}  // namespace

void Reader::reset() {
    const int32_t u = underruns, r = resyncs;
    *this = Reader{};
    underruns = u;
    resyncs = r;
}

void Reader::pull(const Shared* ring, float* left, float* right, int n, double outRate, double now) {
    if (n <= 0) return;
    const uint64_t W = ring != nullptr ? ring->written.load(std::memory_order_acquire) : 0;
    if (ring == nullptr || !(outRate >= 1.0) || W == 0 ||
        !(now - ring->anchorTime.load(std::memory_order_relaxed) < kStaleAfter)) {
        locked = false;
        drift::silence(left, right, 0, n);
        return;
    }

    maxPull = std::max(maxPull, n);
    const double sr = sourceRate(ring->sampleRate.load(std::memory_order_relaxed));
    const uint32_t generation = ring->generation.load(std::memory_order_relaxed);
    if (generation != seenGeneration) {
        seenGeneration = generation;
        locked = false;
    }

    const double ratio = sr / outRate;
    const double wb = std::clamp(ring->maxBlock.load(std::memory_order_relaxed), 1, kFrames);
    const Anchor anchor = readAnchor(*ring);

    const double dt = n / outRate;
    const double age = now - anchor.time;
    const double clampedAge = age < 0 ? 0.0 : std::min(age, 0.25);
    jitter = std::max(jitter - 0.002 * dt, clampedAge);

    target = maxPull * ratio + (0.002 + jitter) * sr + 4.0;
    const double need = wb + target;
    if (!(need <= kMaxNeed)) {  // a consumer block or a writer block the ring cannot hold
        locked = false;
        drift::silence(left, right, 0, n);
        return;
    }
    const double credit = age < 0 ? 0.0 : std::min(std::max(jitter, 1.5 * wb / sr), age);
    const double pos = static_cast<double>(readIndex) + 2.0 + frac;
    const uint64_t back = static_cast<uint64_t>(std::round(need)) + 2;

    if (!locked || W < readIndex || W - readIndex >= kSafeLag) {
        // Too little written to start; or, after an underrun or a pause, the
        // lock distance would put the position back onto frames already played:
        // wait in silence for new ones rather than replay the old.
        if (static_cast<double>(W) < need + 2.0 || (W >= readIndex && W - back < readIndex)) {
            drift::silence(left, right, 0, n);
            return;
        }
        readIndex = W - back;
        frac = integral = correction = elapsed = 0;
        fill = target;
        locked = true;
    } else if (static_cast<double>(W) - pos > std::max(0.1 * sr, 4.0 * need) + need) {
        readIndex = W - back;
        frac = 0;
        fill = target;
        ++resyncs;
    } else {
        const double measured = static_cast<double>(anchor.frame) + credit * sr - pos;
        drift::Track{fill, integral, correction, elapsed}.step(measured, target, sr, dt);
    }

    const double step = ratio * (1.0 + correction);
    const int done = drift::render<kSlotMask>(ring->frames, W, readIndex, frac, step, left, right, n);
    if (done < n) {
        locked = false;
        ++underruns;
        drift::silence(left, right, done, n);
    }
}

}  // namespace tq::call
