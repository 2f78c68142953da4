/*
 * Paints buttons, combo boxes and rotary knobs straight into the Graphics it is given, with fixed
 * margins and stroke widths in pixels. The constructor fills the colour table once; the drawing
 * methods read most control colours back through findColour(), so a component can override one,
 * and take the knob's body and face from constants. Shapes are painted back to front, shadows
 * first.
 */
#include "editor/look.h"

#include "editor/palette.h"

#include <algorithm>
#include <cmath>

namespace tq {

namespace {

juce::Colour withAlphaByte (juce::Colour c, int alpha)
{
    // The cast picks Colour's byte overload; the float one expects 0 to 1. Clamping first keeps a
    // value such as 256 from wrapping to 0.
    return c.withAlpha (static_cast<juce::uint8> (juce::jlimit (0, 255, alpha)));
}

}  // namespace

Look::Look()
{
    setColour (juce::Slider::textBoxTextColourId, kCream);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000u));
    setColour (juce::Label::textColourId, kCream);
    setColour (juce::ComboBox::backgroundColourId, kPanel);
    setColour (juce::ComboBox::textColourId, kCream);
    setColour (juce::ComboBox::outlineColourId, withAlphaByte (kCyan, 0x80));
    setColour (juce::ComboBox::arrowColourId, kCyan);
    setColour (juce::PopupMenu::backgroundColourId, kPanel);
    setColour (juce::PopupMenu::textColourId, kCream);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, withAlphaByte (kCyan, 0x4C));
    setColour (juce::TextButton::buttonColourId, kPanel);
    setColour (juce::TextButton::buttonOnColourId, kCyan);
    setColour (juce::TextButton::textColourOffId, kCream);
    setColour (juce::TextButton::textColourOnId, kBg);
    setColour (juce::ComboBox::buttonColourId, kPanel);
}

void Look::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                 bool highlighted, bool down)
{
    const auto w = static_cast<float> (button.getWidth());
    const auto h = static_cast<float> (button.getHeight());
    // The face is one pixel narrower and two pixels shorter than the button, which leaves room for
    // the half-pixel offset and the shadow a pixel lower. A 100 x 30 button gets a 99 x 28 face
    // with corner 6; at height 10 the corner shrinks to 4, half the face.
    const juce::Point<float> size (std::max (w - 1.0f, 0.0f), std::max (std::max (h - 1.0f, 0.0f) - 1.0f, 0.0f));
    const auto corner = std::min (size.y / 2.0f, 6.0f);

    // Component::isEnabled already folds in every parent.
    const auto factor = button.isEnabled() ? 1.0f : 0.5f;
    auto base = withAlphaByte (backgroundColour,
                               static_cast<int> (std::lround (backgroundColour.getAlpha() * factor)));
    if (highlighted && ! down)
        base = base.brighter (0.08f);

    const bool on = button.getToggleState();

    juce::Point<float> o (0.5f, 0.5f);
    if (down)
    {
        o = { 0.0f, 1.0f };  // no shadow: the face sinks by half a pixel
    }
    else
    {
        g.setColour (withAlphaByte (juce::Colours::black, 0x61));
        g.fillRoundedRectangle (0.0f, 1.5f, size.x, size.y, corner);
    }

    const auto light = base.brighter (on ? 0.14f : 0.13f);
    const auto deep = base.darker (on ? 0.14f : 0.2f);
    // Light runs from top to bottom, and swapping the two ends while pressed makes the face look
    // pushed in.
    g.setGradientFill (juce::ColourGradient (down ? deep : light, 0.0f, o.y,
                                             down ? light : deep, 0.0f, o.y + size.y, false));
    g.fillRoundedRectangle (o.x, o.y, size.x, size.y, corner);

    if (! down)
    {
        // Restores the clip at the end of the block; without it the outline below would be cut off
        // too.
        juce::Graphics::ScopedSaveState saved (g);
        // Only the top strip, about as tall as the corner, lets the white stroke through, so the
        // rounded rectangle shows as a lit upper edge.
        g.reduceClipRegion (juce::roundToInt (o.x), juce::roundToInt (o.y),
                            juce::roundToInt (size.x), juce::roundToInt (std::max (corner, 2.0f)));
        g.setColour (withAlphaByte (juce::Colours::white, on ? 0x38 : 0x12));
        g.drawRoundedRectangle (o.x + 0.6f, o.y + 0.6f, std::max (size.x - 1.2f, 0.0f),
                                std::max (size.y - 1.2f, 0.0f), corner, 1.0f);
    }

    // Buttons borrow the combo box's outline colour. When on, its alpha is set to 0 and the face
    // stands without an outline.
    const auto outline = button.findColour (juce::ComboBox::outlineColourId);
    g.setColour (on ? outline.withAlpha (static_cast<juce::uint8> (0)) : outline);
    g.drawRoundedRectangle (o.x, o.y, size.x, size.y, corner, 1.0f);
}

void Look::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    juce::LookAndFeel_V2::drawButtonText (g, button, highlighted, down);
}

void Look::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto w = static_cast<float> (width);
    const auto h = static_cast<float> (height);
    // The 0.75 inset keeps the 0.7 wide stroke, which straddles the edge, inside the component.
    const juce::Rectangle<float> face (0.75f, 0.75f, std::max (w - 1.5f, 0.0f), std::max (h - 1.5f, 0.0f));

    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (face, 5.0f);
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (face, 5.0f, 0.7f);

    juce::Path arrow;
    // The arrow is placed from the right edge and ignores the button rectangle passed in: at width
    // 120 it spans x 101 to 109.
    arrow.startNewSubPath (w - 19.0f, h / 2.0f - 2.0f);
    arrow.lineTo (w - 15.0f, h / 2.0f + 2.0f);
    arrow.lineTo (w - 11.0f, h / 2.0f - 2.0f);
    g.setColour (withAlphaByte (box.findColour (juce::ComboBox::arrowColourId), box.isEnabled() ? 0xE6 : 0x33));
    g.strokePath (arrow, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// Works from one centre and a few radii. An 80 x 80 slider gives d = 68, knob radius r = 23 and
// track radius 31. The track radius is always r + 8, which is also the radius of the drop shadow.
void Look::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float pos,
                             float startAngle, float endAngle, juce::Slider& slider)
{
    const juce::Rectangle<float> area (static_cast<float> (x + 6), static_cast<float> (y + 6),
                                       static_cast<float> (std::max (width - 12, 0)),
                                       static_cast<float> (std::max (height - 12, 0)));
    const auto cx = area.getCentreX();
    const auto cy = area.getCentreY();
    const auto d = std::min (area.getWidth(), area.getHeight());
    const auto r = (d - 22.0f) / 2.0f;
    // Angles run clockwise from straight up, in radians: between 1.2 pi and 2.8 pi, pos 0.5 gives
    // 2 pi, pointing up.
    const auto angle = startAngle + pos * (endAngle - startAngle);
    const auto black = juce::Colours::black;
    const auto trackRadius = d / 2.0f - 3.0f;

    // A repaint that only grazes the slider (the meter's region does) skips
    // building the knob's paths when none of it would show.
    const auto reach = std::max (r + 8.0f, trackRadius + 2.5f);
    const juce::Rectangle<float> drawn (cx - reach, cy - reach, 2.0f * reach, 2.0f * reach + 3.5f);
    if (! g.clipRegionIntersects (drawn.getSmallestIntegerContainer()))
        return;

    // Drop shadow, a little below the knob.
    {
        const auto sy = cy + 3.5f;
        juce::ColourGradient shadow (withAlphaByte (black, 0x99), cx, sy, black.withAlpha (0.0f), cx, sy + r + 8.0f, true);
        // Keeps the shadow dark until just inside the knob's edge, then lets it fade: at r = 23
        // the stop sits at 0.68.
        shadow.addColour (0.92 * r / (r + 8.0f), withAlphaByte (black, 0x73));
        g.setGradientFill (shadow);
        g.fillEllipse (cx - (r + 8.0f), sy - (r + 8.0f), 2.0f * (r + 8.0f), 2.0f * (r + 8.0f));
    }

    // Track, then the value arc over it.
    const juce::PathStrokeType arcStroke (5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    juce::Path track;
    track.addCentredArc (cx, cy, trackRadius, trackRadius, 0.0f, startAngle, endAngle, true);
    g.setColour (kPanel.brighter (0.25f));
    g.strokePath (track, arcStroke);

    juce::Path value;
    value.addCentredArc (cx, cy, trackRadius, trackRadius, 0.0f, startAngle, angle, true);
    // Asks whether this slider has its own colour, since findColour() alone would fall back to the
    // look-and-feel's and kCyan would not be used.
    g.setColour (slider.isColourSpecified (juce::Slider::rotarySliderFillColourId)
                     ? slider.findColour (juce::Slider::rotarySliderFillColourId)
                     : kCyan);
    g.strokePath (value, arcStroke);

    // Body.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF4A546Cu), cx, cy - r,
                                             juce::Colour (0xFF07090Du), cx, cy + r, false));
    g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);

    // Face, lit from the top left.
    const auto inset = std::max (2.0f, 0.11f * r);
    // The face's radius: r = 23 gives an inset of 2.53 and p = 20.47. Small knobs keep a 2 pixel
    // rim, and p never goes below 0.
    const auto p = std::max (0.0f, 2.0f * r - 2.0f * inset) / 2.0f;
    {
        juce::ColourGradient face (juce::Colour (0xFF353D52u), cx - 0.4f * p, cy - 0.55f * p,
                                   kBg, cx + 0.5f * p, cy + 1.05f * p, true);
        face.addColour (0.55, juce::Colour (0xFF1C2130u));
        g.setGradientFill (face);
        g.fillEllipse (cx - p, cy - p, 2.0f * p, 2.0f * p);
    }

    // Rim: a light edge on top, a dark one below.
    const auto q = p - 0.8f;
    const juce::PathStrokeType rimStroke (1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    juce::Path top;
    top.addCentredArc (cx, cy, q, q, 0.0f, -1.25f, 1.25f, true);
    g.setColour (withAlphaByte (juce::Colours::white, 0x29));
    g.strokePath (top, rimStroke);
    juce::Path bottom;
    // From pi - 1.1 to pi + 1.1, an arc centred on straight down.
    bottom.addCentredArc (cx, cy, q, q, 0.0f, 2.0415926f, 4.241593f, true);
    g.setColour (withAlphaByte (black, 0x59));
    g.strokePath (bottom, rimStroke);

    // Pointer and its shadow, drawn pointing up and turned to the value.
    const auto toKnob = juce::AffineTransform::rotation (angle).translated (cx, cy);
    juce::Path pointerShadow;
    // One pixel longer than the pointer at both ends and 1.1 wider on both sides, so a dark border
    // shows around it.
    pointerShadow.addRoundedRectangle (-2.6f, -1.0f - (p - 3.0f), 5.2f, 2.0f + p / 2.0f, 2.6f);
    g.setColour (withAlphaByte (black, 0x73));
    g.fillPath (pointerShadow, toKnob);
    juce::Path pointer;
    // With p = 20.47 the pointer lies between 17.47 and about 7.2 from the centre. toKnob rotates
    // first and then moves, so it turns around the knob's centre.
    pointer.addRoundedRectangle (-1.5f, -(p - 3.0f), 3.0f, p / 2.0f, 1.5f);
    g.setColour (kCream);
    g.fillPath (pointer, toKnob);
}

}  // namespace tq
