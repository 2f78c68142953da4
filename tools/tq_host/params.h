// A hosted plug-in's parameters by our identifiers and in plain units.
//
// Formats rename identifiers (VST3 hashes them, LV2 prefixes its URI), so a
// parameter is found by its identifier as the format shows it, the VST3 hash of
// the plug-in's own identifier, or the identifier after the URI. Plain values
// go through the parameter's own description: a discrete parameter's index
// (i / (steps - 1)), else the number its text shows (found by bisection, texts
// grow with the value), else the position of its text among all it shows.
// Message thread.
#pragma once

#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

namespace tq::host {

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& plugin, const juce::String& id);
juce::String identifierOf(juce::AudioProcessorParameter& parameter);
// True when the texts are numbers (a level), false for a list of names (a choice).
bool showsNumbers(juce::AudioProcessorParameter& parameter);
float normalisedFor(juce::AudioProcessorParameter& parameter, double raw);
double rawOf(juce::AudioProcessorParameter& parameter);
// Values worth checking: each entry of a choice, five points of a level.
std::vector<float> sampleValues(juce::AudioProcessorParameter& parameter);

}  // namespace tq::host
