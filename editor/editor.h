// tq::Editor: the one editor of both plug-ins. One control per parameter in a
// row of up to four cells (knob, combo box or toggle button, by parameter
// type), the logo on the left, title and latency on top, a level meter with
// two status lines on the right.
//
// Message thread only: construction, layout, painting, the 33 ms timer and the
// controls' parameter attachments. The editor never holds parameter values; it
// polls levelSource and statusSource (which read the processor's atomics) and
// writes parameters only through the attachments.
#pragma once

#include "editor/look.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tq {

class Editor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    static constexpr int kCellWidth = 104;
    static constexpr int kRowHeight = 126;
    static constexpr int kCellHeight = 122;
    static constexpr int kHeaderHeight = 48;
    static constexpr int kLeftWidth = 190;
    static constexpr int kMeterWidth = 70;
    static constexpr int kMaxColumns = 4;

    // One control cell. Members are destroyed attachments first, so no
    // attachment outlives the component it drives.
    struct Control
    {
        int x = 0, y = 0;  // position in the control grid
        int height = kCellHeight;
        juce::String id;
        juce::Label label;
        std::unique_ptr<juce::Slider> slider;     // continuous parameter
        std::unique_ptr<juce::ComboBox> box;      // choice with other than two entries
        std::unique_ptr<juce::TextButton> button; // choice with two entries
        std::unique_ptr<juce::ParameterAttachment> buttonAttachment;
        std::unique_ptr<juce::SliderParameterAttachment> sliderAttachment;
        std::unique_ptr<juce::ComboBoxParameterAttachment> boxAttachment;
    };

    // descriptors: parameter identifiers of the tree, one control each.
    // levelSource: level in dB above the bottom of the meter's range.
    // statusSource: upper status line, optionally a line feed and the lower one.
    // Both sources are called only while the editor exists.
    Editor (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters,
            const juce::StringArray& descriptors, const juce::String& title, const juce::String& meterCaption,
            std::function<float()> levelSource, float meterRange, std::function<juce::String()> statusSource);
    ~Editor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    // One meter tick: smooths the level, repaints the meter region, and the
    // header when the processor's latency changed since it was painted.
    void timerCallback() override;

    // Installs the neon backdrop (done by the constructor when TQ_NEON is set).
    void setNeonBackdrop();

    // (parameter identifier, pixels): widen that combo box to the left.
    // Append after construction, then call resized() once.
    std::vector<std::pair<juce::String, int>> comboWidening;

    const juce::OwnedArray<Control>& getControls() const { return controls; }
    float getMeterLevel() const { return meterLevel; }
    juce::Rectangle<int> getMeterBounds() const { return meterBounds; }
    // The region a tick repaints: the meter with both status lines.
    juce::Rectangle<int> getMeterRegion() const;
    // What the status source says now (the text the next paint shows).
    juce::String getStatusText() const { return statusSource ? statusSource() : juce::String(); }

private:
    void addControl (const juce::String& id, int x, int y);
    void paintBackdropCached (juce::Graphics&, juce::Rectangle<int> area);

    std::function<void (juce::Graphics&, juce::Rectangle<int>)> backdrop;
    juce::Image backdropCache;
    Look look;
    juce::AudioProcessorValueTreeState& parameters;
    juce::OwnedArray<Control> controls;
    juce::Image logo;
    int paintedLatency = -1;
    juce::String title;
    juce::String meterCaption;
    std::function<float()> levelSource;
    std::function<juce::String()> statusSource;
    float meterRange = 60.0f;
    float meterLevel = 0.0f;
    juce::Rectangle<int> meterBounds;
    int columns = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Editor)
};

}  // namespace tq
