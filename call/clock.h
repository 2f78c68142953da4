// The one clock every time stamp crossing threads or processes uses: the
// monotonic clock in seconds (nanoseconds / 1e9). Safe on audio threads.
#pragma once

#include <ctime>

namespace tq::call {

inline double monotonicSeconds() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec * 1000000000LL + ts.tv_nsec) / 1e9;
}

}  // namespace tq::call
