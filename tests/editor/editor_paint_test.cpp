// What the editor paints: meter ballistics and bar, the flat or neon
// background, the logo's place, and the latency line's text. Pictures of
// each configuration are saved in the build tree.
#include "editor/editor.h"
#include "editor/latency_text.h"
#include "editor/palette.h"
#include "tests/editor/render.h"
#include "tests/editor/test_processor.h"

#include <gtest/gtest.h>

#include <BinaryData.h>

#include <cmath>
#include <cstdlib>

namespace tq {
namespace {

using test::near;

// Tests change `level` or `status` and then call timerCallback() themselves, so the number of
// ticks is exact and no test waits for a real timer.
struct Fixture
{
    explicit Fixture (const juce::StringArray& ids = { "dest", "on", "gain" })
        : editor (p, p.parameters, ids, "Send", "Level", [this] { return level; }, 60.0f,
                  [this] { return status; })
    {
    }
    test::TestProcessor p;
    float level = 0.0f;
    juce::String status = "Off";
    // Declared last because its constructor takes the processor and callbacks that read the
    // members above. It is also destroyed first, while they still exist.
    Editor editor;
};

// Restores TQ_NEON as it was when the test ends.
struct NeonVariable
{
    // Create it before the Fixture, so that the editor is built, painted and destroyed under this
    // setting. A null `value` removes the variable, while "" sets it to nothing, which is a
    // different case.
    explicit NeonVariable (const char* value)
    {
        if (const char* v = std::getenv ("TQ_NEON"))
            old = v;
        if (value != nullptr)
            setenv ("TQ_NEON", value, 1);
        else
            unsetenv ("TQ_NEON");
    }
    ~NeonVariable()
    {
        if (old.has_value())
            setenv ("TQ_NEON", old->c_str(), 1);
        else
            unsetenv ("TQ_NEON");
    }
    // Empty means the variable was not set, which differs from having been set to "".
    std::optional<std::string> old;
};

TEST (EditorMeter, InstantRiseGeometricFall)
{
    NeonVariable neon (nullptr);
    Fixture f;
    struct Step { float source; int ticks; float expected; };
    // The steps share one editor, so each starts from the level the one before left, and their
    // order matters. On a fall, every tick keeps 0.8 of the distance to the source: from 30
    // towards 20, three ticks leave 20 + 10 * 0.512 = 25.12. The source of -15 then counts as 0
    // and gives 0.8 * 25.12, about 20.1.
    const Step steps[] = {
        { 60.0f, 1, 60.0f },                                  // instant attack
        { 0.0f, 10, 60.0f * std::pow (0.8f, 10.0f) },         // 6.4 after 10 ticks
        { 0.0f, 11, 60.0f * std::pow (0.8f, 21.0f) },         // below 0.6 after 21
        { 30.0f, 1, 30.0f },
        { 20.0f, 3, 20.0f + 10.0f * std::pow (0.8f, 3.0f) },  // converges geometrically
        { -15.0f, 1, 0.8f * (20.0f + 10.0f * std::pow (0.8f, 3.0f)) },  // below the range counts as 0
    };
    for (const auto& s : steps)
    {
        f.level = s.source;
        for (int i = 0; i < s.ticks; ++i)
            f.editor.timerCallback();
        EXPECT_NEAR (f.editor.getMeterLevel(), s.expected, 1e-3f) << s.source;
    }
    EXPECT_LT (f.editor.getMeterLevel(), 60.0f);
}

TEST (EditorMeter, BarGrowsFromTheBottomOfThePanel)
{
    NeonVariable neon (nullptr);
    struct Case { float level; bool upperLit, lowerLit; };
    const Case cases[] = { { 0.0f, false, false }, { 30.0f, false, true }, { 60.0f, true, true }, { 90.0f, true, true } };
    for (const auto& c : cases)
    {
        Fixture f;
        f.level = c.level;
        // One tick is enough, since the meter rises to a higher level at once.
        f.editor.timerCallback();
        const auto image = test::render (f.editor);
        const auto m = f.editor.getMeterBounds();  // (526, 66, 22, 128)
        // The samples lie 20 px inside each end of the bar, at y = 86 and y = 174. Level 30 must
        // light only the lower one, so the test does not depend on the exact edge of the bar.
        // Level 90 is above the range of 60 and shows as a full bar.
        const auto upper = image.getPixelAt (m.getCentreX(), m.getY() + 20);
        const auto lower = image.getPixelAt (m.getCentreX(), m.getBottom() - 20);
        EXPECT_TRUE (near (upper, c.upperLit ? kCyan : kPanel)) << c.level << " " << upper.toString();
        EXPECT_TRUE (near (lower, c.lowerLit ? kCyan : kPanel)) << c.level << " " << lower.toString();
    }
}

TEST (EditorBackground, FlatWithoutNeonBackdropWithIt)
{
    // Spots clear of logo, text, controls and meter, under the glows of the
    // top right corner where the backdrop is brightest.
    const juce::Point<int> spots[] = { { 560, 6 }, { 500, 10 }, { 480, 25 }, { 420, 44 } };
    juce::Image flat, neon;
    {
        // Each picture has its own scope, so the variable is restored and the editor gone before
        // the next setting is made.
        NeonVariable unset (nullptr);
        Fixture f;
        flat = test::render (f.editor);
        EXPECT_TRUE (test::savePng (flat, "editor-flat.png"));
    }
    {
        NeonVariable empty ("");  // set, even to nothing, switches it on
        Fixture f;
        neon = test::render (f.editor);
        EXPECT_TRUE (test::savePng (neon, "editor-neon.png"));
        // Later paints copy the cached backdrop: the same picture again.
        const auto again = test::render (f.editor);
        for (const auto& s : spots)
            EXPECT_EQ (again.getPixelAt (s.x, s.y), neon.getPixelAt (s.x, s.y));
    }
    for (const auto& s : spots)
    {
        EXPECT_EQ (flat.getPixelAt (s.x, s.y), kBg) << s.toString();
        EXPECT_FALSE (near (neon.getPixelAt (s.x, s.y), kBg, 6)) << s.toString();
    }
    // One more spot away from the glows, below the controls and close to the bottom edge of the
    // 220 px high editor.
    EXPECT_EQ (flat.getPixelAt (300, 212), kBg);
}

TEST (EditorLogo, DrawnAtItsPlaceInTheLeftColumn)
{
    NeonVariable unset (nullptr);
    Fixture f;
    const auto image = test::render (f.editor);

    int size = 0;
    const auto* data = BinaryData::getNamedResource ("logo_png", size);
    ASSERT_NE (data, nullptr);
    const auto logo = juce::ImageCache::getFromMemory (data, size);
    ASSERT_EQ (logo.getWidth(), 360);
    ASSERT_EQ (logo.getHeight(), 360);
    EXPECT_TRUE (logo.hasAlphaChannel());

    // The logo alone, 166 x 166 at (12, 27), on the background.
    juce::Image expected (juce::Image::ARGB, image.getWidth(), image.getHeight(), true);
    {
        juce::Graphics g (expected);
        g.fillAll (kBg);
        // Scaling comes before the translation, so the offset (12, 27) stays in editor pixels and
        // the 360 px image ends at x = 178.
        g.drawImageTransformed (logo, juce::AffineTransform::scale (166.0f / 360.0f).translated (12.0f, 27.0f));
    }
    int mismatches = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < 186; ++x)
            mismatches += near (image.getPixelAt (x, y), expected.getPixelAt (x, y)) ? 0 : 1;
    EXPECT_EQ (mismatches, 0);
    // (95, 110) is the logo's centre, 12 + 83 and 27 + 83. Without this check, two blank pictures
    // would also match.
    EXPECT_FALSE (near (image.getPixelAt (95, 110), kBg));  // something is drawn there
}

TEST (EditorHeader, LatencyLine)
{
    struct Case { int samples; double rate; const char* text; };
    // The time is samples * 1000 / rate: 64 / 48 gives 1.3 ms with one decimal, while 10 and 20 ms
    // show none. Negative latency reads as zero, and a rate of 0 must give 0.0 instead of a
    // division by zero.
    const Case cases[] = {
        { 0, 48000.0, "ZERO LATENCY" },
        { -3, 48000.0, "ZERO LATENCY" },
        { 64, 48000.0, "LATENCY 1.3 ms" },
        { 960, 48000.0, "LATENCY 20 ms" },
        { 480, 48000.0, "LATENCY 10 ms" },
        { 5, 0.0, "LATENCY 0.0 ms" },  // not prepared yet
    };
    for (const auto& c : cases)
        EXPECT_EQ (latencyText (c.samples, c.rate), c.text) << c.samples;
}

TEST (EditorHeader, PaintShowsTheProcessorsCurrentLatency)
{
    NeonVariable unset (nullptr);
    Fixture f;
    f.p.setRateAndBufferSizeDetails (48000.0, 256);
    // The strip lies right of the logo column and above the cells, which start at y = 48. Level
    // and status do not change between the two pictures, so a difference comes from the latency.
    const auto header = [&] { return test::render (f.editor).getClippedImage ({ 190, 0, 380, 44 }); };
    const auto zero = header();
    f.p.setLatencySamples (64);
    f.editor.timerCallback();
    const auto some = header();
    int differing = 0;
    for (int y = 0; y < zero.getHeight(); ++y)
        for (int x = 0; x < zero.getWidth(); ++x)
            differing += zero.getPixelAt (x, y) == some.getPixelAt (x, y) ? 0 : 1;
    // Only a change is required here; the wording itself is checked through latencyText in the
    // test above.
    EXPECT_GT (differing, 0);
}

}  // namespace
}  // namespace tq
