// tq::Look's drawing, checked at a few telling pixels of real components.
#include "editor/look.h"
#include "editor/palette.h"
#include "tests/editor/render.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

// Draws JUCE components off screen through a Look and judges them by single pixels, with
// tolerances or bounds in place of exact colours. In each test the Look is created before the
// component and detached at the end, so it outlives its user. State is set without notifications,
// then a fresh snapshot is taken for each state compared.
TEST (Look, ButtonIsACyanPillWhenOnAndADarkOneWhenOff)
{
    Look look;
    juce::TextButton button ("X");
    button.setLookAndFeel (&look);
    button.setBounds (0, 0, 92, 28);

    button.setToggleState (true, juce::dontSendNotification);
    // x 12 is near the left end and y 14 is half of the height 28, so the sample hits the fill and
    // misses the "X" centred around x 46.
    const auto on = test::render (button).getPixelAt (12, 14);
    EXPECT_TRUE (on.getGreen() > 200 && on.getBlue() > 180 && on.getRed() < 60) << on.toString();

    button.setToggleState (false, juce::dontSendNotification);
    const auto off = test::render (button).getPixelAt (12, 14);
    EXPECT_TRUE (test::near (off, kPanel, 12)) << off.toString();
    button.setLookAndFeel (nullptr);
}

TEST (Look, ValueArcTakesOnlyTheSlidersOwnColour)
{
    // A 104 x 86 knob: centre (52, 43), track radius 34, so the top of the
    // track is at (52, 9); a full value arc covers it.
    struct Case { double value; bool lookColour, sliderColour; juce::Colour expected; };
    // Red set on the Look must leave the arc cyan, while red set on the slider must show. The last
    // case has no arc, which proves that the pixel tells arc from track.
    const Case cases[] = {
        { 1.0, false, false, kCyan },
        { 1.0, true, false, kCyan },
        { 1.0, false, true, juce::Colours::red },
        { 0.0, false, false, juce::Colour (0xFF464A54u) },  // bare track
    };
    for (const auto& c : cases)
    {
        // A new Look and slider for each case keep a colour set in one from leaking into the next.
        Look look;
        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        slider.setLookAndFeel (&look);
        // The range is set before the value, so that 1.0 is its upper end and gives a full arc.
        slider.setRange (0.0, 1.0);
        slider.setValue (c.value, juce::dontSendNotification);
        slider.setBounds (0, 0, 104, 86);
        if (c.lookColour)
            look.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::red);
        if (c.sliderColour)
            slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::red);
        const auto top = test::render (slider).getPixelAt (52, 9);
        EXPECT_TRUE (test::near (top, c.expected, 3)) << c.value << " " << top.toString();
        slider.setLookAndFeel (nullptr);
    }
}

TEST (Look, DisabledComboBoxDimsItsArrow)
{
    Look look;
    juce::ComboBox box;
    box.setLookAndFeel (&look);
    // For 112 x 26 the tip is at x = 97, y = 15; the samples read row 14, just above that edge,
    // where the arrow is still filled.
    box.setBounds (0, 0, 112, 26);
    // The arrow's tip: (w - 15, h / 2 + 2).
    const auto enabled = test::render (box).getPixelAt (97, 14);
    box.setEnabled (false);
    const auto disabled = test::render (box).getPixelAt (97, 14);
    EXPECT_GT (enabled.getGreen(), 150) << enabled.toString();
    EXPECT_LT (disabled.getGreen(), 90) << disabled.toString();
    box.setLookAndFeel (nullptr);
}

}  // namespace
}  // namespace tq
