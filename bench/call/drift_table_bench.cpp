// The drift table: how the reader's controller behaves for writer clocks off
// by 0 to ±2500 ppm and delivery jitter of 0 to 20 ms, at 48000 and 44100 Hz
// output, over ten simulated minutes each (time is simulated, not waited).
#include <benchmark/benchmark.h>

#include "tests/call/two_clock.h"

namespace {

void BM_Drift(benchmark::State& state) {
    tq::sim::TwoClockConfig c;
    c.ppm = static_cast<double>(state.range(0));
    c.jitterSeconds = state.range(1) / 1000.0;
    c.outRate = static_cast<double>(state.range(2));
    c.seconds = 600;
    tq::sim::TwoClockResult r;
    for (auto _ : state) r = tq::sim::runTwoClock(c);
    const double perHour = 3600.0 / (c.seconds - c.settleSeconds);
    state.counters["lock_ms"] = r.lockTime * 1000;
    state.counters["fill_err_ms"] = r.meanAbsFillError * 1000;
    state.counters["min_margin_ms"] = r.minMarginSeconds * 1000;
    state.counters["underruns_h"] = r.underruns * perHour;
    state.counters["resyncs_h"] = r.resyncs * perHour;
}

void table(benchmark::internal::Benchmark* b) {
    for (int out : {48000, 44100})
        for (int ppm : {0, 500, -500, 1500, -1500, 2500, -2500})
            for (int jitterMs : {0, 5, 20}) b->Args({ppm, jitterMs, out});
}
BENCHMARK(BM_Drift)->Apply(table)->ArgNames({"ppm", "jitter_ms", "out_hz"})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
