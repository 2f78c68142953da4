// Saved state of both plug-ins: the parameter tree as single-line XML in the
// framework's binary wrapping ("VC2!", 32-bit length, the text, a zero byte).
//
// Message thread (or whichever thread the host saves and restores on); never
// the audio thread. Nothing throws.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace tq {

// The tree of `parameters` with current values, children in parameter order.
void saveParameters(juce::AudioProcessorValueTreeState& parameters, juce::MemoryBlock& out);

// Applies the "PARAM" values of a saved state whose root tag equals the tree's
// type ignoring case. Returns false, changing nothing, for data that is too
// short, has another magic, a length of 0 or one beyond the data, text that is
// not UTF-8 or not XML, a processing instruction after the declaration, or
// another root. Parameters the data does not name (or names with a value that
// is not a finite number) keep their current values.
bool restoreParameters(juce::AudioProcessorValueTreeState& parameters, const void* data, int size);

// Gives the tree one "PARAM" child per parameter, in `order`, holding the
// current values; the framework would otherwise order them by identifier.
void orderParameterTree(juce::AudioProcessorValueTreeState& parameters, const juce::StringArray& order);

}  // namespace tq
