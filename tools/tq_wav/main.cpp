// tq-wav: the level and pitch of a test tone in WAV files, one line per file,
// for reports of what flowed through the system. Its output format is an
// interface: "<file>: level <rms> dBFS, peak <peak> dBFS, pitch <hz> Hz,
// sounding <percent> %", or "<file>: unreadable".
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/common/tone.h"

namespace {

double dB(double x) { return x > 0 ? 20 * std::log10(x) : -INFINITY; }

}  // namespace

int main(int argc, char** argv) {
    double from = 0;
    int files = 0, failed = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--from") == 0 && i + 1 < argc) {
            from = std::atof(argv[++i]);
            continue;
        }
        ++files;
        const tq::tools::Tone tone = tq::tools::measure(argv[i], from);
        if (!tone.read) {
            std::printf("%s: unreadable\n", argv[i]);
            ++failed;
            continue;
        }
        std::printf("%s: level %.1f dBFS, peak %.1f dBFS, pitch %.1f Hz, sounding %.0f %%\n", argv[i], dB(tone.rms),
                    dB(tone.peak), tone.hz, 100 * tone.sounding);
    }
    if (files == 0) {
        std::fprintf(stderr, "usage: tq-wav [--from SECONDS] FILE.wav...\n");
        return 2;
    }
    return failed == 0 ? 0 : 1;
}
