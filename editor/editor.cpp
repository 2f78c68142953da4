/*
 * Builds one control per parameter identifier, arranges the controls in a grid and runs the level
 * meter. The constructor gives each control its grid position and parts before it sets the
 * editor's size, because that call runs resized(), which turns the positions into pixel bounds.
 * From then on a timer polls the level and requests repaints. Ticks and painting share the
 * smoothed level, the meter bounds and the last painted latency.
 */
#include "editor/editor.h"

#include "editor/font_compat.h"

#include <BinaryData.h>

#include <algorithm>
#include <cstdlib>

namespace tq {

Editor::Editor (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& params,
                const juce::StringArray& descriptors, const juce::String& titleText,
                const juce::String& caption, std::function<float()> level, float range,
                std::function<juce::String()> status)
    : juce::AudioProcessorEditor (processor),
      parameters (params),
      title (titleText),
      meterCaption (caption),
      levelSource (std::move (level)),
      statusSource (std::move (status)),
      meterRange (range > 0.0f ? range : 60.0f)
{
    setLookAndFeel (&look);

    int logoSize = 0;
    // An unknown resource name gives null, which leaves the logo invalid, and paint() then skips
    // it.
    if (const auto* data = BinaryData::getNamedResource ("logo_png", logoSize))
        logo = juce::ImageCache::getFromMemory (data, logoSize);

    columns = juce::jlimit (1, kMaxColumns, descriptors.size());

    int column = 0, top = 0;
    for (const auto& id : descriptors)
    {
        addControl (id, column * kCellWidth, top);
        if (++column == columns)
        {
            column = 0;
            top += kRowHeight;
        }
    }
    // Counts a partly filled last row. Five identifiers leave column at 1 and top at 126, so top
    // becomes 252; with four the loop has already advanced top.
    if (column != 0)
        top += kRowHeight;
    // The controls made their parts (a knob's value box, a combo box's label)
    // before they had this editor as parent, so with the default look.
    sendLookAndFeelChange();

    // Four controls give 4 * 104 + 190 + 70 = 676 wide and max(126 + 56, 220) = 220 high.
    setBounds (getX(), getY(), columns * kCellWidth + kLeftWidth + kMeterWidth, std::max (top + 56, 220));

    if (std::getenv ("TQ_NEON") != nullptr)
        setNeonBackdrop();

    startTimer (33);
}

Editor::~Editor()
{
    // The look is a member and dies before the base class, so the component must let go of it
    // first.
    setLookAndFeel (nullptr);
}

void Editor::addControl (const juce::String& id, int x, int y)
{
    // Added before the lookup, so even an unknown identifier has an entry that resized() can walk
    // over.
    auto* control = controls.add (new Control());
    control->x = x;
    control->y = y;
    control->id = id;

    auto* parameter = parameters.getParameter (id);
    if (parameter == nullptr)
        return;  // an unknown identifier keeps its empty cell

    auto& label = control->label;
    label.setText (parameter->getName (64), juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setFont (makeFont (13.0f, juce::Font::plain));
    addAndMakeVisible (label);

    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter);
    if (choice != nullptr && choice->choices.size() == 2)
    {
        control->button = std::make_unique<juce::TextButton>();
        auto* button = control->button.get();
        // The button never toggles itself: text and state follow the parameter.
        control->buttonAttachment = std::make_unique<juce::ParameterAttachment> (
            *parameter,
            [button, choice] (float v) {
                // The attachment passes the plain choice index, 0 or 1, which for two entries
                // equals the normalised value that onClick reads.
                const auto index = v > 0.5f ? 1 : 0;
                const auto text = index < choice->choices.size() ? choice->choices[index] : juce::String();
                if (button->getButtonText() != text)
                    button->setButtonText (text);
                button->setToggleState (v > 0.5f, juce::dontSendNotification);
            },
            nullptr);
        auto* attachment = control->buttonAttachment.get();
        button->onClick = [attachment, parameter] {
            attachment->setValueAsCompleteGesture (parameter->getValue() > 0.5f ? 0.0f : 1.0f);
        };
        attachment->sendInitialUpdate();
        addAndMakeVisible (*button);
    }
    else if (choice != nullptr)
    {
        control->box = std::make_unique<juce::ComboBox>();
        // Item ids start at 1 because the combo box reserves 0 for no selection. The items must
        // exist before the attachment selects the current one.
        control->box->addItemList (choice->getAllValueStrings(), 1);
        control->boxAttachment =
            std::make_unique<juce::ComboBoxParameterAttachment> (*parameter, *control->box, parameters.undoManager);
        addAndMakeVisible (*control->box);
    }
    else
    {
        control->slider = std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag,
                                                          juce::Slider::TextBoxBelow);
        control->slider->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 76, 18);
        control->sliderAttachment = std::make_unique<juce::SliderParameterAttachment> (
            *parameter, *control->slider, parameters.undoManager);
        addAndMakeVisible (*control->slider);
    }
}

void Editor::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto top = std::min (h, kHeaderHeight);
    const auto left = std::min (w, kLeftWidth);

    const auto rest = w - left;
    const auto cw = std::min (rest, kMeterWidth);
    // At 676 by 220 this is x 630, y 66, 22 wide and 128 high, leaving room for a status line
    // above and below.
    meterBounds = { left + rest - cw + 24, top + 18, std::max (0, cw - 48), h - top >= 45 ? h - top - 44 : 0 };

    for (auto* control : controls)
    {
        const auto cx = left + control->x;
        const auto cy = top + control->y;
        const auto lh = std::min (control->height, 18);
        control->label.setBounds (cx, cy, kCellWidth, lh);
        const auto o = cy + lh;
        const auto l = control->height - lh;

        if (control->slider != nullptr)
        {
            control->slider->setBounds (cx, o, kCellWidth, l);
        }
        else if (control->button != nullptr)
        {
            control->button->setBounds (cx + 6, o + (l - 28) / 2, 92, 28);
            control->label.setBounds (cx, o + (l - 18) / 2 - 27, kCellWidth, 18);
        }
        else if (control->box != nullptr)
        {
            // Widening by 20 makes the box 112 wide and moves its left edge from cx + 6 to cx -
            // 14, so the right edge stays at cx + 98. Repeated entries for one identifier add up.
            auto u = 92, bx = cx + 6;
            for (const auto& [id, pixels] : comboWidening)
            {
                if (id == control->id)
                {
                    u = std::max (0, u + pixels);
                    bx -= pixels;
                }
            }
            control->box->setBounds (bx, o + (l - 26) / 2, u, 26);
            control->label.setBounds (bx + u / 2 - 52, o + l / 2 - 36, kCellWidth, 18);
        }
    }
}

juce::Rectangle<int> Editor::getMeterRegion() const
{
    // Must enclose the status lines paint() draws, which reach 24 pixels to either side of the
    // meter and 18 above and below.
    return { meterBounds.getX() - 30, meterBounds.getY() - 22, std::max (meterBounds.getWidth(), -60) + 60,
             std::max (meterBounds.getHeight(), -44) + 44 };
}

void Editor::timerCallback()
{
    const auto header = std::min (getHeight(), kHeaderHeight);
    // Only paint() records the latency, so the request repeats each tick until the header has
    // really been drawn.
    if (processor.getLatencySamples() != paintedLatency && getWidth() > 0 && header > 0)
        repaint (0, 0, getWidth(), header);

    // A missing source, a negative level or a NaN all count as 0.
    const auto v = std::max (0.0f, levelSource ? levelSource() : 0.0f);
    // Instant attack; the release closes a fifth of the distance per tick.
    meterLevel = v > meterLevel ? v : 0.8f * meterLevel + 0.2f * v;

    // Requested even when the level is steady, because the status text is fetched during painting.
    repaint (getMeterRegion());
}

}  // namespace tq
