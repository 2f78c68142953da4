/*
 * Converts between the normalised 0..1 values a plug-in takes and the raw values given on the
 * command line, using the text the plug-in shows for a value. Parameters whose texts are numbers
 * use that number as raw; the others use the index of the entry. normalisedFor() and rawOf() are
 * the two directions and must choose between these cases alike.
 */
#include "tools/tq_host/params.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace tq::host {
namespace {

// Takes the number at the front and ignores the rest: "-6.0 dB" gives -6, "Off" fails.
bool leadingNumber(const juce::String& text, double& out) {
    const std::string s = text.trim().toStdString();
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end != s.c_str() && std::isfinite(out);
}

// What JUCE's VST3 wrapper makes of a parameter identifier.
juce::String vst3Id(const juce::String& id) {
    return juce::String(static_cast<juce::uint32>(id.hashCode()) & 0x7fffffffu);
}

// A discrete parameter's number of values (index i sits at i / (n - 1)), or 0.
int choiceCount(juce::AudioProcessorParameter& p) {
    const int n = p.getNumSteps();
    return p.isDiscrete() && n >= 2 && n <= 4096 ? n : 0;
}

// A choice's entries as the normalised ranges that show each text, in order.
// Formats disagree on step counts, so the texts are the one common ground.
std::vector<std::pair<float, float>> entries(juce::AudioProcessorParameter& p) {
    // Two entries that switch at 0.5 give the runs 0..0.4995 and 0.5..1. The first step opens a
    // run, so the result is not empty, which callers rely on.
    constexpr int kScan = 2048;
    std::vector<std::pair<float, float>> runs;
    juce::String last;
    for (int i = 0; i <= kScan; ++i) {
        const float v = static_cast<float>(i) / kScan;
        const auto text = p.getText(v, 256);
        if (runs.empty() || text != last) runs.emplace_back(v, v);
        runs.back().second = v;
        last = text;
    }
    return runs;
}

}  // namespace

juce::String identifierOf(juce::AudioProcessorParameter& parameter) {
    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(&parameter))
        return hosted->getParameterID();
    return juce::String(parameter.getParameterIndex());
}

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& plugin, const juce::String& id) {
    for (auto* p : plugin.getParameters()) {
        // An LV2 identifier is a URI, so its last part after ':' or '#' is enough.
        const auto shown = identifierOf(*p);
        if (shown == id || shown == vst3Id(id) || shown.endsWith(":" + id) || shown.endsWith("#" + id)) return p;
    }
    return nullptr;
}

bool showsNumbers(juce::AudioProcessorParameter& p) {
    double v = 0;
    return leadingNumber(p.getText(0.0f, 64), v) && leadingNumber(p.getText(1.0f, 64), v);
}

float normalisedFor(juce::AudioProcessorParameter& p, double raw) {
    if (!showsNumbers(p)) {
        // raw is an index here: with 5 values, 2 gives 2 / 4 = 0.5, and 9 is clamped to 1.
        if (const int n = choiceCount(p); n > 0)
            return static_cast<float>(juce::jlimit(0.0, 1.0, std::round(raw) / (n - 1)));
        const auto runs = entries(p);
        const auto& run = runs[static_cast<size_t>(juce::jlimit(0.0, runs.size() - 1.0, std::round(raw)))];
        return 0.5f * (run.first + run.second);
    }
    // Bisection, which needs the shown number to rise with the value. hi closes in on the lowest
    // value that shows raw or more; a raw above the range leaves it at 1.
    float lo = 0.0f, hi = 1.0f;
    for (int i = 0; i < 40; ++i) {
        const float mid = 0.5f * (lo + hi);
        double shown = 0;
        leadingNumber(p.getText(mid, 64), shown);
        (shown < raw ? lo : hi) = mid;
    }
    return hi;
}

double rawOf(juce::AudioProcessorParameter& p) {
    const float v = p.getValue();
    double shown = 0;
    if (showsNumbers(p) && leadingNumber(p.getText(v, 64), shown)) return shown;
    if (const int n = choiceCount(p); n > 0) return std::round(v * (n - 1));
    const auto runs = entries(p);
    // A value between two runs falls to the later one.
    for (size_t i = 0; i < runs.size(); ++i)
        if (v <= runs[i].second) return static_cast<double>(i);
    return static_cast<double>(runs.size() - 1);
}

}  // namespace tq::host

namespace tq::host {

// Numbers get five evenly spaced values; a choice gets the middle of each entry, away from the
// edges where the text changes.
std::vector<float> sampleValues(juce::AudioProcessorParameter& p) {
    if (showsNumbers(p)) return {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    std::vector<float> values;
    for (const auto& run : entries(p)) values.push_back(0.5f * (run.first + run.second));
    return values;
}

}  // namespace tq::host
