// Fuzz target: the ring reader against a ring in plain memory whose header
// comes from the input and whose counters the input changes between pulls,
// with any block size, output rate and clock. Its samples are within ±1, so
// whatever the header says the output must be finite and within ±2 (the
// interpolator overshoots by at most a quarter). Each pull gets buffers of
// exactly n frames, so a write past them is caught.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "call/reader.h"
#include "call/shared.h"
#include "scratch.h"

using namespace tq;

namespace {

// The samples are set once (the reader never writes them); the header is zeroed per input.
call::Shared* freshRing() {
    static const std::unique_ptr<call::Shared> ring = [] {
        std::unique_ptr<call::Shared> r(new call::Shared);
        for (int i = 0; i < call::kFrames * 2; ++i) r->frames[i] = static_cast<float>((i * 37) % 201 - 100) / 100.0f;
        return r;
    }();
    std::memset(static_cast<void*>(ring.get()), 0, offsetof(call::Shared, frames));
    return ring.get();
}

template <typename T>
T raw(FuzzedDataProvider& in) {
    T value{};
    const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(sizeof(T));
    if (!bytes.empty()) std::memcpy(&value, bytes.data(), bytes.size());
    return value;
}

void checkOutput(const std::vector<float>& out, int n) {
    for (int i = 0; i < n; ++i)
        if (!(std::fabs(out[static_cast<std::size_t>(i)]) <= 2.0f))
            fuzz::fail("output frame " + std::to_string(i) + " of " + std::to_string(n) + " is " +
                       std::to_string(out[static_cast<std::size_t>(i)]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    call::Shared* ring = freshRing();
    const std::vector<uint8_t> header = in.ConsumeBytes<uint8_t>(offsetof(call::Shared, frames));
    if (!header.empty()) std::memcpy(static_cast<void*>(ring), header.data(), header.size());

    call::Reader reader;
    double now = in.ConsumeFloatingPoint<double>();
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
            case 0: ring->written.store(raw<uint64_t>(in)); break;
            case 1: ring->written.fetch_add(in.ConsumeIntegralInRange<uint64_t>(0, 2 * call::kFrames)); break;
            case 2:
                ring->anchorFrame.store(raw<uint64_t>(in));
                ring->anchorTime.store(raw<double>(in));
                ring->seq.store(raw<uint32_t>(in));
                break;
            case 3: ring->sampleRate.store(raw<double>(in)); break;
            case 4:
                ring->maxBlock.store(raw<int32_t>(in));
                ring->generation.fetch_add(1);
                break;
            case 5: reader.reset(); break;
            case 6: now += in.ConsumeFloatingPointInRange<double>(-1.0, 1.0); break;
            default: {
                const int n = in.ConsumeIntegralInRange<int>(-2, 20000);
                const double outRate = raw<double>(in);
                std::vector<float> left(static_cast<std::size_t>(n > 0 ? n : 0), 9.0f);
                std::vector<float> right(left);
                reader.pull(ring, left.data(), right.data(), n, outRate, now);
                checkOutput(left, n);
                checkOutput(right, n);
                break;
            }
        }
    }
    return 0;
}
