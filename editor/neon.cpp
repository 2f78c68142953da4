/*
 * Builds the backdrop from layers, each painted over the last: four radial glows, a fade to the
 * background along the bottom, two wave bundles and a dark disc on the left. paintNeon() places
 * them relative to the area's edges while their sizes stay fixed in pixels, so another area moves
 * the parts without scaling them. A WaveSet computes its lines from a formula with no random
 * input, so equal areas give equal pictures.
 */
#include "editor/neon.h"

#include "editor/palette.h"

#include <algorithm>
#include <cmath>

namespace tq {

namespace {

constexpr float kPi = 3.14159265358979f;

void glow (juce::Graphics& g, juce::Rectangle<float> area, juce::Point<float> centre, float radius,
           juce::Colour colour, float alpha)
{
    juce::ColourGradient gradient (colour.withAlpha (alpha), centre, colour.withAlpha (0.0f),
                                   centre.translated (radius, 0.0f), true);
    // At half the radius only 0.3 of the alpha is left, below the 0.5 of a straight fade, which
    // gives a tight core with a soft edge.
    gradient.addColour (0.5, colour.withAlpha (0.3f * alpha));
    g.setGradientFill (gradient);
    // Past the radius the gradient stays at alpha 0, so filling the whole area changes nothing
    // there, and the centre may lie outside.
    g.fillRect (area);
}

struct WaveSet
{
    juce::Point<float> a, b;
    float amplitude, cycles, phase;
    int lines;
    float spread, intensity;

    // Point of line i at u in [0, 1]; every line starts at a and ends at b.
    juce::Point<float> at (int i, float u) const
    {
        const auto d = b - a;
        // At least 1, so a and b at the same point do not divide by zero.
        const auto length = std::max (1.0f, std::hypot (d.x, d.y));
        const juce::Point<float> normal (-d.y / length, d.x / length);
        const auto t = lines > 1 ? static_cast<float> (i) / static_cast<float> (lines - 1) : 0.0f;
        // Six lines with spread 34 get offsets -17, -10.2, -3.4, 3.4, 10.2 and 17.
        const auto offset = (t - 0.5f) * spread;
        // Zero at both ends, which pins the lines to a and b. The clamp matters at u = 1: kPi as a
        // float is a little above pi, the sine comes out just below 0 and pow() with exponent 1.3
        // would give NaN.
        const auto e = std::pow (std::max (0.0f, std::sin (kPi * u)), 1.3f);
        const auto bulge = offset * e * (1.0f + 0.35f * std::sin (5.0f * u + 2.0f * t))
                           + amplitude * e * std::sin (2.0f * kPi * cycles * u + phase + 0.9f * t);
        return a + d * u + normal * bulge;
    }

    void addLine (juce::Path& path, int i, int steps, bool forward) const
    {
        for (int k = 0; k <= steps; ++k)
        {
            const auto j = forward ? k : steps - k;
            const auto p = at (i, static_cast<float> (j) / static_cast<float> (steps));
            // A second line continues the open path, so a forward line and a backward neighbour
            // join at b into one outline.
            if (k == 0 && path.isEmpty())
                path.startNewSubPath (p);
            else
                path.lineTo (p);
        }
    }

    juce::ColourGradient strokeGradient (bool bright, float alphaScale) const
    {
        auto scaled = [alphaScale] (juce::Colour c, float alpha) {
            const auto byte = c.withAlpha (alpha).getAlpha();
            // lround() returns long, hence 255L. A byte of 107 at scale 0.16 becomes 17.
            return c.withAlpha (static_cast<juce::uint8> (std::min (255L, std::lround (byte * alphaScale))));
        };
        const auto I = intensity;
        juce::ColourGradient gradient (scaled (kCyan, (bright ? 0.9f : 0.45f) * I), a,
                                       scaled (kMagenta, (bright ? 1.0f : 0.6f) * I), b, false);
        gradient.addColour (0.45, scaled (kMagenta.interpolatedWith (kCyan, 0.35f), (bright ? 1.0f : 0.5f) * I));
        return gradient;
    }

    void paint (juce::Graphics& g) const
    {
        // Ribbons between neighbouring lines: (0, 1), (2, 3), ...
        for (int i = 0; i + 1 < lines;)
        {
            juce::Path ribbon;
            addLine (ribbon, i, 120, true);
            addLine (ribbon, i + 1, 120, false);
            ribbon.closeSubPath();
            g.setGradientFill (juce::ColourGradient (kCyan.withAlpha (0.1f * intensity), a,
                                                     kMagenta.withAlpha (0.16f * intensity), b, false));
            g.fillPath (ribbon);
            if (i + 3 >= lines)
                break;
            i += 2;
        }

        for (int i = 0; i < lines; ++i)
        {
            juce::Path line;
            addLine (line, i, 160, true);
            const bool bright = i == 0 || i == 3;
            if (bright)
            {
                g.setGradientFill (strokeGradient (true, 0.16f));
                g.strokePath (line, juce::PathStrokeType (5.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
            }
            g.setGradientFill (strokeGradient (bright, 1.0f));
            g.strokePath (line, juce::PathStrokeType (bright ? 1.3f : 0.7f, juce::PathStrokeType::mitered,
                                                      juce::PathStrokeType::butt));
        }
    }
};

}  // namespace

void paintNeon (juce::Graphics& g, juce::Rectangle<float> area)
{
    const auto x = area.getX();
    const auto y = area.getY();
    const auto w = area.getWidth();
    const auto h = area.getHeight();
    const auto bottom = y + h;

    glow (g, area, { x - 40.0f, bottom - 125.0f }, 200.0f, kCyan, 0.18f * 0.55f);
    glow (g, area, { x + 30.0f, bottom - 35.0f }, 230.0f, kMagenta, 0.32f * 0.55f);
    glow (g, area, { x + w - 90.0f, y - 40.0f }, 250.0f, kMagenta, 0.24f * 0.55f);
    glow (g, area, { x + w - 300.0f, y - 60.0f }, 200.0f, kCyan, 0.08f * 0.55f);

    // The fade ends 2 pixels above the bottom, so the last rows are solid kBg.
    g.setGradientFill (juce::ColourGradient (kBg.withAlpha (0.0f), 0.0f, bottom - 44.0f, kBg, 0.0f, bottom - 2.0f, false));
    g.fillRect (juce::Rectangle<float> (x, bottom - 44.0f, w, 44.0f));

    // This bundle starts left of the area and the next one ends right of it; nothing here clips,
    // so the Graphics' clip region decides where the waves are cut.
    WaveSet { { x - 50.0f, bottom - 90.0f }, { x + 186.0f, bottom - 14.0f }, 10.0f, 0.62f, 2.5f, 6, 34.0f, 0.85f * 0.55f }
        .paint (g);
    WaveSet { { x + w - 330.0f, y + 34.0f }, { x + w + 40.0f, y + 2.0f }, 11.0f, 1.0f, 0.3f, 6, 16.0f, 0.8f * 0.55f }
        .paint (g);

    // Darken the backdrop under the logo of the left column.
    const juce::Point<float> centre (x + 95.0f, y + h / 2.0f);
    juce::ColourGradient vignette (kBg.withAlpha (static_cast<juce::uint8> (0xEB)), centre,
                                   kBg.withAlpha (0.0f), centre.translated (135.0f, 0.0f), true);
    vignette.addColour (0.62, kBg.withAlpha (static_cast<juce::uint8> (0xCC)));
    g.setGradientFill (vignette);
    g.fillRect (area);
}

}  // namespace tq
