// Editor size from the number of controls, and the cells' component bounds.
#include "editor/editor.h"
#include "tests/editor/test_processor.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

using juce::Rectangle;

// The widening is added after construction, so resized() has to run again to lay the cells out
// with it.
std::unique_ptr<Editor> open (test::TestProcessor& p, const juce::StringArray& ids, int widening = 0)
{
    auto editor = std::make_unique<Editor> (p, p.parameters, ids, "Send", "Level", [] { return 0.0f; }, 60.0f,
                                            [] { return juce::String(); });
    if (widening != 0)
    {
        editor->comboWidening.push_back ({ "dest", widening });
        editor->resized();
    }
    return editor;
}

// The reference points into the editor and lasts no longer than it. An unknown id throws, which
// fails the test instead of dereferencing null.
const Editor::Control& cell (const Editor& e, const juce::String& id)
{
    for (auto* c : e.getControls())
        if (c->id == id)
            return *c;
    throw std::runtime_error ("no control " + id.toStdString());
}

TEST (EditorLayout, SizeFollowsTheNumberOfControls)
{
    struct Case { juce::StringArray ids; int width, height; };
    // Each control up to the fourth adds a 104 px column: 364 + 2 * 104 = 572, and 676 with four.
    // The fifth starts a second row, so the width stays and the height grows by 88. That is less
    // than the 126 px row step because the first row leaves 50 px free under its knob (170 to 220)
    // and the second leaves 12 (296 to 308).
    const Case cases[] = {
        { { "gain" }, 364, 220 },
        { { "dest", "on", "gain" }, 572, 220 },
        { { "dest", "on", "mode", "gain" }, 676, 220 },
        { { "dest", "on", "mode", "gain", "pan" }, 676, 308 },
    };
    for (const auto& c : cases)
    {
        test::TestProcessor p;
        auto e = open (p, c.ids);
        EXPECT_EQ (e->getWidth(), c.width) << c.ids.joinIntoString (",");
        EXPECT_EQ (e->getHeight(), c.height) << c.ids.joinIntoString (",");
    }
}

TEST (EditorLayout, ControlKindFollowsTheParameterType)
{
    test::TestProcessor p;
    auto e = open (p, { "dest", "on", "gain" });
    const auto& dest = cell (*e, "dest");
    const auto& on = cell (*e, "on");
    const auto& gain = cell (*e, "gain");
    // Exactly one of the three pointers is set for each control; code that uses a cell can tell
    // its kind by them.
    EXPECT_TRUE (dest.box != nullptr && dest.button == nullptr && dest.slider == nullptr);
    EXPECT_TRUE (on.button != nullptr && on.box == nullptr && on.slider == nullptr);
    EXPECT_TRUE (gain.slider != nullptr && gain.box == nullptr && gain.button == nullptr);
    EXPECT_EQ (dest.label.getText(), "Destination");
    EXPECT_EQ (on.label.getText(), "Send");
    EXPECT_EQ (gain.label.getText(), "Send Level");
    EXPECT_EQ (dest.box->getNumItems(), 18);
    EXPECT_EQ (dest.box->getText(), "Call");  // the parameter's current choice
    EXPECT_EQ (gain.slider->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
}

TEST (EditorLayout, ThreeControlBoundsWithAWidenedComboBox)
{
    test::TestProcessor p;
    auto e = open (p, { "dest", "on", "gain" }, 20);
    // Columns start at x = 190, 294 and 398. The box, the button and the knob differ in height but
    // share the vertical centre 118. Widening by 20 moves the box's left edge from 196 to 176, and
    // its label moves 10 px left to stay centred above it.
    EXPECT_EQ (cell (*e, "dest").box->getBounds(), Rectangle<int> (176, 105, 112, 26));
    EXPECT_EQ (cell (*e, "dest").label.getBounds(), Rectangle<int> (180, 82, 104, 18));
    EXPECT_EQ (cell (*e, "on").button->getBounds(), Rectangle<int> (300, 104, 92, 28));
    EXPECT_EQ (cell (*e, "on").label.getBounds(), Rectangle<int> (294, 82, 104, 18));
    EXPECT_EQ (cell (*e, "gain").slider->getBounds(), Rectangle<int> (398, 66, 104, 104));
    EXPECT_EQ (cell (*e, "gain").label.getBounds(), Rectangle<int> (398, 48, 104, 18));
    EXPECT_EQ (e->getMeterBounds(), Rectangle<int> (526, 66, 22, 128));
    // The region is the meter's bounds with 30 px added at each side and 22 px above and below, so
    // it reaches x = 578, past the 572 px wide editor.
    EXPECT_EQ (e->getMeterRegion(), Rectangle<int> (496, 44, 82, 172));
}

TEST (EditorLayout, FourControlBounds)
{
    test::TestProcessor p;
    auto e = open (p, { "dest", "on", "mode", "gain" }, 20);
    EXPECT_EQ (cell (*e, "dest").box->getBounds(), Rectangle<int> (176, 105, 112, 26));
    EXPECT_EQ (cell (*e, "on").button->getBounds(), Rectangle<int> (300, 104, 92, 28));
    EXPECT_EQ (cell (*e, "mode").button->getBounds(), Rectangle<int> (404, 104, 92, 28));
    EXPECT_EQ (cell (*e, "mode").label.getBounds(), Rectangle<int> (398, 82, 104, 18));
    // The extra column moves the knob and the meter right by 104 (398 to 502, 526 to 630), while
    // the cells before it keep their places.
    EXPECT_EQ (cell (*e, "gain").slider->getBounds(), Rectangle<int> (502, 66, 104, 104));
    EXPECT_EQ (e->getMeterBounds(), Rectangle<int> (630, 66, 22, 128));
}

TEST (EditorLayout, ComboWideningGrowsToTheLeft)
{
    struct Case { int pixels; Rectangle<int> box; };
    // The right edge stays at 288 while the width is positive: 196 + 92 and 176 + 112. At -100 the
    // width would be -8 and is held at 0, but the left edge still moves the full 100, to 296.
    const Case cases[] = {
        { 0, { 196, 105, 92, 26 } },
        { 20, { 176, 105, 112, 26 } },
        { -100, { 296, 105, 0, 26 } },  // never narrower than nothing
    };
    for (const auto& c : cases)
    {
        test::TestProcessor p;
        auto e = open (p, { "dest", "on", "gain" }, c.pixels);
        EXPECT_EQ (cell (*e, "dest").box->getBounds(), c.box) << c.pixels;
    }
}

TEST (EditorLayout, SecondRowStartsOneRowLower)
{
    test::TestProcessor p;
    auto e = open (p, { "dest", "on", "mode", "gain", "pan" });
    EXPECT_EQ (cell (*e, "pan").x, 0);
    // Cell positions are relative to the grid's origin at (190, 48). A row is 126 px: an 18 px
    // label, a 104 px knob and 4 px more.
    EXPECT_EQ (cell (*e, "pan").y, 126);
    EXPECT_EQ (cell (*e, "pan").slider->getBounds(), Rectangle<int> (190, 48 + 126 + 18, 104, 104));
}

}  // namespace
}  // namespace tq
