/*
 * Finds the largest absolute sample of either channel among the newest frames of a ring, after
 * ruling out an empty or quiet one.
 */
#include "app/guest_level.h"

#include <algorithm>
#include <cmath>

namespace tq::app {

double guestLevel(const call::Shared* ring, double now) {
    if (ring == nullptr) return 0;
    const double written = static_cast<double>(ring->written.load(std::memory_order_acquire));
    const double at = ring->anchorTime.load(std::memory_order_acquire);
    // The negated test also treats a NaN time as quiet.
    if (written <= 0 || !(now - at < kLevelQuietSeconds)) return 0;
    double rate = ring->sampleRate.load(std::memory_order_relaxed);
    if (!(rate >= 8000 && rate <= 384000)) rate = 48000;
    const uint64_t end = static_cast<uint64_t>(written);
    // At 48000 Hz this is 2400 frames; the minimum keeps end - span from wrapping below zero early
    // on.
    const uint64_t span = std::min<uint64_t>(end, static_cast<uint64_t>(rate * kLevelWindowSeconds));
    float peak = 0;
    for (uint64_t f = end - span; f < end; ++f) {
        const uint64_t s = f & call::kSlotMask;
        const float l = std::fabs(ring->frames[2 * s]), r = std::fabs(ring->frames[2 * s + 1]);
        if (std::isfinite(l)) peak = std::max(peak, l);
        if (std::isfinite(r)) peak = std::max(peak, r);
    }
    return std::min(1.0, static_cast<double>(peak));
}

}  // namespace tq::app
