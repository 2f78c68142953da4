// The editors' palette, shared by the look-and-feel and the editor's own painting.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tq {

inline const juce::Colour kBg { 0xFF10131Cu };     // background; text on a button that is on
inline const juce::Colour kPanel { 0xFF181D2Au };  // control faces, popup menu, meter panel
inline const juce::Colour kCyan { 0xFF19F0D8u };   // accent: title, meter bar, outlines, value arc
inline const juce::Colour kCream { 0xFFF7ECD2u };  // text, knob pointer

}  // namespace tq
