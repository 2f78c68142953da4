// The ring writer against a plain copy of the same bytes (and the first block of
// a stream, which clears the ring), and the two
// drift-compensated pulls against a bare interpolator loop and two resampling
// libraries doing the same variable-ratio job (48000 Hz source, 44100 Hz output).
#include <samplerate.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bridge/drift_fifo.h"
#include "call/drift.h"
#include "call/reader.h"
#include "call/writer.h"
#include "tests/call/two_clock.h"

namespace {

constexpr int kBlock = 480;
constexpr int kPull = 512;
constexpr double kIn = 48000, kOut = 44100;

std::vector<float> tone(int n, double hz = 440) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * i / kIn));
    return v;
}

void BM_RingWrite480(benchmark::State& state) {
    auto ring = tq::sim::makeRing();
    tq::call::Writer w;
    const auto l = tone(kBlock), r = tone(kBlock, 660);
    double now = 1;
    for (auto _ : state) {
        w.write(*ring, l.data(), r.data(), kBlock, kIn, now);
        now += 0.01;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBlock * 8);
}
BENCHMARK(BM_RingWrite480);

// The first block of a stream: the format change clears the ring's 512 KiB of
// slots before the block goes in. Paid once per stream.
void BM_RingFirstBlock480(benchmark::State& state) {
    auto ring = tq::sim::makeRing();
    const auto l = tone(kBlock), r = tone(kBlock, 660);
    double now = 1;
    for (auto _ : state) {
        tq::call::Writer w;
        w.write(*ring, l.data(), r.data(), kBlock, kIn, now);
        now += 0.01;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RingFirstBlock480);

void BM_Memcpy3840(benchmark::State& state) {
    // The same bytes into the same 512 KiB footprint, moving along as the ring does.
    const std::vector<float> src = tone(2 * kBlock);
    std::vector<float> dst(2 * 65536);
    size_t at = 0;
    for (auto _ : state) {
        std::memcpy(dst.data() + at, src.data(), kBlock * 8);
        at += 2 * kBlock;
        if (at + 2 * kBlock > dst.size()) at = 0;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBlock * 8);
}
BENCHMARK(BM_Memcpy3840);

// Every contestant is fed the same way: 480-frame writer blocks at 48 kHz, each
// delivered when its last frame is due, then one 512-frame pull at 44.1 kHz.
struct Feed {
    std::vector<float> l = tone(kBlock), r = tone(kBlock, 660);
    double produced = 0, pulled = 0;
    // Delivers the blocks due by the next pull and returns that pull's time.
    template <typename F> double operator()(F&& push) {
        pulled += kPull;
        const double now = 1.0 + pulled / kOut;
        while (1.0 + (produced + kBlock) / kIn <= now) {
            produced += kBlock;
            push(l.data(), r.data(), kBlock, 1.0 + produced / kIn);
        }
        return now;
    }
};

// A feed target for the libraries, which take interleaved input.
auto appendInterleaved(std::vector<float>& in) {
    return [&in](const float* l, const float* r, int n, double) {
        for (int i = 0; i < n; ++i) {
            in.push_back(l[i]);
            in.push_back(r[i]);
        }
    };
}

void BM_ReaderPull(benchmark::State& state) {
    auto ring = tq::sim::makeRing();
    tq::call::Writer w;
    tq::call::Reader reader;
    Feed feed;
    std::vector<float> ol(kPull), orr(kPull);
    for (auto _ : state) {
        const double now = feed([&](const float* l, const float* r, int n, double t) { w.write(*ring, l, r, n, kIn, t); });
        reader.pull(ring.get(), ol.data(), orr.data(), kPull, kOut, now);
        benchmark::DoNotOptimize(ol.data());
    }
    if (reader.underruns + reader.resyncs > 2) state.SkipWithError("the reader lost its lock");
    state.SetItemsProcessed(state.iterations() * kPull);
}
BENCHMARK(BM_ReaderPull);

void BM_FifoPull(benchmark::State& state) {
    tq::DriftFifo fifo;
    Feed feed;
    std::vector<float> ol(kPull), orr(kPull);
    for (auto _ : state) {
        const double now = feed([&](const float* l, const float* r, int n, double t) { fifo.push(l, r, n, t); });
        fifo.pull(ol.data(), orr.data(), kPull, kIn / kOut, kOut, now);
        benchmark::DoNotOptimize(ol.data());
    }
    if (fifo.underruns + fifo.resyncs > 2) state.SkipWithError("the FIFO lost its lock");
    state.SetItemsProcessed(state.iterations() * kPull);
}
BENCHMARK(BM_FifoPull);

// The interpolation alone at a fixed step, from the same ring: no controller.
void BM_BareCatmullRom(benchmark::State& state) {
    auto ring = tq::sim::makeRing();
    tq::call::Writer w;
    Feed feed;
    std::vector<float> ol(kPull), orr(kPull);
    uint64_t a = 0;
    double frac = 0;
    for (auto _ : state) {
        feed([&](const float* l, const float* r, int n, double t) { w.write(*ring, l, r, n, kIn, t); });
        tq::drift::render<tq::call::kSlotMask>(ring->frames, ring->written.load(), a, frac, kIn / kOut, ol.data(),
                                                 orr.data(), kPull);
        benchmark::DoNotOptimize(ol.data());
    }
    state.SetItemsProcessed(state.iterations() * kPull);
}
BENCHMARK(BM_BareCatmullRom);

// The slowly varying ratio a drift controller would ask for.
double wobble(long k) { return 1.0 + 0.001 * std::sin(k * 0.01); }

void BM_LibsamplerateSincFastest(benchmark::State& state) {
    int err = 0;
    SRC_STATE* src = src_new(SRC_SINC_FASTEST, 2, &err);
    Feed feed;
    std::vector<float> in, out(2 * kPull * 2);
    long k = 0;
    for (auto _ : state) {
        in.clear();
        feed(appendInterleaved(in));
        SRC_DATA d{};
        d.data_in = in.data();
        d.input_frames = static_cast<long>(in.size() / 2);
        d.data_out = out.data();
        d.output_frames = 2 * kPull;
        d.src_ratio = kOut / kIn * wobble(k++);
        src_process(src, &d);
        benchmark::DoNotOptimize(out.data());
    }
    src_delete(src);
    state.SetItemsProcessed(state.iterations() * kPull);
}
BENCHMARK(BM_LibsamplerateSincFastest);

void BM_SpeexQuality3(benchmark::State& state) {
    int err = 0;
    SpeexResamplerState* sp = speex_resampler_init(2, 48000, 44100, 3, &err);
    Feed feed;
    std::vector<float> in, out(2 * kPull * 2);
    long k = 0;
    for (auto _ : state) {
        in.clear();
        feed(appendInterleaved(in));
        // A new ratio every 10 pulls (about 0.1 s): speex rebuilds its filter on every change.
        if (k++ % 10 == 0)
            speex_resampler_set_rate_frac(sp, static_cast<spx_uint32_t>(std::lround(48000 * wobble(k))), 44100, 48000,
                                          44100);
        spx_uint32_t inLen = static_cast<spx_uint32_t>(in.size() / 2), outLen = 2 * kPull;
        speex_resampler_process_interleaved_float(sp, in.data(), &inLen, out.data(), &outLen);
        benchmark::DoNotOptimize(out.data());
    }
    speex_resampler_destroy(sp);
    state.SetItemsProcessed(state.iterations() * kPull);
}
BENCHMARK(BM_SpeexQuality3);

}  // namespace
