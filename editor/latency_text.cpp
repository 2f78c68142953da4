/*
 * Turns a sample count into the header's latency text; 64 samples at 48000 Hz read "LATENCY 1.3
 * ms".
 */
#include "editor/latency_text.h"

namespace tq {

juce::String latencyText (int samples, double sampleRate)
{
    if (samples < 1)
        return "ZERO LATENCY";
    const auto ms = sampleRate > 0.0 ? samples * 1000.0 / sampleRate : 0.0;
    return "LATENCY " + (ms < 10.0 ? juce::String (ms, 1) : juce::String (juce::roundToInt (ms))) + " ms";
}

}  // namespace tq
