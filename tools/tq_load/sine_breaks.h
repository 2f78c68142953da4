// Counts the breaks heard in a steady sine: samples that the two before them
// do not predict. x[n] = 2·cos(w)·x[n-1] − x[n-2] holds for every sine of
// angular step w, whatever its amplitude and phase, so a dropout, a skip or a
// jump in the stream leaves a residual far above what resampling and a small
// pitch drift leave (below 1e-4 at full scale). Counting starts `settle`
// seconds after the sine first sounds, once the reader has locked; spikes
// closer than 0.1 s to the last counted one belong to the same break.
// Audio thread: no allocation, no calls.
#pragma once

#include <cmath>

namespace tq::load {

class SineBreaks {
public:
    SineBreaks(double hz, double rate, double settleSeconds)
        : k(2.0 * std::cos(2.0 * M_PI * hz / rate)), rate(rate), settle(static_cast<long long>(settleSeconds * rate)) {}

    void push(const float* x, int n) {
        for (int i = 0; i < n; ++i, ++frame) {
            const double v = x[i];
            if (firstSound < 0 && std::fabs(v) > kSounding) firstSound = frame;
            if (firstSound >= 0) peak = std::fmax(peak, std::fabs(v));
            if (firstSound >= 0 && frame >= firstSound + settle) {
                if (std::fabs(v - k * x1 + x2) > kBreak && frame - lastBreak > rate / 10) {
                    ++count;
                    lastBreak = frame;
                }
            }
            x2 = x1;
            x1 = v;
        }
    }

    long long breaks() const { return count; }
    // Seconds from the start until the sine first sounded; negative when it never did.
    double soundedAt() const { return firstSound < 0 ? -1 : static_cast<double>(firstSound) / rate; }
    // Peak since the sine first sounded.
    double level() const { return peak; }

private:
    static constexpr double kSounding = 0.02, kBreak = 0.01;
    double k, rate;
    long long settle;
    long long frame = 0, firstSound = -1, lastBreak = -(1LL << 40), count = 0;
    double x1 = 0, x2 = 0, peak = 0;
};

}  // namespace tq::load
