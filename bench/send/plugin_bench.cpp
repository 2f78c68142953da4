// processBlock cost of both processors against a plain gain processor, at 64
// and 512 frames: TQ Send writing a call ring (route 17), TQ Receive reading a
// guest's ring (route 19). Both work on a private ring of this run, never on
// the real ones: the links are pointed at it, and their timers never fire here
// because nothing dispatches messages.
#include <benchmark/benchmark.h>

#include <cmath>
#include <sys/mman.h>
#include <unistd.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "call/mapping.h"
#include "call/writer.h"
#include "plugin/plugin_base.h"
#include "receive/receive_processor.h"
#include "send/send_processor.h"

namespace {

// The baseline: what any plug-in does at least, a gain over the track.
class GainProcessor : public tq::PluginBase {
public:
    GainProcessor()
        : tq::PluginBase(BusesProperties()
                                   .withInput("Input", juce::AudioChannelSet::stereo(), true)
                                   .withOutput("Output", juce::AudioChannelSet::stereo(), true)) {
        addParameter(gain = new juce::AudioParameterFloat(juce::ParameterID{"gain", 1}, "Gain", -24.0f, 24.0f, -6.0f));
    }
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override {
        juce::ScopedNoDenormals noDenormals;
        const float g = std::pow(10.0f, 0.05f * gain->get());
        for (int c = 0; c < buffer.getNumChannels(); ++c) buffer.applyGain(c, 0, buffer.getNumSamples(), g);
    }
    const juce::String getName() const override { return "Gain"; }
    void prepareToPlay(double, int) override {}
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

private:
    juce::AudioParameterFloat* gain = nullptr;
};

class PrivateRing {
public:
    PrivateRing() : name("/tqbench." + std::to_string(getpid())) { mapping.open(name.c_str()); }
    ~PrivateRing() { shm_unlink(name.c_str()); }
    tq::call::Shared* get() const { return mapping.shared; }

private:
    std::string name;
    tq::call::Mapping mapping;
};

juce::AudioBuffer<float> toneBuffer(int n) {
    juce::AudioBuffer<float> buffer(2, n);
    for (int i = 0; i < n; ++i) {
        const float x = 0.25f * std::sin(0.0577f * static_cast<float>(i));
        buffer.setSample(0, i, x);
        buffer.setSample(1, i, -x);
    }
    return buffer;
}

void setRaw(juce::AudioProcessorValueTreeState& parameters, const char* id, float raw) {
    auto* p = parameters.getParameter(id);
    p->setValueNotifyingHost(p->convertTo0to1(raw));
}

void BM_GainBaseline(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    GainProcessor p;
    p.prepareToPlay(48000, n);
    auto buffer = toneBuffer(n);
    juce::MidiBuffer midi;
    for (auto _ : state) {
        p.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
}

void BM_SendToRing(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    PrivateRing ring;
    tq::SendProcessor p;
    setRaw(p.parameters, "dest", 17);
    setRaw(p.parameters, "gain", -6);
    p.callLink.ring.store(ring.get());
    p.prepareToPlay(48000, n);
    const auto tone = toneBuffer(n);
    auto buffer = tone;
    juce::MidiBuffer midi;
    for (auto _ : state) {
        p.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    if (ring.get()->written.load() == 0) state.SkipWithError("nothing reached the ring");
}

void BM_ReceiveFromRing(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int feedEvery = 16384 / n;  // blocks per write of the guest side, which is kept out of the timing
    PrivateRing ring;
    tq::call::Writer guest;
    const auto tone = toneBuffer(n * feedEvery);
    const auto feed = [&] { guest.write(*ring.get(), tone.getReadPointer(0), tone.getReadPointer(1), n * feedEvery, 48000); };
    tq::ReceiveProcessor p;
    setRaw(p.parameters, "src", 19);
    setRaw(p.parameters, "gain", -6);
    p.callLink.ring.store(ring.get());
    p.callLink.active.store(4);
    p.prepareToPlay(48000, n);
    for (int i = 0; i < 3; ++i) feed();
    auto buffer = toneBuffer(n);
    juce::MidiBuffer midi;
    int block = 0;
    for (auto _ : state) {
        if (++block == feedEvery) {
            state.PauseTiming();
            feed();
            block = 0;
            state.ResumeTiming();
        }
        p.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    if (p.reader.underruns > 0 || !p.reader.locked) state.SkipWithError("the reader did not stay locked");
}

BENCHMARK(BM_GainBaseline)->Arg(64)->Arg(512);
BENCHMARK(BM_SendToRing)->Arg(64)->Arg(512);
BENCHMARK(BM_ReceiveFromRing)->Arg(64)->Arg(512);

}  // namespace

int main(int argc, char** argv) {
    juce::ScopedJuceInitialiser_GUI juce;  // the links' timers need one; it never dispatches here
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
