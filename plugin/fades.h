// Control changes on the processors' audio threads without clicks. A gain
// glides in a straight line across one block, from the value the previous block
// ended on to the new one, so a host that moves it every block draws one
// continuous line; a switch (a route, a mode) fades over kFadeSeconds.
//
// Audio thread only: nothing here allocates or locks, callers pass buffers
// sized in prepareToPlay. While nothing moves the callers keep their constant
// path, so steady output stays what it was, bit for bit.
#pragma once

#include <algorithm>

namespace tq {

constexpr double kFadeSeconds = 0.005;

// A block's gain that starts where the previous block's ended.
struct GainGlide {
    float last = 1.0f;  // the gain the previous block ended on

    bool moves(float g) const { return g != last; }
    // out[0..n) from just after `last` to g, which the last sample reaches; n > 0.
    void ramp(float* out, float g, int n) {
        const float step = (g - last) / static_cast<float>(n);
        for (int i = 0; i < n - 1; ++i) out[i] = last + step * static_cast<float>(i + 1);
        out[n - 1] = g;
        last = g;
    }
};

// A weight from 0 to 1 that moves towards its target by a fixed step a sample.
struct Fade {
    float value = 1.0f;
    float step = 1.0f / 240.0f;

    void prepare(double rate, float start) {
        step = rate > 0 ? static_cast<float>(1.0 / (kFadeSeconds * rate)) : 1.0f;
        value = start;
    }
    // Each sample's weight on the way to `target` (0 or 1), into out[0..n).
    void run(float* out, float target, int n) {
        for (int i = 0; i < n; ++i) {
            value = target > value ? std::min(value + step, target) : std::max(value - step, target);
            out[i] = value;
        }
    }
};

// The route a processor serves follows the route asked for through silence: the
// served route fades out and is served meanwhile, the new one is taken at the
// next block and fades in from the first block in which it delivers, so a route
// that takes time to open (a bridge device, a ring to map) starts from silence
// as well. Never two routes at once: a bridge link or a call link carries one.
class RouteFade {
public:
    // Serves `route` at full level from now on.
    void settle(double rate, int route) {
        fade.prepare(rate, 1.0f);
        served = wanted = route;
    }
    // Block start, with the route asked for: the route to serve in this block.
    int begin(int route) {
        wanted = route;
        if (served != wanted && fade.value == 0.0f) served = wanted;
        return served;
    }
    // The served route is fading out for another.
    bool leaving() const { return served != wanted; }
    // The served route's weight for each sample of the block begun, `delivers`
    // telling whether it brings or takes audio in this block. False, with out
    // untouched, when the weight is 1 throughout.
    bool weights(float* out, bool delivers, int n) {
        if (leaving()) {
            fade.run(out, 0.0f, n);
            return true;
        }
        if (fade.value == 1.0f) return false;
        if (delivers)
            fade.run(out, 1.0f, n);
        else
            std::fill_n(out, n, fade.value);
        return true;
    }

private:
    int served = 0, wanted = 0;
    Fade fade;
};

}  // namespace tq
