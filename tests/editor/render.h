// Rendering editors off screen for pixel checks, and saving the pictures into
// the build tree (TQ_RENDER_DIR).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tq::test {

inline juce::Image render (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

inline bool savePng (const juce::Image& image, const juce::String& fileName)
{
    const auto file = juce::File (TQ_RENDER_DIR).getChildFile (fileName);
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

// Colours equal within a small tolerance per channel (antialiasing, rounding).
inline bool near (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

}  // namespace tq::test
