/*
 * Produces the host's input from an absolute frame number, so consecutive blocks join without a
 * seam and a given frame has the same value on every call. A loaded file takes precedence over the
 * tone, and with neither the cleared buffer stays silent.
 */
#include "tools/tq_host/signal.h"

#include <cmath>

namespace tq::host {

bool Signal::load(const std::string& wavPath, double toneHz, double hostRate, std::string& error) {
    tone = toneHz;
    rate = hostRate;
    return wavPath.empty() || tools::readWav(wavPath, wav, error);
}

void Signal::fill(juce::AudioBuffer<float>& buffer, long long start, int n) const {
    buffer.clear();
    const int channels = std::min(buffer.getNumChannels(), 2);
    const auto length = static_cast<long long>(wav.left.size());
    // -12 dB as a factor: 10^(-0.6), about 0.251.
    const float amplitude = std::pow(10.0f, -12.0f / 20.0f);
    for (int c = 0; c < channels; ++c) {
        float* out = buffer.getWritePointer(c);
        for (int i = 0; i < n; ++i) {
            // Counted from the start of the run; a 1000-frame file gives its sample 500 at frame
            // 2500.
            const long long frame = start + i;
            if (length > 0)
                out[i] = (c == 0 ? wav.left : wav.right)[static_cast<size_t>(frame % length)];
            else if (tone > 0)
                out[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * tone * static_cast<double>(frame) / rate));
        }
    }
}

std::vector<float> Signal::samples(size_t frames) const {
    juce::AudioBuffer<float> buffer(2, static_cast<int>(frames));
    fill(buffer, 0, static_cast<int>(frames));
    const float* channel = buffer.getReadPointer(0);
    return std::vector<float>(channel, channel + frames);
}

}  // namespace tq::host
