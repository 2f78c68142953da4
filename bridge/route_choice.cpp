/*
 * Turns route indices into displayed texts and back, with live names from BridgeNames and
 * CallRings. The overrides share textFor: getText first maps a normalised value to an index,
 * getValueForText searches for a matching entry, and getAllValueStrings lists the entries.
 */
#include "bridge/route_choice.h"

#include <algorithm>
#include <cmath>

#include "bridge/bridge_names.h"
#include "call/call_rings.h"

namespace tq {

namespace {
const juce::String& separator() {
    static const juce::String dot = juce::String::fromUTF8(" \xc2\xb7 ");
    return dot;
}
}  // namespace

RouteChoice::RouteChoice(const juce::ParameterID& id, const juce::String& name, const juce::StringArray& choices,
                         int defaultIndex, int isSource)
    : juce::AudioParameterChoice(id, name, choices, defaultIndex), isSource(isSource) {}

juce::String RouteChoice::textFor(int index) const {
    if (isSource != 0) {
        if (index >= 16) {
            const int g = index - 15;
            const juce::String name = CallRings::get().name(g);
            juce::String text = "Call " + juce::String(g);
            if (name.isNotEmpty()) text << separator() << name;
            return text;
        }
        return BridgeNames::label(index + 1);
    }
    if (index == 17) return "Call" + separator() + "TQ Call";
    if (index == 0) return choices.isEmpty() ? juce::String() : choices[0];
    // Here the index is the channel itself, since 0 is taken; label gives "" for an index outside
    // the list.
    return BridgeNames::label(index);
}

juce::String RouteChoice::getText(float value, int maximumLength) const {
    const int n = choices.size();
    // Single precision, halves to even: 0.5 on 18 entries is 8.5, which gives 8.
    const float scaled = static_cast<float>(n - 1) * value;
    // The inner max keeps the upper bound at 0 for an empty list, as std::clamp needs bounds in
    // order.
    const int i = std::clamp(static_cast<int>(std::nearbyint(scaled)), 0, std::max(n - 1, 0));
    return textFor(i).substring(0, std::max(maximumLength, 1));
}

float RouteChoice::getValueForText(const juce::String& text) const {
    const int n = choices.size();
    // At least 1, so a list of one entry does not divide by zero.
    const float span = static_cast<float>(std::max(n, 2) - 1);
    // The fixed text is accepted beside the displayed one, so a stored text still matches after a
    // device is renamed. The first match wins.
    for (int i = 0; i < n; ++i)
        if (text == choices[i] || text == textFor(i)) return static_cast<float>(i) / span;
    // An unknown text keeps the current choice.
    return static_cast<float>(getIndex()) / span;
}

juce::StringArray RouteChoice::getAllValueStrings() const {
    // Other threads list the names last read, because refreshing queries devices and maps rings.
    if (juce::MessageManager::existsAndIsCurrentThread()) {
        BridgeNames::refresh(true);
        CallRings::get().refresh(true);
    }
    juce::StringArray all;
    for (int i = 0; i < choices.size(); ++i) all.add(textFor(i));
    return all;
}

}  // namespace tq
