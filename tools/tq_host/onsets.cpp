/*
 * Finds where sound starts in the input and output of a finished run, maps those frame numbers to
 * times through the recorded block times, and writes both sets as one sorted list, from which
 * latency can be read.
 */
#include "tools/tq_host/onsets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace tq::host {

std::vector<long long> onsetFrames(const std::vector<float>& samples, double rate) {
    const auto quietFrames = static_cast<long long>(kQuietSeconds * rate);
    std::vector<long long> onsets;
    long long quiet = 0;
    bool armed = true;  // the start of a run counts as after silence; a rise through kQuiet..kLoud keeps it armed
    for (size_t i = 0; i < samples.size(); ++i) {
        const float x = std::abs(samples[i]);
        if (x > kLoud && armed) {
            onsets.push_back(static_cast<long long>(i));
            armed = false;
        }
        // One louder sample restarts the count, so a tone's zero crossings do not re-arm it. At
        // 48000 Hz it takes 4800 quiet frames in a row.
        quiet = x < kQuiet ? quiet + 1 : 0;
        if (quiet >= quietFrames) armed = true;
    }
    return onsets;
}

bool writeOnsets(const std::string& path, const std::vector<float>& input, const RunResult& run, double rate,
                 int block) {
    std::vector<std::pair<double, const char*>> lines;
    const auto stamp = [&](long long frame) {
        // With 512-frame blocks at 48000 Hz, frame 1000 is 488 frames into block 1, so 10.17 ms
        // after that block's time.
        const auto b = static_cast<size_t>(frame / block);
        const double inBlock = static_cast<double>(frame % block) / rate;
        return (run.blockTimes[std::min(b, run.blockTimes.size() - 1)] + inBlock + run.wallOffset) * 1000.0;
    };
    // Must come before stamp() runs: size() - 1 would wrap on an empty list.
    if (run.blockTimes.empty()) return false;
    for (long long f : onsetFrames(input, rate)) lines.emplace_back(stamp(f), "in");
    for (long long f : onsetFrames(run.left, rate)) lines.emplace_back(stamp(f), "out");
    std::sort(lines.begin(), lines.end());
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    for (const auto& [ms, what] : lines) std::fprintf(file, "%s %.3f\n", what, ms);
    return std::fclose(file) == 0;
}

}  // namespace tq::host
