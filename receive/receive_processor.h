// TQ Receive's processor: brings one guest's ring or one bridge channel into a
// DAW track, scaled by "gain", replacing or adding to the track's audio.
// A change of "gain" glides over the block; a change of "src" fades the old
// source out and the new one in, and of "mode" cross-fades the two outputs
// (plugin/fades.h). Switching "on" is immediate.
//
// Threads: processBlock runs on the DAW's audio thread and is wait- and
// lock-free (no allocation, no system call but the clock). parameterChanged may
// run on any thread; it only stores atomics, and calls into the call link only
// on the message thread. Everything else is for the message thread.
#pragma once

#include <atomic>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "bridge/bridge_link.h"
#include "bridge/route_choice.h"
#include "call/call_rings.h"
#include "call/reader.h"
#include "plugin/fades.h"
#include "plugin/plugin_base.h"

namespace tq {

class ReceiveProcessor : public PluginBase,
                         public juce::AudioProcessorValueTreeState::Listener {
public:
    ReceiveProcessor();
    ~ReceiveProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout layout();

    const juce::String getName() const override { return "TQ Receive"; }
    void prepareToPlay(double rate, int maximumBlock) override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // Applies "src" and "on" to the two links; the arguments are ignored.
    void parameterChanged(const juce::String& parameterID, float newValue) override;

    juce::AudioProcessorValueTreeState parameters;
    std::atomic<float> levelDb{-100.0f};  // meter, read by the editor
    BridgeLink link{1};                   // from a bridge device
    CallLink callLink{1};                 // from a guest ring
    call::Reader reader;
    const call::Shared* lastRing = nullptr;
    std::atomic<float>* onValue = nullptr;
    std::atomic<float>* gainValue = nullptr;
    std::atomic<float>* srcValue = nullptr;
    std::atomic<float>* modeValue = nullptr;
    std::vector<float> scratchL, scratchR;
    double sampleRate = 48000.0;
    float peak = 0.0f;

private:
    // Fills the scratch buffers with n frames of `route`; whether it delivered audio.
    bool receive(int route, int n);
    // The fades at rest on the current values, for the next block to start from.
    void settle();

    RouteFade routes;
    GainGlide glide;
    Fade dry;                            // the track's own audio: 0 in "Replace", 1 in "Add"
    std::vector<float> gains, weights;   // per-sample factors while a control moves
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ReceiveProcessor)
};

}  // namespace tq
