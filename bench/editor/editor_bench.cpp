// Cost of the editor's painting: one 33 ms timer tick with the repaint of its
// meter region, against a paint of the whole editor; and the neon backdrop's
// first paint (rendering it) against later paints (copying its cache).
#include "editor/editor.h"
#include "tests/editor/test_processor.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <memory>

namespace {

using tq::Editor;

std::unique_ptr<Editor> sendLikeEditor (tq::test::TestProcessor& p, bool neon, float& level)
{
    auto e = std::make_unique<Editor> (p, p.parameters, juce::StringArray { "dest", "on", "gain" }, "Send", "Level",
                                       [&level] { return level; }, 60.0f, [] { return juce::String ("Bridge 3\nOK"); });
    e->comboWidening.push_back ({ "dest", 20 });
    e->resized();
    if (neon)
        e->setNeonBackdrop();
    return e;
}

// What the window does for an invalidated area: paint the editor and the
// children that touch it, clipped to the area.
void paintArea (Editor& e, juce::Image& target, juce::Rectangle<int> area)
{
    juce::Graphics g (target);
    g.setOrigin (-area.getPosition());
    g.reduceClipRegion (area);
    e.paintEntireComponent (g, false);
}

void tick (benchmark::State& state)
{
    tq::test::TestProcessor p;
    float level = 40.0f;
    auto e = sendLikeEditor (p, state.range (0) != 0, level);
    juce::Image whole (juce::Image::ARGB, e->getWidth(), e->getHeight(), true);
    paintArea (*e, whole, e->getLocalBounds());  // the backdrop cache exists from here on
    const auto region = e->getMeterRegion();
    juce::Image target (juce::Image::ARGB, region.getWidth(), region.getHeight(), true);
    for (auto _ : state)
    {
        level = level > 30.0f ? 20.0f : 50.0f;
        e->timerCallback();
        paintArea (*e, target, region);
    }
}

void fullPaint (benchmark::State& state)
{
    tq::test::TestProcessor p;
    float level = 40.0f;
    auto e = sendLikeEditor (p, state.range (0) != 0, level);
    juce::Image target (juce::Image::ARGB, e->getWidth(), e->getHeight(), true);
    paintArea (*e, target, e->getLocalBounds());
    for (auto _ : state)
        paintArea (*e, target, e->getLocalBounds());
}

void firstNeonPaint (benchmark::State& state)
{
    tq::test::TestProcessor p;
    float level = 40.0f;
    auto e = sendLikeEditor (p, true, level);
    juce::Image target (juce::Image::ARGB, e->getWidth(), e->getHeight(), true);
    for (auto _ : state)
    {
        e->setNeonBackdrop();  // drops the cache: the next paint renders the backdrop
        paintArea (*e, target, e->getLocalBounds());
    }
}

}  // namespace

BENCHMARK (tick)->ArgName ("neon")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (fullPaint)->ArgName ("neon")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (firstNeonPaint)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
