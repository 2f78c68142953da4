// Painting of tq::Editor: background, optional neon backdrop (cached), logo,
// title with latency line, meter panel and bar, status lines. The child
// controls are drawn afterwards by the library with tq::Look.
#include "editor/editor.h"

#include "editor/font_compat.h"
#include "editor/latency_text.h"
#include "editor/neon.h"
#include "editor/palette.h"

#include <algorithm>

namespace tq {

void Editor::setNeonBackdrop()
{
    backdrop = [this] (juce::Graphics& g, juce::Rectangle<int> area) { paintBackdropCached (g, area); };
    backdropCache = {};
    repaint();
}

// The backdrop is rendered once, at twice the editor's size, and later
// paints only copy it at half scale.
void Editor::paintBackdropCached (juce::Graphics& g, juce::Rectangle<int> area)
{
    const auto w = area.getWidth();
    const auto h = area.getHeight();
    if (w <= 0 || h <= 0)
        return;

    if (! backdropCache.isValid() || backdropCache.getWidth() != 2 * w || backdropCache.getHeight() != 2 * h)
    {
        backdropCache = juce::Image (juce::Image::ARGB, 2 * w, 2 * h, true);
        juce::Graphics cg (backdropCache);
        cg.addTransform (juce::AffineTransform::scale (2.0f));
        paintNeon (cg, area.toFloat());
    }

    g.drawImageTransformed (backdropCache,
                            juce::AffineTransform::scale (static_cast<float> (w) / static_cast<float> (backdropCache.getWidth()),
                                                          static_cast<float> (h) / static_cast<float> (backdropCache.getHeight()))
                                .translated (static_cast<float> (area.getX()), static_cast<float> (area.getY())));
}

void Editor::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto left = std::min (w, kLeftWidth);

    g.fillAll (kBg);

    if (backdrop)
        backdrop (g, getLocalBounds());

    // Logo: as large as fits the left column, centred, aspect kept.
    const auto areaW = static_cast<float> (std::max (0, left - 24));
    const auto areaH = static_cast<float> (std::max (0, h - 24));
    if (logo.isValid() && logo.getWidth() > 0 && logo.getHeight() > 0
        && g.clipRegionIntersects ({ 12, 12, left - 24, h - 24 }))
    {
        const auto lw = static_cast<float> (logo.getWidth());
        const auto lh = static_cast<float> (logo.getHeight());
        const auto s = std::min (areaW / lw, areaH / lh);
        g.drawImageTransformed (logo, juce::AffineTransform::scale (s).translated (12.0f + (areaW - lw * s) / 2.0f,
                                                                                   12.0f + (areaH - lh * s) / 2.0f));
    }

    // Header: title and latency line, both inside the title's area. Skipped
    // (and the shown latency not recorded) when this paint does not reach
    // that area, as in a meter tick: laying out text is most of a small repaint.
    const juce::Rectangle<int> titleArea (left + 8, 0, std::max (0, w - left - 8), std::min (h, 44));
    if (g.clipRegionIntersects (titleArea))
    {
        const auto titleFont = makeFont (22.0f, juce::Font::bold);
        g.setColour (kCyan);
        g.setFont (titleFont);
        g.drawText (title, titleArea, juce::Justification::centredLeft);
        const auto tw = juce::roundToInt (textWidth (titleFont, title));

        paintedLatency = processor.getLatencySamples();
        g.setColour (kCream.withAlpha (static_cast<juce::uint8> (0x73)));
        g.setFont (makeFont (10.5f, juce::Font::bold));
        g.drawText (latencyText (paintedLatency, processor.getSampleRate()), left + tw + 22, 15, 150, 14,
                    juce::Justification::centredLeft);
    }

    const auto meter = meterBounds.toFloat();
    g.setColour (kPanel);
    g.fillRoundedRectangle (meter, 4.0f);

    const auto f = juce::jlimit (0.0f, 1.0f, meterLevel / meterRange);
    const auto barTop = meter.getY() + (1.0f - f) * meter.getHeight();
    const auto barHeight = std::max (0.0f, meter.getBottom() - barTop);
    if (barHeight > 0.0f)
    {
        g.setColour (kCyan);
        g.fillRoundedRectangle (meter.getX(), barTop, meter.getWidth(), barHeight, 4.0f);
    }

    const auto status = getStatusText();
    const auto split = status.indexOfChar ('\n');
    const auto upper = split < 0 ? status : status.substring (0, split);
    const auto lower = split < 0 ? meterCaption : status.substring (split + 1);
    const auto textX = meterBounds.getX() - 24;
    const auto textW = std::max (meterBounds.getWidth(), -48) + 48;
    g.setColour (kCream);
    g.setFont (makeFont (12.0f, juce::Font::plain));
    g.drawText (upper, textX, meterBounds.getY() - 18, textW, 16, juce::Justification::centred);
    g.drawText (lower, textX, meterBounds.getBottom() + 2, textW, 16, juce::Justification::centred);
}

}  // namespace tq
