// A deterministic two-clock simulation of one ring: a writer whose clock runs
// `ppm` off nominal delivers fixed blocks late by a random delay of up to
// `jitterSeconds` (in order, as a browser or a DAW does), and a reader pulls at
// its own rate with `tq::call::Reader`. Time is passed in; nothing sleeps.
// Optionally an earlier stream, stale before the reader starts, was left in the
// ring, and the writer stops after a while: what a call that follows another
// and then ends looks like.
// Shared by the tests and the drift-table benchmark.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "call/reader.h"
#include "call/writer.h"

namespace tq::sim {

struct TwoClockConfig {
    double nominalRate = 48000;  // what the writer publishes
    double ppm = 0;              // writer clock error
    int writerBlock = 480;
    double jitterSeconds = 0;    // each block arrives up to this late
    double outRate = 48000;
    int pull = 512;
    double seconds = 60;
    double toneHz = 1000;        // in the writer's sample domain, at amplitude 0.5
    double writerSeconds = 1e9;  // the writer stops after this much audio
    double earlierLevel = 0;     // above 0: an earlier stream's 300 Hz tone at this amplitude was left in the ring
    double settleSeconds = 1;    // results below ignore what happens before this
    unsigned seed = 1;
};

struct TwoClockResult {
    double lockTime = -1;          // seconds until the first pull that plays audio
    int underruns = 0, resyncs = 0;  // after settleSeconds
    double meanAbsFillError = 0;   // |fill - target| in seconds, steady state (after 10 s when long enough)
    double minMarginSeconds = 1e9; // least distance of the read position to `written` after a pull
    double toneHz = 0;             // measured from zero crossings after settleSeconds
    double peak = 0;               // largest |sample| the reader ever gave
    double soundSeconds = 0;       // output frames that were not silence, in seconds
};

struct RingDeleter {
    void operator()(call::Shared* s) const { std::free(s); }
};

inline std::unique_ptr<call::Shared, RingDeleter> makeRing() {
    return std::unique_ptr<call::Shared, RingDeleter>(static_cast<call::Shared*>(std::calloc(1, sizeof(call::Shared))));
}

inline TwoClockResult runTwoClock(const TwoClockConfig& c, std::vector<float>* capture = nullptr) {
    auto ring = makeRing();
    call::Writer writer;
    call::Reader reader;
    std::mt19937 rng(c.seed);
    std::uniform_real_distribution<double> late(0.0, c.jitterSeconds);

    const double writerRate = c.nominalRate * (1 + c.ppm * 1e-6);
    std::vector<float> wl(c.writerBlock), wr(c.writerBlock), ol(c.pull), or_(c.pull);
    uint64_t produced = 0;
    long block = 0;
    double lastDelivery = 0;
    auto nextDelivery = [&] {
        const double made = (block + 1) * c.writerBlock / writerRate + 1.0;  // the writer starts at t = 1 s
        return std::max(lastDelivery, made + (c.jitterSeconds > 0 ? late(rng) : 0.0));
    };
    double delivery = nextDelivery();
    const double stopAt = c.writerSeconds * c.nominalRate;

    if (c.earlierLevel > 0) {  // half a second of it, last written 0.6 s before the reader starts
        call::Writer earlier;
        const int blocks = static_cast<int>(0.5 * c.nominalRate / c.writerBlock);
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < c.writerBlock; ++i)
                wl[i] = wr[i] = static_cast<float>(
                    c.earlierLevel * std::sin(2 * M_PI * 300 * (b * c.writerBlock + i) / c.nominalRate));
            earlier.write(*ring, wl.data(), wr.data(), c.writerBlock, c.nominalRate, 0.4 * (b + 1) / blocks);
        }
    }

    TwoClockResult r;
    const double start = 1.0;
    const long pulls = static_cast<long>(c.seconds * c.outRate / c.pull);
    double fillErrSum = 0;
    long fillErrN = 0, crossings = 0;
    double firstCross = -1, lastCross = -1, outFrames = 0;
    float prev = 0;
    for (long j = 0; j < pulls; ++j) {
        const double now = start + (j + 1) * c.pull / c.outRate;
        while (delivery <= now && produced < stopAt) {
            for (int i = 0; i < c.writerBlock; ++i, ++produced)
                wl[i] = wr[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * c.toneHz * produced / c.nominalRate));
            writer.write(*ring, wl.data(), wr.data(), c.writerBlock, c.nominalRate, delivery);
            lastDelivery = delivery;
            ++block;
            delivery = nextDelivery();
        }
        const int u = reader.underruns, s = reader.resyncs;
        reader.pull(ring.get(), ol.data(), or_.data(), c.pull, c.outRate, now);
        for (int i = 0; i < c.pull; ++i) {
            r.peak = std::max(r.peak, static_cast<double>(std::abs(ol[i])));
            if (ol[i] != 0) r.soundSeconds += 1 / c.outRate;
        }
        const double t = now - start;
        if (r.lockTime < 0 && reader.locked) r.lockTime = t;
        if (t < c.settleSeconds) continue;
        r.underruns += reader.underruns - u;
        r.resyncs += reader.resyncs - s;
        if (reader.locked) {
            const double margin = static_cast<double>(ring->written.load()) - static_cast<double>(reader.readIndex) - 4;
            r.minMarginSeconds = std::min(r.minMarginSeconds, margin / c.nominalRate);
            if (t >= std::min(10.0, c.seconds / 2)) {
                fillErrSum += std::abs(reader.fill - reader.target) / c.nominalRate;
                ++fillErrN;
            }
        }
        for (int i = 0; i < c.pull; ++i, ++outFrames) {
            if (prev < 0 && ol[i] >= 0) {
                const double x = outFrames + (-prev) / (ol[i] - prev);  // interpolated crossing
                if (firstCross < 0) firstCross = x;
                lastCross = x;
                ++crossings;
            }
            prev = ol[i];
        }
        if (capture) capture->insert(capture->end(), ol.begin(), ol.end());
    }
    if (fillErrN) r.meanAbsFillError = fillErrSum / fillErrN;
    if (crossings > 1) r.toneHz = (crossings - 1) / ((lastCross - firstCross) / c.outRate);
    return r;
}

}  // namespace tq::sim
