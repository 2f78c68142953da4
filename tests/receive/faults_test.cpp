// The plug-ins in running hosts survive what can happen to their links during a
// live recording, and come back by themselves without a restart of the host:
// a guest ring removed from /dev/shm and made anew by the next writer; the JACK
// server killed and started again; tq-bridge restarted; the bridge device
// replaced by one with another channel set. Each host records for the whole
// run; each event is placed in its recording when it happens, and after it
// the sound must come back and play on.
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
#include <tuple>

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

// A host's recording time, from the monotonic time of its first frame that
// tq-host prints when its run starts: events are placed in the recording
// whenever they happen, however slowly the machine starts processes.
class RecordingClock {
public:
    // Waits (up to a minute) for the host writing to `log` to start its run.
    explicit RecordingClock(const std::string& log) {
        const std::string mark = "tq-host: running from ";
        for (int i = 0; i < 600 && first < 0; ++i) {
            const std::string text = output("cat '" + log + "'");
            const size_t at = text.find(mark);
            if (at != std::string::npos) first = std::atof(text.c_str() + at + mark.size());
            else std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    bool running() const { return first >= 0; }
    double now() const { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count() - first; }
    void sleepUntil(double seconds) const {
        const double wait = seconds - now();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }

private:
    double first = -1;
};

// After an event at `from`, the sound must come back before `to` and then
// play on: judged from its return (links reopen on their own ticks, later on
// a loaded machine) to `to`, with at least kJudged seconds to judge.
constexpr double kJudged = 2;

struct Return {
    double at = -1;  // seconds into the recording; -1: never
    Window after;
};

Return soundReturns(const tq::tools::WavData& wav, double from, double to) {
    Return r;
    const size_t end = std::min(wav.left.size(), static_cast<size_t>(to * wav.rate));
    for (size_t i = static_cast<size_t>(from * wav.rate); i < end; ++i)
        if (std::abs(wav.left[i]) > 1e-4f) {
            r.at = static_cast<double>(i) / wav.rate;
            break;
        }
    if (r.at >= 0) r.after = measureWindow(wav, r.at, to);
    return r;
}

std::string describe(const Return& r) {
    return r.at < 0 ? "never sounded" : "sounded from " + std::to_string(r.at) + " s, then " + describe(r.after);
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
    const std::string dir = scratchDirectory(), log = dir + "/log.txt", hostLog = dir + "/receiver.txt";
    const std::string out = dir + "/received.wav";
    const int first = spawn({kRing, "write", "--guest", "1", "--tone", "440", "--seconds", "300"}, log);
    ASSERT_GT(first, 0);
    const int receiver = spawn({kHost, kReceiveVst3, "--param", "src=16", "--seconds", "300", "--out", out}, hostLog);
    ASSERT_GT(receiver, 0);
    const RecordingClock clock(hostLog);
    ASSERT_TRUE(clock.running()) << tailOf(hostLog);

    clock.sleepUntil(5);
    ASSERT_EQ(shm_unlink("/tqcall.in1"), 0) << "no guest ring 1: " << tailOf(log);
    const double removedAt = clock.now();
    EXPECT_EQ(stop(first), 0);
    // A ring plays as silence at most half a second after its writer's last block.
    const double firstGone = clock.now() + 0.5;
    const int second = spawn({kRing, "write", "--guest", "1", "--tone", "660", "--seconds", "300"}, log);
    clock.sleepUntil(firstGone + 8);
    EXPECT_EQ(stop(receiver), 0) << tailOf(hostLog);
    EXPECT_EQ(stop(second), 0);

    tq::tools::WavData wav;
    std::string error;
    ASSERT_TRUE(tq::tools::readWav(out, wav, error)) << error << tailOf(hostLog);
    const double end = static_cast<double>(wav.left.size()) / wav.rate;
    for (const auto& [what, from, to, hz] : {std::tuple{"before the removal", 0.0, removedAt, 440.0},
                                             std::tuple{"the ring made anew", firstGone, end, 660.0}}) {
        const Return r = soundReturns(wav, from, to);
        std::printf("measured: %s, %.1f to %.1f s: %s\n", what, from, to, describe(r).c_str());
        SCOPED_TRACE(std::string(what) + ": " + describe(r));
        EXPECT_GE(to - r.at, kJudged) << tailOf(hostLog);
        EXPECT_GT(r.after.sounding, 0.8);
        EXPECT_NEAR(r.after.hz, hz, 5);
    }
}

// Polls (up to 30 s) until jack_lsp lists a port containing `text`.
bool portAppears(const std::string& text) {
    for (int i = 0; i < 300; ++i) {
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
    ASSERT_EQ(run({"jack_wait", "-w", "-t", "30"}, log, 60), 0) << "jackd did not come up";
    auto bridgeOn = [&](const std::string& channels, const std::string& port) {
        const int pid = spawn({kBridge, "--channels", channels}, log);
        EXPECT_TRUE(portAppears(port)) << port << " did not appear" << tailOf(log);
        return pid;
    };
    int bridge = bridgeOn("2", "TQBridge_2:out_1");

    const std::string hostLog = dir + "/receiver.txt";
    const int sender = spawn({kHost, kSendVst3, "--param", "dest=2", "--tone", "440", "--seconds", "300"}, log);
    const int receiver = spawn({kHost, kReceiveVst3, "--param", "src=1", "--seconds", "300", "--out", out}, hostLog);
    ASSERT_GT(sender, 0);
    ASSERT_GT(receiver, 0);
    const RecordingClock clock(hostLog);
    ASSERT_TRUE(clock.running()) << tailOf(hostLog);

    // Each event waits for the last one's sound to have had time to return and play on.
    constexpr double kPhase = 8;
    clock.sleepUntil(kPhase);
    const double killed = clock.now();
    kill(jack, SIGKILL);
    EXPECT_EQ(finish(jack, 10), -1);
    EXPECT_GE(finish(bridge, 10), 0) << "tq-bridge did not leave with its server";
    jack = spawn(jackd, dir + "/jackd.txt");
    EXPECT_EQ(run({"jack_wait", "-w", "-t", "30"}, log, 60), 0) << "jackd did not come back";
    bridge = bridgeOn("2", "TQBridge_2:out_1");
    const double serverBack = clock.now();

    clock.sleepUntil(serverBack + kPhase);
    const double bridgeStopped = clock.now();
    EXPECT_EQ(stop(bridge), 0);
    bridge = bridgeOn("2", "TQBridge_2:out_1");
    const double bridgeBack = clock.now();

    clock.sleepUntil(bridgeBack + kPhase);
    const double replacing = clock.now();
    EXPECT_EQ(stop(bridge), 0);
    const double gone = clock.now();
    bridge = bridgeOn("3", "TQBridge_3:out_1");

    clock.sleepUntil(gone + 5);
    const double returning = clock.now();
    EXPECT_EQ(stop(bridge), 0);
    bridge = bridgeOn("2,5", "TQBridge_2:out_1");
    const double returned = clock.now();
    // Renamed by the user while the links run: the name is only a label to them.
    EXPECT_EQ(run({kBridge, "rename", "2", "OBS"}, log, 20), 0);

    clock.sleepUntil(returned + kPhase);
    EXPECT_EQ(stop(receiver), 0) << tailOf(hostLog);
    EXPECT_EQ(stop(sender), 0) << tailOf(log);
    EXPECT_EQ(stop(bridge), 0);
    stop(jack);
    unsetenv("JACK_DEFAULT_SERVER");

    tq::tools::WavData wav;
    std::string error;
    ASSERT_TRUE(tq::tools::readWav(out, wav, error)) << error << tailOf(hostLog);
    const double end = static_cast<double>(wav.left.size()) / wav.rate;
    // Sound must come back once each fault is over, and play on until the next.
    struct Expect {
        const char* what;
        double from, to;
    };
    for (const Expect& e : {Expect{"before any fault", 0, killed}, Expect{"after the server restart", serverBack, bridgeStopped},
                            Expect{"after the bridge restart", bridgeBack, replacing},
                            Expect{"channel 2 back in another set", returned, end}}) {
        const Return r = soundReturns(wav, e.from, e.to);
        std::printf("measured: %s, %.1f to %.1f s: %s\n", e.what, e.from, e.to, describe(r).c_str());
        SCOPED_TRACE(std::string(e.what) + ": " + describe(r));
        EXPECT_GE(e.to - r.at, kJudged);
        EXPECT_GT(r.after.sounding, 0.8);
        EXPECT_NEAR(r.after.hz, 440, 5);
    }
    // With its device gone, the channel is silent (once what was on its way has played).
    const Window w = measureWindow(wav, gone + 1, returning);
    std::printf("measured: channel 2 gone, %.1f to %.1f s: %s\n", gone + 1, returning, describe(w).c_str());
    EXPECT_LT(w.sounding, 0.05) << describe(w);
}

}  // namespace
