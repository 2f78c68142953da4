// Onsets for latency measurements: where a click or a tone starts after a
// silence, in the host's input and in the plug-in's output, stamped with the
// time the block that carried it was processed plus its place in the block.
// Times are on the wall clock (ms since 1970), the one clock a web page can
// also read, taken from the monotonic clock the run is paced by.
#pragma once

#include <string>
#include <vector>

#include "tools/tq_host/realtime.h"

namespace tq::host {

// Frames where |x| exceeds kLoud for the first time since kQuietSeconds below kQuiet.
std::vector<long long> onsetFrames(const std::vector<float>& samples, double rate);
constexpr float kLoud = 0.1f, kQuiet = 0.01f;
constexpr double kQuietSeconds = 0.1;

// Writes "in <ms>" and "out <ms>" lines in time order; false when the file cannot be written.
bool writeOnsets(const std::string& path, const std::vector<float>& input, const RunResult& run, double rate,
                 int block);

}  // namespace tq::host
