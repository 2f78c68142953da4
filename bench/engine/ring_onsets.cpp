// tq-ring-onsets RING...: watches call rings (read only) and prints one line
// "<ring> <wall-clock ms>" for every onset written into them, until SIGTERM or
// SIGINT. An onset is the first frame whose left channel passes 0.1 after
// 100 ms below 0.01, the rule tq-host's --onsets uses, so the lines pair with
// its own. A ring that does not exist yet is waited for.
//
// The time is the writer's own stamp of the block that carried the onset (the
// ring's anchor) when the watcher sees that block while it is still the
// latest, else the time the watcher saw it; it polls every millisecond.
//
// Once a second it also prints "<ring> gap <ms> <wall-clock ms>": the longest
// time between two blocks written in the second before, as the watcher saw the writer's stamps. The
// ring reader holds that much in hand as jitter.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "call/clock.h"
#include "call/shared.h"

namespace {

using namespace tq::call;

volatile std::sig_atomic_t stopping = 0;

double wallMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Watched {
    std::string name;
    const Shared* ring = nullptr;
    uint64_t scanned = 0;
    uint64_t quiet = 0;
    bool armed = true;
    double lastAnchor = 0, longestGap = 0;

    bool map() {
        const int fd = shm_open(name.c_str(), O_RDONLY, 0);
        if (fd < 0) return false;
        void* p = mmap(nullptr, kSharedSize, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (p == MAP_FAILED) return false;
        ring = static_cast<const Shared*>(p);
        scanned = ring->written.load();
        return true;
    }

    void poll() {
        if (!ring && !map()) return;
        const uint64_t w = ring->written.load(std::memory_order_acquire);
        if (w < scanned || w - scanned > kFrames / 2) scanned = w;  // a new stream, or fell far behind
        const double anchor = ring->anchorTime.load();
        if (anchor != lastAnchor) {
            if (lastAnchor > 0) longestGap = std::max(longestGap, anchor - lastAnchor);
            lastAnchor = anchor;
        }
        const double rate = ring->sampleRate.load() > 0 ? ring->sampleRate.load() : 48000.0;
        const auto quietFrames = static_cast<uint64_t>(0.1 * rate);
        for (; scanned < w; ++scanned) {
            const float x = std::fabs(ring->frames[2 * (scanned & kSlotMask)]);
            if (x > 0.1f && armed) {
                armed = false;
                const uint64_t anchorFrame = ring->anchorFrame.load();
                const double anchorTime = ring->anchorTime.load();
                double at = wallMs();
                if (anchorFrame <= scanned) at -= (monotonicSeconds() - anchorTime) * 1e3;
                std::printf("%s %.3f\n", name.c_str(), at);
                std::fflush(stdout);
            }
            quiet = x < 0.01f ? quiet + 1 : 0;
            if (quiet >= quietFrames) armed = true;
        }
    }

    void reportGap() {
        if (longestGap > 0) std::printf("%s gap %.3f %.3f\n", name.c_str(), longestGap * 1e3, wallMs());
        std::fflush(stdout);
        longestGap = 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tq-ring-onsets RING...\n");
        return 2;
    }
    std::signal(SIGTERM, [](int) { stopping = 1; });
    std::signal(SIGINT, [](int) { stopping = 1; });
    std::vector<Watched> rings;
    for (int i = 1; i < argc; ++i) rings.push_back(Watched{argv[i]});
    const timespec tick{0, 1000000};
    double second = monotonicSeconds() + 1;
    while (!stopping) {
        for (Watched& r : rings) r.poll();
        if (monotonicSeconds() >= second) {
            second += 1;
            for (Watched& r : rings) r.reportGap();
        }
        nanosleep(&tick, nullptr);
    }
    return 0;
}
