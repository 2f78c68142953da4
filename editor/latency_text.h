// The header's latency line, from the processor's latency and sample rate.
#pragma once

#include <juce_core/juce_core.h>

namespace tq {

// "ZERO LATENCY" below one sample; otherwise "LATENCY <ms> ms", with one
// decimal below 10 ms and whole milliseconds above. An unknown rate (0 or
// less) counts as 0 ms. Any thread; allocates (not for audio threads).
juce::String latencyText (int samples, double sampleRate);

}  // namespace tq
