// Fuzz target: the drift FIFO with any sequence of pushes, pulls and resets at
// any block sizes, rates and times (positive ratio and rate, as its callers
// guarantee). Pushed samples are within ±1, so every pulled frame must be
// finite and within ±2; buffers are exactly n frames long.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <string>
#include <vector>

#include "bridge/drift_fifo.h"
#include "scratch.h"

using namespace tq;

namespace {

void checkOutput(const std::vector<float>& out) {
    for (std::size_t i = 0; i < out.size(); ++i)
        if (!(std::fabs(out[i]) <= 2.0f))
            fuzz::fail("pulled frame " + std::to_string(i) + " of " + std::to_string(out.size()) + " is " +
                       std::to_string(out[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    DriftFifo fifo;
    uint64_t pushed = 0;
    while (in.remaining_bytes() > 0) {
        const int op = in.ConsumeIntegralInRange<int>(0, 4);
        if (op == 0) {
            fifo.reset();
        } else if (op <= 2) {
            const int n = in.ConsumeIntegralInRange<int>(0, 8192);
            const double now = in.ConsumeFloatingPoint<double>();
            std::vector<float> left(static_cast<std::size_t>(n)), right(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i, ++pushed) {
                left[static_cast<std::size_t>(i)] = static_cast<float>(pushed % 201) / 100.0f - 1.0f;
                right[static_cast<std::size_t>(i)] = -left[static_cast<std::size_t>(i)];
            }
            fifo.push(left.data(), right.data(), n, now);
        } else {
            const int n = in.ConsumeIntegralInRange<int>(-2, 4096);
            const double ratio = in.ConsumeFloatingPointInRange<double>(1e-6, 1e6);
            const double rate = in.ConsumeFloatingPointInRange<double>(1.0, 1e7);
            const double now = in.ConsumeFloatingPoint<double>();
            std::vector<float> left(static_cast<std::size_t>(n > 0 ? n : 0), 9.0f), right(left);
            fifo.pull(left.data(), right.data(), n, ratio, rate, now);
            checkOutput(left);
            checkOutput(right);
        }
    }
    return 0;
}
