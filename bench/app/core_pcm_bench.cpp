// One "pcm" page message of 480 frames (10 ms at 48 kHz): field reads, strict
// base64 decode, the ring write. Goal: under 20 µs. Also the studio-mix pump
// tick that sends 480 frames back, and the same message from its JSON line
// (the headless path).
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/audio_bridge.h"
#include "app/base64.h"
#include "app/log.h"
#include "app/message.h"
#include "app/platform.h"
#include "call/writer.h"

namespace {

using namespace tq;

// The shared memory names carry the process id, so two runs at the same time do not share rings.
// Declared first in each benchmark, it is destroyed last, and the names are unlinked after the
// bridge is gone.
struct Rings {
    app::AudioBridge::Names names;
    Rings() {
        const std::string base = "/tqbench." + std::to_string(getpid()) + ".";
        for (int i = 0; i < 5; ++i) names[i] = base + std::to_string(i);
    }
    ~Rings() {
        for (const auto& n : names) shm_unlink(n.c_str());
    }
};

// Builds two floats a frame as a ramp from -0.5 to 0.495 that repeats every 200 values. For 480
// frames that is 960 floats, 3840 bytes, and 5120 base64 characters.
std::string pcmLine(int frames) {
    std::vector<float> f(2 * frames);
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<float>(i % 200) / 200.0f - 0.5f;
    std::string b64;
    app::base64::encode(f.data(), f.size() * 4, b64);
    return R"({"t":"pcm","g":2,"b64":")" + b64 + R"(","sr":48000})";
}

class NullPage final : public app::Page {
public:
    // The script goes nowhere, but the compiler must treat its data as used and so cannot drop the
    // work that built it.
    void evaluate(const std::string& script) override { benchmark::DoNotOptimize(script.data()); }
    void load(const std::string&) override {}
    void showHtml(const std::string&) override {}
};

void PcmMessage(benchmark::State& state) {
    Rings rings;
    app::Log log;
    app::AudioBridge bridge;
    bridge.openRings(log, rings.names);
    // Parsed once outside the timed loop, so only the handling of the message is measured.
    const auto message = app::JsonMessage::parse(pcmLine(480));
    for (auto _ : state) bridge.onPcm(*message);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PcmMessage);

void PcmMessageFromJsonLine(benchmark::State& state) {
    Rings rings;
    app::Log log;
    app::AudioBridge bridge;
    bridge.openRings(log, rings.names);
    const std::string line = pcmLine(480);
    // Here the parse is inside the loop; the difference from the benchmark above is the cost of
    // the JSON step.
    for (auto _ : state) bridge.onPcm(*app::JsonMessage::parse(line));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PcmMessageFromJsonLine);

void PumpTick480(benchmark::State& state) {
    Rings rings;
    app::Log log;
    app::AudioBridge bridge;
    bridge.openRings(log, rings.names);
    call::Mapping studio;
    studio.open(rings.names[4].c_str());
    call::Writer writer;
    std::vector<float> l(480, 0.25f), r(480, -0.25f);
    NullPage page;
    // One write and pump before timing, so the loop measures ticks with the position already taken
    // up.
    writer.write(*studio.shared, l.data(), r.data(), 480, 48000);
    bridge.pumpOut(page);  // takes up the writer's position
    for (auto _ : state) {
        // Each pass needs fresh frames for the pump to send, so the measured time includes this
        // write.
        writer.write(*studio.shared, l.data(), r.data(), 480, 48000);
        bridge.pumpOut(page);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PumpTick480);

}  // namespace

BENCHMARK_MAIN();
