// The host's input: a WAV file (looped), a sine at -12 dBFS on both channels,
// or silence. Filling is allocation-free; loading is not.
#pragma once

#include <string>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "tools/common/wav.h"

namespace tq::host {

class Signal {
public:
    // False with a reason when the file cannot be read. Empty path and tone 0: silence.
    bool load(const std::string& wavPath, double toneHz, double rate, std::string& error);
    // Writes frames [start, start + n) of the input into channels 0 and 1 of
    // `buffer` (channel 0 alone for a mono buffer); other channels are cleared.
    void fill(juce::AudioBuffer<float>& buffer, long long start, int n) const;
    // The first `frames` frames of channel 0, as fill gives them.
    std::vector<float> samples(size_t frames) const;

private:
    tools::WavData wav;
    double tone = 0, rate = 48000;
};

}  // namespace tq::host
