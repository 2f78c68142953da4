// Level and pitch of a test tone in a WAV file, for the tools' reports and the
// end-to-end tests. Not for audio threads.
#pragma once

#include <string>

namespace tq::tools {

// One channel (the left) over [fromSecond, end).
struct Tone {
    bool read = false;
    double rms = 0, peak = 0, hz = 0;  // rms over the frames that sound; hz from the median period
    double sounding = 0;                // the part of the frames that are not silence
};
Tone measure(const std::string& wavPath, double fromSecond);

}  // namespace tq::tools
