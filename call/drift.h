// The pieces the ring reader and the drift FIFO share: the 4-point Catmull-Rom
// interpolator (single precision), the controller's coefficient table and its
// proportional-integral update. Header-only so the render loops inline.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tq::drift {

// Catmull-Rom between x1 and x2 at t in [0, 1), computed in single precision.
inline float hermite(float x0, float x1, float x2, float x3, float t) {
    const float c1 = 0.5f * (x2 - x0);
    const float c3 = 0.5f * (x3 - x0) + 1.5f * (x1 - x2);
    const float c2 = x0 - 2.5f * x1 + 2.0f * x2 - 0.5f * x3;
    return ((c3 * t + c2) * t + c1) * t + x1;
}

constexpr double kMaxIntegral = 0.05;
constexpr double kMaxCorrection = 0.002;  // the controller steers at most ±0.2 %

// The controller's state, as both owners keep it in their own fields.
struct Track {
    double& fill;
    double& integral;
    double& correction;
    double& elapsed;

    // One tracking step for a block of dt seconds given the measured fill (source
    // frames). Settling gains for the first 3 s after a lock, then steady ones.
    void step(double measured, double target, double srcRate, double dt) {
        elapsed += dt;
        const bool settling = elapsed < 3.0;
        const double tau = settling ? 0.1 : 0.5;
        const double kp = settling ? 1.5 : 0.4;
        const double ki = settling ? 0.5 : 0.04;
        fill += std::min(dt / tau, 1.0) * (measured - fill);
        const double e = (fill - target) / srcRate;
        integral = std::clamp(integral + e * dt, -kMaxIntegral, kMaxIntegral);
        correction = std::clamp(kp * e + ki * integral, -kMaxCorrection, kMaxCorrection);
    }
};

// Renders up to n frames from an interleaved stereo ring of Mask + 1 slots,
// starting at frame `a` (x0) and fraction `frac`, stepping `step` source frames
// per output frame, while the four frames a..a+3 are below `written`. Returns
// the number of frames rendered; the caller zero-fills the rest (an underrun).
// Needs 0 < step < 2^31 and 0 <= frac < 1: both owners guarantee it.
template <uint64_t Mask>
inline int render(const float* frames, uint64_t written, uint64_t& a, double& frac, double step, float* left,
                  float* right, int n) {
    uint64_t pos = a;
    double f = frac;
    int i = 0;
    for (; i < n; ++i) {
        if (written < pos + 4) break;
        const float* p0 = frames + 2 * (pos & Mask);
        const float* p1 = frames + 2 * ((pos + 1) & Mask);
        const float* p2 = frames + 2 * ((pos + 2) & Mask);
        const float* p3 = frames + 2 * ((pos + 3) & Mask);
        const float t = static_cast<float>(f);
        left[i] = hermite(p0[0], p1[0], p2[0], p3[0], t);
        right[i] = hermite(p0[1], p1[1], p2[1], p3[1], t);
        f += step;
        // f >= 0, so truncation is floor, without a libm call on baseline x86-64.
        const int64_t whole = static_cast<int64_t>(f);
        pos += static_cast<uint64_t>(whole);
        f -= static_cast<double>(whole);
    }
    a = pos;
    frac = f;
    return i;
}

inline void silence(float* left, float* right, int from, int n) {
    std::fill(left + from, left + n, 0.0f);
    std::fill(right + from, right + n, 0.0f);
}

}  // namespace tq::drift
