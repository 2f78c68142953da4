// The two font calls the editor needs, on JUCE 7 and JUCE 8 alike: JUCE 8
// builds fonts from FontOptions and measures text with GlyphArrangement;
// JUCE 7 has neither. Message thread only, like all drawing.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tq {

inline juce::Font makeFont (float height, int styleFlags)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, styleFlags));
#else
    return juce::Font (height, styleFlags);
#endif
}

// Width of the text set in the font, in pixels.
inline float textWidth (const juce::Font& font, const juce::String& text)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::GlyphArrangement::getStringBounds (font, text).getWidth();
#else
    return font.getStringWidthFloat (text);
#endif
}

}  // namespace tq
