// tq-load: a studio's rack in one host process, in real time: sixteen TQ
// Receive instances, four on each of "Call 1" to "Call 4", and four TQ Send
// instances sending a 330 Hz tone to "Call", "Bridge 1", "Bridge 2" and the
// teleprompter. The guests are expected to be steady tones (the bundled
// page's demo guests: 440, 554.37, 659.25 and 783.99 Hz); the report gives,
// per TQ Receive, when its guest sounded and how many breaks were heard once
// it had settled, then the audio thread's load and the process's memory.
// Exit status: 0 when the rack ran, 1 when it could not, 2 bad arguments.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include <juce_events/juce_events.h>

#include "tools/tq_load/rack.h"

namespace {

constexpr const char* kUsage = "usage: tq-load RECEIVE_BUNDLE SEND_BUNDLE [--seconds S] [--settle S] [--block N]";
constexpr double kRate = 48000;
constexpr double kGuestHz[] = {440, 554.37, 659.25, 783.99};

bool number(const char* text, double low, double high, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && out >= low && out <= high;
}

bool existing(const std::string& path) {
    struct stat st {};
    return !path.empty() && path[0] == '/' && stat(path.c_str(), &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string receive, send;
    double seconds = 60, settle = 5, block = 512;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if ((arg == "--seconds" && hasValue && number(argv[++i], 1, 7200, seconds)) ||
            (arg == "--settle" && hasValue && number(argv[++i], 0, 600, settle)) ||
            (arg == "--block" && hasValue && number(argv[++i], 16, 8192, block)))
            continue;
        if (arg.rfind("--", 0) != 0 && receive.empty()) {
            receive = arg;
        } else if (arg.rfind("--", 0) != 0 && send.empty()) {
            send = arg;
        } else {
            std::fprintf(stderr, "tq-load: cannot use '%s' (%s)\n", arg.c_str(), kUsage);
            return 2;
        }
    }
    if (!existing(receive) || !existing(send) || settle >= seconds) {
        std::fprintf(stderr, "tq-load: two existing absolute bundle paths and a settle time shorter than the run (%s)\n",
                     kUsage);
        return 2;
    }

    std::vector<tq::load::Member> rack;
    for (int i = 0; i < 16; ++i) {
        const int guest = i % 4;
        rack.push_back({receive, {{"src", 16 + guest}}, "src", 0, kGuestHz[guest]});
    }
    for (double dest : {17, 1, 2, 0}) rack.push_back({send, {{"dest", dest}}, "dest", 330, 0});

    juce::ScopedJuceInitialiser_GUI juce;
    tq::load::RackResult result;
    std::string error;
    if (!tq::load::runRack(rack, kRate, static_cast<int>(block), seconds, settle, result, error)) {
        std::fprintf(stderr, "tq-load: %s\n", error.c_str());
        return 1;
    }

    std::printf("tq-load: 16 TQ Receive and 4 TQ Send, %d-frame blocks at %.0f Hz, %.0f s (settling %.0f s)\n",
                static_cast<int>(block), kRate, seconds, settle);
    for (size_t i = 0; i < rack.size(); ++i) {
        const auto& r = result.members[i];
        if (rack[i].expectHz > 0)
            std::printf("receive %2zu\t%s\tsounded %.1f s\tbreaks %lld\tpeak %.3f\n", i + 1, r.route.c_str(),
                        r.soundedAt, r.breaks, r.level);
        else
            std::printf("send %zu\t%s\n", i - 15, r.route.c_str());
    }
    std::printf("audio thread: %.1f %% of each block on average, %.1f %% at most, %lld blocks late, %.1f s of CPU\n",
                100 * result.meanLoad, 100 * result.maxLoad, result.late, result.cpuSeconds);
    if (!result.realtime)
        std::printf("audio thread: without real-time priority (%s)\n", result.realtimeRefused.c_str());
    std::printf("memory: %.1f MiB once settled, %.1f MiB at the end, %.1f MiB at most\n", result.rssSettled,
                result.rssEnd, result.rssMax);
    return 0;
}
