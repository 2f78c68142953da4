// tq::Look: the editors' dark, cyan-accented look-and-feel. It sets the
// palette's colour table and draws text buttons, combo boxes and rotary knobs;
// everything else is the library's V4 drawing with these colours.
// Message thread only (component painting). Keeps no state between calls.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tq {

class Look : public juce::LookAndFeel_V4
{
public:
    Look();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
};

}  // namespace tq
