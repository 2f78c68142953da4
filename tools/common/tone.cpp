#include "tools/common/tone.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tools/common/wav.h"

namespace tq::tools {

Tone measure(const std::string& wavPath, double fromSecond) {
    Tone tone;
    WavData wav;
    std::string error;
    if (!readWav(wavPath, wav, error) || wav.rate <= 0) return tone;
    const auto first = static_cast<size_t>(std::max(0.0, fromSecond) * wav.rate);
    if (first + 2 >= wav.left.size()) return tone;
    double sum = 0;
    size_t sounding = 0;  // a dropout on a loaded machine is silence: the level is the tone's while it sounds
    std::vector<double> periods;  // between rising zero crossings, in frames
    double lastCrossing = -1;
    for (size_t i = first; i < wav.left.size(); ++i) {
        const double x = wav.left[i];
        sum += x * x;
        sounding += x != 0;
        tone.peak = std::max(tone.peak, std::abs(x));
        const double before = i > first ? wav.left[i - 1] : 0;
        if (i > first && before < 0 && x >= 0) {
            const double at = static_cast<double>(i) - x / (x - before);
            if (lastCrossing >= 0) periods.push_back(at - lastCrossing);
            lastCrossing = at;
        }
    }
    const double frames = static_cast<double>(wav.left.size() - first);
    tone.read = true;
    tone.sounding = static_cast<double>(sounding) / frames;
    tone.rms = sounding > 0 ? std::sqrt(sum / static_cast<double>(sounding)) : 0.0;
    // The median period: a dropout on a loaded machine spoils one period, not the pitch.
    if (!periods.empty()) {
        std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
        tone.hz = wav.rate / periods[periods.size() / 2];
    }
    return tone;
}

}  // namespace tq::tools
