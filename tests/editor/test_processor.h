// A minimal processor with parameters of every kind the editor builds a
// control for, a level atomic and a settable latency: enough to open real
// editors before (and besides) the plug-ins' own processors.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

#include "plugin/plugin_base.h"

namespace tq::test {

// Supplies parameters and a level to an editor without doing any audio work. The constructor
// builds the base with stereo buses, then hands layout() to the parameter tree, which registers
// the parameters with this processor. Tests reach the tree and the level directly as public
// members. Processing and state calls do nothing, so values change only through the parameters
// themselves.
class TestProcessor : public PluginBase
{
public:
    TestProcessor()
        : PluginBase (BusesProperties()
                                    .withInput ("In", juce::AudioChannelSet::stereo())
                                    .withOutput ("Out", juce::AudioChannelSet::stereo())),
          parameters (*this, nullptr, "Test", layout())
    {
    }

    // Static, because it runs while the members are still being constructed and must not depend on
    // them.
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        // The index equals the bridge number: 0 is "Prompter", 1 to 16 are the bridges and 17 is
        // "Call", the default below.
        juce::StringArray routes { "Prompter" };
        for (int i = 1; i <= 16; ++i)
            routes.add ("Bridge " + juce::String (i));
        routes.add ("Call");
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        l.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "dest", 1 }, "Destination", routes, 17));
        // The toggle tests rely on these two defaults: "on" starts at index 1 ("On") and "mode" at
        // index 0 ("Replace").
        l.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "on", 1 }, "Send",
                                                             juce::StringArray { "Off", "On" }, 1));
        l.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "mode", 1 }, "Mode",
                                                             juce::StringArray { "Replace", "Add" }, 0));
        // The text function ignores the length limit and keeps one decimal, so the default shows
        // as "0.0 dB".
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 }, "Send Level",
                                                            juce::NormalisableRange<float> (-60.0f, 12.0f), 0.0f,
                                                            juce::AudioParameterFloatAttributes().withStringFromValueFunction (
                                                                [] (float v, int) { return juce::String (v, 1) + " dB"; })));
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "pan", 1 }, "Pan",
                                                            juce::NormalisableRange<float> (-1.0f, 1.0f), 0.0f));
        return l;
    }

    const juce::String getName() const override { return "Test"; }
    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    // This class makes no editor itself; a test constructs an Editor around it.
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState parameters;
    // Atomic, so one thread can store a level while another reads it.
    std::atomic<float> levelDb { -100.0f };
};

}  // namespace tq::test
