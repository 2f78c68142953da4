// The answers every processor of ours gives alike: an effect with no MIDI and no
// tail, one unnamed program, nothing to release. Subclasses bring the audio, the
// parameters, the state and the editor.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace tq {

class PluginBase : public juce::AudioProcessor {
public:
    using juce::AudioProcessor::AudioProcessor;

    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
};

}  // namespace tq
