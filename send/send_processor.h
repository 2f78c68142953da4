// TQ Send's processor: passes the track through and sends a copy, scaled by
// "gain", to the teleprompter stream, a bridge channel or the studio ring.
//
// Threads: processBlock runs on the DAW's audio thread and is wait- and
// lock-free (no allocation, no system call but the clock, and getpid on a ring
// format change). run() is the sender thread: it drains the teleprompter FIFO
// into UDP datagrams every 5 ms. parameterChanged may run on any thread; it
// only stores atomics and calls into the call link only on the message thread.
// Everything else is for the message thread.
//
// A change of "gain" glides over the block; a change of "dest" fades the sent
// copy out at the old destination and in at the new one (plugin/fades.h).
#pragma once

#include <atomic>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "bridge/bridge_link.h"
#include "bridge/route_choice.h"
#include "call/call_rings.h"
#include "call/writer.h"
#include "plugin/fades.h"
#include "plugin/plugin_base.h"

namespace tq {

class SendProcessor : public PluginBase,
                      public juce::Thread,
                      public juce::AudioProcessorValueTreeState::Listener {
public:
    static constexpr int kPort = 47801;
    static constexpr int kPacketSamples = 480;
    static constexpr juce::uint32 kPacketMagic = 0x31535154;  // "TQS1"

    SendProcessor();
    ~SendProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout layout();

    const juce::String getName() const override { return "TQ Send"; }
    void prepareToPlay(double rate, int blockSize) override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    void run() override;
    // Maps "dest" onto the two links.
    void applyDestination();
    void parameterChanged(const juce::String& parameterID, float newValue) override;

    juce::AudioProcessorValueTreeState parameters;
    std::atomic<float> levelDb{-100.0f};  // meter, read by the editor
    BridgeLink link{0};                   // to a bridge device
    CallLink callLink{0};                 // to the studio ring
    call::Writer writer;                  // remembers the ring and rate it last stamped
    std::atomic<float>* onValue = nullptr;
    std::atomic<float>* gainValue = nullptr;
    std::atomic<float>* destValue = nullptr;
    const int prompterSize = 65536;
    std::atomic<int> prompterRead{0};   // owned by the sender thread
    std::atomic<int> prompterWrite{0};  // owned by the audio thread
    // The write index as prepareToPlay found it, for the sender thread to drop
    // what lies before it (the audio of an earlier run); -1 when nothing is asked.
    std::atomic<int> prompterDropTo{-1};
    std::vector<float> prompterFifo;
    std::vector<float> scratchL, scratchR;
    std::atomic<double> sampleRate{48000.0};
    float peak = 0.0f;

private:
    void sendToPrompter(const juce::AudioBuffer<float>& buffer, int n, float g);
    void sendStereo(const juce::AudioBuffer<float>& buffer, int n, float g, int route);
    // The fades at rest on the current values, for the next block to start from.
    void settle();

    RouteFade routes;
    GainGlide glide;
    std::vector<float> gains, weights;  // per-sample factors while a control moves
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SendProcessor)
};

}  // namespace tq
