// Runs a prepared plug-in in real time: an audio thread calls it once per
// block period on a monotonic schedule while the calling (message) thread keeps
// the JUCE message loop running. The output is collected in memory allocated
// up front and returned when the run ends.
#pragma once

#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "tools/tq_host/signal.h"

namespace tq::host {

struct RunResult {
    std::vector<float> left, right;
    long long late = 0;  // blocks that started after their slot had passed
    // When each block was processed, on the monotonic clock in seconds, and
    // the wall clock minus the monotonic one at the start of the run.
    std::vector<double> blockTimes;
    double wallOffset = 0;
};

// Message thread. The plug-in must already be prepared at `rate`/`block`.
RunResult runRealtime(juce::AudioPluginInstance& plugin, const Signal& input, double rate, int block,
                      double seconds);

}  // namespace tq::host
