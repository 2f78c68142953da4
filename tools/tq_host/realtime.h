// Runs a prepared plug-in in real time: an audio thread (real-time scheduled
// where the system allows, as a DAW's) calls it once per block period on a
// monotonic schedule while the calling (message) thread keeps
// the JUCE message loop running. The output is collected in memory allocated
// up front and returned when the run ends.
#pragma once

#include <string>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "tools/tq_host/signal.h"

namespace tq::host {

struct RunResult {
    std::vector<float> left, right;
    long long late = 0;  // blocks that started after their slot had passed
    bool realtime = false;         // the audio thread ran SCHED_FIFO
    std::string realtimeRefused;   // why not
    // When each block was processed, on the monotonic clock in seconds, and
    // the wall clock minus the monotonic one at the start of the run.
    std::vector<double> blockTimes;
    double wallOffset = 0;
};

// From now on SIGINT and SIGTERM end a run early, keeping what it recorded, as
// a DAW stops a recording.
void stopOnSignals();

// Message thread. The plug-in must already be prepared at `rate`/`block`.
// Prints "tq-host: running from <s> s" with the monotonic time of the first
// frame, so that other programs can place their events in the recording.
RunResult runRealtime(juce::AudioPluginInstance& plugin, const Signal& input, double rate, int block,
                      double seconds);

}  // namespace tq::host
