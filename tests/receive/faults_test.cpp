// The plug-ins in running hosts survive what can happen to their links during a
// live recording, and come back by themselves without a restart of the host:
// a guest ring removed from /dev/shm and made anew by the next writer; the JACK
// server killed and started again; tq-bridge restarted; the bridge device
// replaced by one with another channel set. Each host records for the whole
// run; windows of its recording are measured after each event.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/receive/processes.h"
#include "tools/common/wav.h"

namespace {

using namespace tq::test;
using Clock = std::chrono::steady_clock;

const std::string kHost = TQ_HOST, kBridge = TQ_BRIDGE, kRing = TQ_RING;
const std::string kSendVst3 = TQ_SEND_VST3, kReceiveVst3 = TQ_RECEIVE_VST3;

// The left channel over [from, to) seconds of a recording: the part that sounds
// and the pitch from the median period between rising zero crossings (robust to
// a dropout on a loaded machine).
struct Window {
    double sounding = 0, hz = 0;
};

Window measureWindow(const tq::tools::WavData& wav, double from, double to) {
    Window w;
    const size_t a = static_cast<size_t>(from * wav.rate);
    const size_t b = std::min(wav.left.size(), static_cast<size_t>(to * wav.rate));
    if (a + 2 >= b) return w;
    size_t sounding = 0;
    std::vector<double> periods;
    double last = -1;
    for (size_t i = a; i < b; ++i) {
        sounding += std::abs(wav.left[i]) > 1e-4f;
        if (i > a && wav.left[i - 1] < 0 && wav.left[i] >= 0) {
            const double at = static_cast<double>(i) - wav.left[i] / (wav.left[i] - wav.left[i - 1]);
            if (last >= 0) periods.push_back(at - last);
            last = at;
        }
    }
    w.sounding = static_cast<double>(sounding) / static_cast<double>(b - a);
    if (!periods.empty()) {
        std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
        w.hz = wav.rate / periods[periods.size() / 2];
    }
    return w;
}

std::string describe(const Window& w) {
    return "sounding " + std::to_string(w.sounding) + ", " + std::to_string(w.hz) + " Hz";
}

// Seconds since `start`, for placing events in a host's recording.
double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void sleepUntil(Clock::time_point start, double seconds) {
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

// Removing a product ring's name is only done inside tests/support/isolated,
// whose /dev/shm is the test's own.
bool isolated() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && std::string(runtime) == "/dev/shm/run";
}

// TQ Receive on guest 1 in a running host. The guest's ring is removed while
// host and writer have it mapped, and the next writer (TQ Call started again)
// makes it anew: the plug-in follows the name and plays the new writer.
TEST(Faults, AGuestRingMadeAnewIsFollowedByTheRunningPlugin) {
    if (!isolated()) GTEST_SKIP() << "removes /tqcall.in1: run through tests/support/isolated";
    const std::string dir = scratchDirectory(), log = dir + "/log.txt", out = dir + "/received.wav";
    const int first = spawn({kRing, "write", "--guest", "1", "--tone", "440", "--seconds", "60"}, log);
    ASSERT_GT(first, 0);
    const auto start = Clock::now();
    const int receiver = spawn({kHost, kReceiveVst3, "--param", "src=16", "--seconds", "13", "--out", out}, log);
    ASSERT_GT(receiver, 0);

    sleepUntil(start, 5);
    ASSERT_EQ(shm_unlink("/tqcall.in1"), 0) << "no guest ring 1: " << tailOf(log);
    const double removedAt = since(start);
    EXPECT_EQ(stop(first), 0);
    const int second = spawn({kRing, "write", "--guest", "1", "--tone", "660", "--seconds", "60"}, log);
    EXPECT_EQ(finish(receiver, 60), 0) << tailOf(log);
    EXPECT_EQ(stop(second), 0);

    tq::tools::WavData wav;
    std::string error;
    ASSERT_TRUE(tq::tools::readWav(out, wav, error)) << error << tailOf(log);
    const Window before = measureWindow(wav, 1.5, removedAt - 1.5);
    EXPECT_GT(before.sounding, 0.8) << describe(before);
    EXPECT_NEAR(before.hz, 440, 5) << describe(before);
    // The link rechecks every 500 ms; the host started up to a second after `start`.
    const Window after = measureWindow(wav, removedAt + 2.5, 13);
    EXPECT_GT(after.sounding, 0.8) << describe(after) << tailOf(log);
    EXPECT_NEAR(after.hz, 660, 5) << describe(after);
}

// Polls (up to 10 s) until jack_lsp lists a port containing `text`.
bool portAppears(const std::string& text) {
    for (int i = 0; i < 100; ++i) {
        if (output("jack_lsp 2>/dev/null").find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// TQ Send writing bridge channel 2 in one host, TQ Receive reading it in
// another, both running throughout while the server and the bridge go away
// and come back, and while channel 2's device is replaced by a bridge of
// another channel set and then returns in a third, where the user renames it.
TEST(Faults, BridgeAudioReturnsAfterServerAndBridgeRestarts) {
    const std::string dir = scratchDirectory(), log = dir + "/log.txt", out = dir + "/received.wav";
    const std::string server = "tqfaults" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    const std::vector<std::string> jackd = {"jackd", "-n", server, "-d", "dummy", "-r", "48000", "-p", "256"};
    int jack = spawn(jackd, dir + "/jackd.txt");
    ASSERT_EQ(run({"jack_wait", "-w", "-t", "10"}, log, 20), 0) << "jackd did not come up";
    auto bridgeOn = [&](const std::string& channels, const std::string& port) {
        const int pid = spawn({kBridge, "--channels", channels}, log);
        EXPECT_TRUE(portAppears(port)) << port << " did not appear" << tailOf(log);
        return pid;
    };
    int bridge = bridgeOn("2", "TQBridge_2:out_1");

    const int sender = spawn({kHost, kSendVst3, "--param", "dest=2", "--tone", "440", "--seconds", "36"}, log);
    const auto start = Clock::now();
    const int receiver = spawn({kHost, kReceiveVst3, "--param", "src=1", "--seconds", "34", "--out", out}, log);
    ASSERT_GT(sender, 0);
    ASSERT_GT(receiver, 0);

    sleepUntil(start, 6);
    kill(jack, SIGKILL);
    EXPECT_EQ(finish(jack, 10), -1);
    EXPECT_GE(finish(bridge, 10), 0) << "tq-bridge did not leave with its server";
    jack = spawn(jackd, dir + "/jackd.txt");
    EXPECT_EQ(run({"jack_wait", "-w", "-t", "10"}, log, 20), 0) << "jackd did not come back";
    bridge = bridgeOn("2", "TQBridge_2:out_1");
    const double serverBack = since(start);

    sleepUntil(start, 14);
    EXPECT_EQ(stop(bridge), 0);
    bridge = bridgeOn("2", "TQBridge_2:out_1");
    const double bridgeBack = since(start);

    sleepUntil(start, 20);
    EXPECT_EQ(stop(bridge), 0);
    bridge = bridgeOn("3", "TQBridge_3:out_1");
    const double replaced = since(start);

    sleepUntil(start, 25);
    EXPECT_EQ(stop(bridge), 0);
    bridge = bridgeOn("2,5", "TQBridge_2:out_1");
    const double returned = since(start);
    // Renamed by the user while the links run: the name is only a label to them.
    EXPECT_EQ(run({kBridge, "rename", "2", "OBS"}, log, 20), 0);

    EXPECT_EQ(finish(receiver, 60), 0) << tailOf(log);
    EXPECT_EQ(finish(sender, 60), 0) << tailOf(log);
    EXPECT_EQ(stop(bridge), 0);
    stop(jack);
    unsetenv("JACK_DEFAULT_SERVER");

    tq::tools::WavData wav;
    std::string error;
    ASSERT_TRUE(tq::tools::readWav(out, wav, error)) << error << tailOf(log);
    // The recording starts up to a second after `start`: each window begins
    // late enough for the links to reopen (500 ms ticks, JACK reconnects at
    // most once a second) and ends before the next event.
    struct Expect {
        const char* what;
        double from, to;
        bool sounds;
    };
    for (const Expect& e : {Expect{"before any fault", 2, 5, true}, Expect{"after the server restart", serverBack + 3, 13, true},
                            Expect{"after the bridge restart", bridgeBack + 3, 19, true},
                            Expect{"channel 2 gone", replaced + 2, 24, false},
                            Expect{"channel 2 back in another set", returned + 3, 34, true}}) {
        const Window w = measureWindow(wav, e.from, e.to);
        std::printf("measured: %s, %.1f to %.1f s: %s\n", e.what, e.from, e.to, describe(w).c_str());
        SCOPED_TRACE(std::string(e.what) + ": " + std::to_string(e.from) + " to " + std::to_string(e.to) + " s, " + describe(w));
        if (e.sounds) {
            EXPECT_GT(w.sounding, 0.8);
            EXPECT_NEAR(w.hz, 440, 5);
        } else {
            EXPECT_LT(w.sounding, 0.05);
        }
    }
}

}  // namespace
