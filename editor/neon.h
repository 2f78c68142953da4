// The neon backdrop: soft glows, two bundles of light waves and a dark
// vignette behind the logo, drawn procedurally into any area. It is costly
// (full-area gradients, long stroked paths), so the editor renders it once
// into an image and copies that on later paints. Message thread only.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tq {

inline const juce::Colour kMagenta { 0xFFB45CFFu };

// Draws the backdrop for the area (x, y, w, h) in the graphics' coordinates.
void paintNeon (juce::Graphics& g, juce::Rectangle<float> area);

}  // namespace tq
