// The device layer and the bridge link on a real jackd with real tq-bridge
// devices: lookup and names, audio through a bridge, and reopening after the
// devices or the whole server went away.
#include <gtest/gtest.h>

#include <cmath>
#include <jack/jack.h>
#include <vector>

#include "bridge/bridge_link.h"
#include "bridge/bridge_names.h"
#include "call/clock.h"
#include "hal/hal.h"
#include "tests/hal/jack_processes.h"

namespace {

using tq::BridgeLink;
using tqtest::BridgeProcess;
using tqtest::eventually;
using tqtest::JackServer;

// Each test gets its own jackd. The server is a fixture member, so it outlives the bridge
// processes and links, which are locals of the test bodies.
class BridgeJackTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()) << "jackd did not come up"; }

    // Id 0 stands for "no such device". The lookup is made afresh on each call, which lets this
    // serve as a condition to poll.
    static bool present(const char* uid) { return tq::hal::current().deviceForUid(uid) != 0; }

    // Lets the links' own timers run (the message loop) until `done` or 15 s.
    template <typename F>
    static bool whileTimersRun(F&& done) {
        // The dispatch loop has to run here, since a plain sleep on this thread would keep the
        // timers from firing. `done` is asked before each 100 ms round and once more at the end,
        // so it must be repeatable.
        for (int i = 0; i < 150 && !done(); ++i) juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        return done();
    }

    JackServer server;
};

TEST_F(BridgeJackTest, DevicesAreFoundByIdentifierWithTheirNames) {
    BridgeProcess bridge({"--channels", "3,4", "--name", "4=OBS"});
    ASSERT_TRUE(eventually([] { return present("TQBridge_3") && present("TQBridge_4"); }));
    tq::hal::System& hal = tq::hal::current();
    const auto three = hal.deviceForUid("TQBridge_3");
    std::string text;
    // tq-bridge names a channel just after its ports appear.
    EXPECT_TRUE(eventually([&] { return hal.name(three, text) && text == "TQ Bridge 3"; })) << text;
    EXPECT_TRUE(eventually([&] { return hal.name(hal.deviceForUid("TQBridge_4"), text) && text == "OBS"; })) << text;
    ASSERT_TRUE(hal.uid(three, text));
    EXPECT_EQ(text, "TQBridge_3");
    double rate = 0;
    ASSERT_TRUE(hal.nominalRate(three, rate));
    EXPECT_EQ(rate, 48000);
    int streams = 0;
    ASSERT_TRUE(hal.streamCount(three, tq::hal::Scope::output, streams));
    EXPECT_EQ(streams, 2);
    ASSERT_TRUE(hal.streamCount(three, tq::hal::Scope::input, streams));
    EXPECT_EQ(streams, 2);
    EXPECT_FALSE(hal.setBufferFrameSize(three, 128));  // the server's period is not ours to change
    EXPECT_EQ(hal.deviceForUid("TQBridge_5"), 0u);
    // JACK's port lookup takes regular expressions, so an identifier containing `.*` must not
    // match the running channel 3.
    EXPECT_EQ(hal.deviceForUid("TQBridge_3\n.*"), 0u);
    const auto all = hal.devices();
    EXPECT_NE(std::find(all.begin(), all.end(), three), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), hal.deviceForUid("system")), all.end());

    // Renamed while running, to a long name in several scripts.
    std::string longName;
    while (longName.size() < 3000) longName += "Zoom mic \xc3\x91" "and\xc3\xba \xe2\x9c\x93 ";
    // Each piece is 21 bytes, so the loop ends at 143 pieces, 3003 bytes, with a trailing space
    // that has to survive as well. The literal is split after \x91 because the "a" of "and" would
    // otherwise be read as another hex digit.
    ASSERT_EQ(BridgeProcess::run({"rename", "3", longName}), 0);
    // No polling this time: once the rename command has exited, the new name must already be
    // readable.
    ASSERT_TRUE(hal.name(three, text));
    EXPECT_EQ(text, longName);
    tq::BridgeNames::refresh(true);
    EXPECT_EQ(tq::BridgeNames::label(3), "3" + juce::String::fromUTF8(" \xc2\xb7 ") + juce::String::fromUTF8(longName.c_str()));
    EXPECT_EQ(tq::BridgeNames::label(4), juce::String::fromUTF8("4 \xc2\xb7 OBS"));
    EXPECT_NE(BridgeProcess::run({"rename", "9", "x"}), 0);  // not running

    // `run` yields a wait status, which carries the exit code in its second byte: exit 1 reads as
    // 256.
    EXPECT_EQ(BridgeProcess::run({"--channels", "3"}), 1 << 8);  // a channel runs once: exit 1

    EXPECT_EQ(bridge.stop(), 0);  // SIGTERM: a clean exit
    // `three` is now a stale id. Queries on it must report failure, and the identifier must stop
    // resolving.
    EXPECT_FALSE(hal.isAlive(three));
    EXPECT_FALSE(hal.nominalRate(three, rate));
    EXPECT_EQ(hal.deviceForUid("TQBridge_3"), 0u);
}

// Runs without the fixture, so no jackd is started for it. Bad arguments must end in exit code 2,
// distinct from the 1 given for a channel that is already running.
TEST(BridgeCommandLine, RejectsWhatItCannotServe) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--channels", "0"}, {"--channels", "17"}, {"--channels", "3-1"}, {"--channels", "1,,2"},
             {"--channels", "+3"}, {"--name", "3"}, {"--name", "99=x"}, {"rename", "3"}, {"--verbose"}}) {
        EXPECT_EQ(BridgeProcess::run(args), 2 << 8) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    }
}

// Energy of `x` at frequency f (Goertzel), per sample.
double energyAt(const std::vector<float>& x, double f, double rate) {
    // w is the phase step per sample and c the coefficient of the recurrence, which keeps just the
    // last two states.
    const double w = 2 * M_PI * f / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float v : x) {
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // A sine of amplitude A at exactly f gives about A² · N / 4, so the value grows with the
    // length: 0.5 over 96000 samples gives about 6000. An empty `x` gives NaN, which fails the
    // comparisons below.
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / static_cast<double>(x.size());
}

TEST_F(BridgeJackTest, AudioSentIntoABridgeComesBackOutOfIt) {
    BridgeProcess bridge({"--channels", "3"});
    ASSERT_TRUE(eventually([] { return present("TQBridge_3"); }));
    BridgeLink send(0), receive(1);
    for (BridgeLink* link : {&send, &receive}) {
        link->hostRate = 48000;
        link->wantChannel = 3;
        // Ticked by hand, so both links open at once without the message loop.
        link->timerCallback();
    }
    ASSERT_TRUE(send.running && receive.running);

    // The test thread plays the DAW: 256 frames every 256/48000 s, left 750 Hz, right 1500 Hz.
    constexpr int kBlock = 256;
    constexpr double kRate = 48000;
    std::vector<float> l(kBlock), r(kBlock), inL(kBlock), inR(kBlock), gotL, gotR;
    auto next = std::chrono::steady_clock::now();
    uint64_t frame = 0;
    for (int block = 0; block < 3 * 48000 / kBlock; ++block) {
        // `frame` runs on across blocks, which keeps both sines free of jumps at block borders.
        for (int i = 0; i < kBlock; ++i, ++frame) {
            l[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 750 * frame / kRate));
            r[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 1500 * frame / kRate));
        }
        const double now = tq::call::monotonicSeconds();
        send.fifo.push(l.data(), r.data(), kBlock, now);
        receive.fifo.pull(inL.data(), inR.data(), kBlock, receive.deviceRate / kRate, kRate, now);
        // 48000 / 256 truncates to 187, so blocks 187 to 561 are kept: 375 blocks or 96000 frames,
        // a whole number of periods of both tones. The start-up phase stays out of the
        // measurement.
        if (block >= 48000 / kBlock) {  // after the first second
            gotL.insert(gotL.end(), inL.begin(), inL.end());
            gotR.insert(gotR.end(), inR.begin(), inR.end());
        }
        // Deadlines are absolute, so time spent on a block does not add up as drift. The step
        // truncates from 5333.33 to 5333 µs.
        next += std::chrono::microseconds(static_cast<int>(kBlock * 1e6 / kRate));
        std::this_thread::sleep_until(next);
    }
    float peakL = 0;
    for (float v : gotL) peakL = std::max(peakL, std::abs(v));
    EXPECT_NEAR(peakL, 0.5f, 0.05f);
    // Swapped or mixed channels would fail these two ratios; the last check rules out silence.
    EXPECT_GT(energyAt(gotL, 750, kRate), 50 * energyAt(gotL, 1500, kRate));
    EXPECT_GT(energyAt(gotR, 1500, kRate), 50 * energyAt(gotR, 750, kRate));
    EXPECT_GT(energyAt(gotL, 750, kRate), 0.01);
}

TEST_F(BridgeJackTest, LinksReopenWhenTheDevicesComeBack) {
    // Held by pointer so that the process can be replaced while the links live on.
    auto bridge = std::make_unique<BridgeProcess>(std::vector<std::string>{"--channels", "3"});
    ASSERT_TRUE(eventually([] { return present("TQBridge_3"); }));
    BridgeLink send(0), receive(1);
    send.wantChannel = receive.wantChannel = 3;
    auto bothRunning = [&] { return send.running && receive.running; };
    ASSERT_TRUE(whileTimersRun(bothRunning));

    bridge->stop();
    ASSERT_TRUE(whileTimersRun([&] { return !send.running && !receive.running; }));
    EXPECT_EQ(send.openChannel, 3);  // still wanted, shown as missing

    bridge = std::make_unique<BridgeProcess>(std::vector<std::string>{"--channels", "3"});
    ASSERT_TRUE(whileTimersRun(bothRunning));
    // `running` alone does not prove that audio flows, so the callback counter has to advance too.
    const uint64_t before = receive.callbacks;
    EXPECT_TRUE(whileTimersRun([&] { return receive.callbacks > before + 10; }));
}

TEST_F(BridgeJackTest, LinksSurviveTheServerDyingAndReopenWhenItReturns) {
    BridgeProcess bridge({"--channels", "3"});
    ASSERT_TRUE(eventually([] { return present("TQBridge_3"); }));
    BridgeLink send(0), receive(1);
    send.wantChannel = receive.wantChannel = 3;
    ASSERT_TRUE(whileTimersRun([&] { return send.running && receive.running; }));

    server.stop(SIGKILL);
    int status = 0;
    EXPECT_TRUE(tqtest::exited(bridge.pid, status, 10));  // tq-bridge leaves with its server
    // The process has already been reaped, so its pid must not be used again; the system may give
    // it to another process.
    bridge.pid = -1;

    // The server returns and the host reconnects before the links tick again:
    // libjack then frees every client of the dead server, ours included.
    ASSERT_TRUE(server.start());
    // JackNoStartServer makes this connect to the jackd just started, or fail, and never launch
    // another one.
    jack_client_t* host = jack_client_open("host", JackNoStartServer, nullptr);
    ASSERT_NE(host, nullptr);
    // The message loop has not run since the kill, so the links only now get to notice that their
    // server died.
    ASSERT_TRUE(whileTimersRun([&] { return !send.running && !receive.running; }));
    EXPECT_EQ(send.openChannel, 3);
    // No bridge runs on the new server yet, so the label is the plain fallback without a device
    // name.
    EXPECT_EQ(tq::BridgeNames::label(3), "Bridge 3");

    BridgeProcess again({"--channels", "3"});
    EXPECT_TRUE(whileTimersRun([&] { return send.running && receive.running; }));
    jack_client_close(host);
}

}  // namespace
