// The plug-ins' on/off switches ("on" in both): a two-entry choice, "Off" and
// "On" (raw value 0 or 1, saved as such), that calls itself boolean, so that
// hosts show a switch (LV2 lv2:toggled, an AU checkbox) instead of a list.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace tq {

class SwitchChoice : public juce::AudioParameterChoice {
public:
    SwitchChoice(const juce::ParameterID& id, const juce::String& name, bool on)
        : juce::AudioParameterChoice(id, name, juce::StringArray{"Off", "On"}, on ? 1 : 0) {}

    bool isBoolean() const override { return true; }
};

}  // namespace tq
