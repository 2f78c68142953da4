// Two-choice parameters as toggle buttons: the button shows the parameter and
// changes only when a parameter change comes back through its attachment.
#include "editor/editor.h"
#include "tests/editor/test_processor.h"

#include <gtest/gtest.h>

#include <thread>

namespace tq {
namespace {

// Opens a real Editor on a TestProcessor and compares its buttons with the parameters behind them.
// Each test builds the processor first, so that it outlives the editor using its parameters, then
// finds controls by parameter id. Clicks are made by calling onClick directly, and their effect is
// checked at once. A change from another thread shows only after the message loop has run.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }
    int begins = 0, ends = 0;
};

juce::TextButton& buttonOf (Editor& e, const juce::String& id)
{
    // The reference points into the editor and is valid only while that editor lives. An id
    // without a control throws, which fails the test.
    for (auto* c : e.getControls())
        if (c->id == id)
            return *c->button;
    throw std::runtime_error ("no button");
}

std::unique_ptr<Editor> open (test::TestProcessor& p)
{
    return std::make_unique<Editor> (p, p.parameters, juce::StringArray { "dest", "on", "mode", "gain" }, "Receive",
                                     "Level", [] { return 0.0f; }, 60.0f, [] { return juce::String(); });
}

TEST (EditorToggle, ShowsTheCurrentChoiceAtOnce)
{
    test::TestProcessor p;
    auto e = open (p);
    // No message loop has run yet, so the text must already be set when the constructor returns.
    // The defaults are index 1 for "on" and index 0 for "mode".
    EXPECT_EQ (buttonOf (*e, "on").getButtonText(), "On");
    EXPECT_TRUE (buttonOf (*e, "on").getToggleState());
    EXPECT_EQ (buttonOf (*e, "mode").getButtonText(), "Replace");
    EXPECT_FALSE (buttonOf (*e, "mode").getToggleState());
}

TEST (EditorToggle, ClickSelectsTheOtherChoiceInOneGesture)
{
    test::TestProcessor p;
    auto* mode = p.parameters.getParameter ("mode");
    GestureCounter gestures;
    mode->addListener (&gestures);
    auto e = open (p);
    auto& button = buttonOf (*e, "mode");

    button.onClick();
    EXPECT_EQ (mode->getValue(), 1.0f);
    EXPECT_EQ (button.getButtonText(), "Add");
    EXPECT_TRUE (button.getToggleState());

    button.onClick();
    EXPECT_EQ (mode->getValue(), 0.0f);
    EXPECT_EQ (button.getButtonText(), "Replace");
    EXPECT_FALSE (button.getToggleState());
    EXPECT_EQ (gestures.begins, 2);
    EXPECT_EQ (gestures.ends, 2);
    // The counter is destroyed before the processor, so it must be unregistered while both exist.
    mode->removeListener (&gestures);
}

TEST (EditorToggle, AutomationFromAnotherThreadArrivesOnTheMessageThread)
{
    test::TestProcessor p;
    auto e = open (p);
    auto& button = buttonOf (*e, "on");
    std::thread host ([&] { p.parameters.getParameter ("on")->setValueNotifyingHost (0.0f); });
    host.join();
    // Not yet delivered: the button still shows the old choice.
    EXPECT_EQ (button.getButtonText(), "On");
    EXPECT_TRUE (button.getToggleState());

    // Waits at most 500 turns of 10 ms, about 5 s, and stops as soon as the change arrives.
    for (int i = 0; i < 500 && button.getToggleState(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_EQ (button.getButtonText(), "Off");
    EXPECT_FALSE (button.getToggleState());
}

TEST (EditorToggle, ReopenedEditorShowsAutomatedValues)
{
    test::TestProcessor p;
    // Opens and closes one editor first, so the changes below happen while none is listening and
    // the next must read the current values itself.
    open (p).reset();
    p.parameters.getParameter ("mode")->setValueNotifyingHost (1.0f);
    // The host interface takes normalised values: index 3 of 0 to 17 becomes 3/17, about 0.176.
    p.parameters.getParameter ("dest")->setValueNotifyingHost (p.parameters.getParameter ("dest")->convertTo0to1 (3.0f));
    auto e = open (p);
    EXPECT_EQ (buttonOf (*e, "mode").getButtonText(), "Add");
    for (auto* c : e->getControls())
    {
        if (c->id == "dest")
        {
            EXPECT_EQ (c->box->getText(), "Bridge 3");
        }
    }
}

}  // namespace
}  // namespace tq
