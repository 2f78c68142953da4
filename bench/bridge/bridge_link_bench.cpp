// The bridge link's device callback against the least work it must do anyway
// (the FIFO push/pull plus copying two channels), and a route label against a
// plain string copy.
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <vector>

#include "bridge/bridge_link.h"
#include "bridge/bridge_names.h"
#include "call/clock.h"
#include "hal/fake_system.h"

namespace {

tq::hal::FakeSystem& fake() {
    static tq::hal::FakeSystem system;
    return system;
}

// One output (send) or input (receive) list: `layout` channels per buffer.
struct Lists {
    explicit Lists(const std::vector<uint32_t>& layout, int frames) {
        for (uint32_t k : layout) data.emplace_back(static_cast<size_t>(frames) * k, 0.1f);
        for (size_t i = 0; i < layout.size(); ++i)
            buffers.push_back({layout[i], static_cast<uint32_t>(data[i].size() * 4), data[i].data()});
        list = {static_cast<uint32_t>(buffers.size()), buffers.data()};
    }
    std::vector<std::vector<float>> data;
    std::vector<tq::hal::Buffer> buffers;
    tq::hal::BufferList list;
};

const std::vector<uint32_t>& layoutOf(int64_t index) {
    static const std::vector<std::vector<uint32_t>> layouts = {{2}, {1, 1}, {8}};
    return layouts[static_cast<size_t>(index)];
}

// Send: the DAW pushes n frames, the device callback pulls them into the device's buffers.
void BM_SendCallback(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    tq::BridgeLink link(0, &fake());
    link.hostRate = 48000;
    Lists out(layoutOf(state.range(1)), n);
    std::vector<float> l(n, 0.25f), r(n, -0.25f);
    for (auto _ : state) {
        link.fifo.push(l.data(), r.data(), n, tq::call::monotonicSeconds());
        tq::BridgeLink::ioProc(1, 0, nullptr, 0, &out.list, 0, &link);
        benchmark::DoNotOptimize(out.data[0][0]);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The same FIFO traffic with the least copying: pull into scratch, interleave into one stereo buffer.
void BM_SendBaseline(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    tq::DriftFifo fifo;
    std::vector<float> l(n, 0.25f), r(n, -0.25f), pl(n), pr(n), out(static_cast<size_t>(n) * 2);
    for (auto _ : state) {
        fifo.push(l.data(), r.data(), n, tq::call::monotonicSeconds());
        for (int s = 0; s < n; s += 2048) {
            const int m = std::min(2048, n - s);
            fifo.pull(pl.data() + s, pr.data() + s, m, 1.0, 48000, tq::call::monotonicSeconds());
        }
        for (int f = 0; f < n; ++f) {
            out[2 * f] = pl[f];
            out[2 * f + 1] = pr[f];
        }
        benchmark::DoNotOptimize(out[0]);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Receive: the device callback pushes n frames, the DAW pulls them.
void BM_ReceiveCallback(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    tq::BridgeLink link(1, &fake());
    Lists in(layoutOf(state.range(1)), n);
    std::vector<float> l(n), r(n);
    for (auto _ : state) {
        tq::BridgeLink::ioProc(1, 0, &in.list, 0, nullptr, 0, &link);
        link.fifo.pull(l.data(), r.data(), n, 1.0, 48000, tq::call::monotonicSeconds());
        benchmark::DoNotOptimize(l[0]);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_ReceiveBaseline(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    tq::DriftFifo fifo;
    std::vector<float> in(static_cast<size_t>(n) * 2, 0.1f), dl(n), dr(n), l(n), r(n);
    for (auto _ : state) {
        for (int f = 0; f < n; ++f) {
            dl[f] = in[2 * f];
            dr[f] = in[2 * f + 1];
        }
        fifo.push(dl.data(), dr.data(), n, tq::call::monotonicSeconds());
        fifo.pull(l.data(), r.data(), n, 1.0, 48000, tq::call::monotonicSeconds());
        benchmark::DoNotOptimize(l[0]);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_Label(benchmark::State& state) {
    fake().rename("TQBridge_3", "Zoom mic");
    tq::BridgeNames::refresh(true);
    for (auto _ : state) benchmark::DoNotOptimize(tq::BridgeNames::label(3));
}

void BM_StringCopy(benchmark::State& state) {
    const juce::String name = juce::String::fromUTF8("3 \xc2\xb7 Zoom mic");
    for (auto _ : state) {
        juce::String copy = name;
        benchmark::DoNotOptimize(copy);
    }
}

// Frames per callback (128 as asked of the device, 512, and 4096 served in two chunks) x layout.
BENCHMARK(BM_SendCallback)->ArgsProduct({{128, 512, 4096}, {0, 1, 2}});
BENCHMARK(BM_SendBaseline)->Args({128, 0})->Args({512, 0})->Args({4096, 0});
BENCHMARK(BM_ReceiveCallback)->ArgsProduct({{128, 512, 4096}, {0, 1, 2}});
BENCHMARK(BM_ReceiveBaseline)->Args({128, 0})->Args({512, 0})->Args({4096, 0});
BENCHMARK(BM_Label);
BENCHMARK(BM_StringCopy);

}  // namespace

int main(int argc, char** argv) {
    juce::ScopedJuceInitialiser_GUI juce;  // the links' timers need a message manager
    tq::hal::setCurrent(&fake());
    tq::hal::FakeSystem::Setup setup;
    setup.uid = "TQBridge_3";
    setup.name = "TQ Bridge 3";
    setup.outputs = {2};
    fake().add(setup);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tq::hal::setCurrent(nullptr);
    return 0;
}
