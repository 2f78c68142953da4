// The route parameter of both plug-ins (TQ Send "dest", TQ Receive "src"): a
// choice whose stored texts are fixed but whose displayed texts follow the
// bridge device names and the guests' names.
//
// Route index, destination list (18): 0 teleprompter, 1..16 bridge channel,
// 17 studio ring. Source list (20): 0..15 bridge channel index + 1, 16..19
// guest rings 1..4.
//
// Threads: textFor, getText and getValueForText may run on any thread (string
// copies under the registries' spin locks). getAllValueStrings refreshes the
// names first when called on the message thread.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace tq {

class RouteChoice : public juce::AudioParameterChoice {
public:
    RouteChoice(const juce::ParameterID& id, const juce::String& name, const juce::StringArray& choices,
                int defaultIndex, int isSource);

    // The displayed text of a route index.
    juce::String textFor(int index) const;

    juce::String getText(float value, int maximumLength) const override;
    float getValueForText(const juce::String& text) const override;
    juce::StringArray getAllValueStrings() const override;

    int isSource = 0;  // 0: destination list (TQ Send); 1: source list (TQ Receive)
};

}  // namespace tq
