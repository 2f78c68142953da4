// Both plug-ins on a real JACK server (a dummy driver of this test's own):
// TQ Send to bridge channel 3 in one tq-host, TQ Receive from channel 3 in
// another, through tq-bridge; TQ Receive in Debian's LV2 host jalv; and TQ Send
// in jalv, its destination set from jalv's console.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <ctime>
#include <unistd.h>

#include "tests/receive/processes.h"

namespace {

using namespace tq::test;

const std::string kHost = TQ_HOST, kBridge = TQ_BRIDGE, kRing = TQ_RING;
const std::string kSendVst3 = TQ_SEND_VST3, kSendLv2 = TQ_SEND_LV2, kReceiveLv2 = TQ_RECEIVE_LV2;
const std::string kReceiveUri = "https://tarquel.com/plugins/tq-receive";
const std::string kSendUri = "https://tarquel.com/plugins/tq-send";
constexpr double kToneRms = 0.2511886 / 1.4142136;  // a sine at -12 dBFS

// Polls (up to `seconds`) until jack_lsp lists a port containing `text`.
bool portAppears(const std::string& text, double seconds) {
    const timespec pause{0, 100 * 1000 * 1000};
    for (double waited = 0; waited < seconds; waited += 0.1) {
        if (output("jack_lsp 2>/dev/null").find(text) != std::string::npos) return true;
        nanosleep(&pause, nullptr);
    }
    return false;
}

class Jack : public testing::Test {
protected:
    void SetUp() override {
        dir = scratchDirectory();
        log = dir + "/log.txt";
        const std::string server = "tqtest" + std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
        // jackd itself (exec), its log capped at 64 KiB.
        jackd = spawn({"bash", "-c",
                       "exec jackd -n " + server + " -d dummy -r 48000 -p 256 > >(head -c 65536 > '" + dir +
                           "/jackd.txt') 2>&1"},
                      log);
        ASSERT_GT(jackd, 0);
        ASSERT_EQ(run({"jack_wait", "-w", "-t", "10"}, log, 20), 0) << "jackd did not come up";
    }
    void TearDown() override {
        stop(jackd);
        unsetenv("JACK_DEFAULT_SERVER");
    }

    std::string dir, log;
    int jackd = -1;
};

TEST_F(Jack, BridgeChannelCarriesSendToReceive) {
    const int bridge = spawn({kBridge, "--channels", "3"}, log);
    ASSERT_TRUE(portAppears("TQBridge_3:out_1", 10));
    const int sender = spawn({kHost, kSendVst3, "--param", "dest=3", "--tone", "440", "--seconds", "6"}, log);
    const auto out = dir + "/received.wav";
    EXPECT_EQ(run({kHost, kReceiveLv2, "--param", "src=2", "--seconds", "5", "--out", out}, log, 60), 0);
    EXPECT_EQ(finish(sender, 60), 0);
    EXPECT_EQ(stop(bridge), 0);

    const auto tone = measure(out, 3.5);
    ASSERT_TRUE(tone.read);
    EXPECT_NEAR(20 * std::log10(tone.rms / kToneRms), 0.0, 0.5);
    EXPECT_NEAR(tone.hz, 440.0, 3.0);
    EXPECT_GT(tone.sounding, 0.8) << "more than dropouts on a loaded machine";
}

TEST_F(Jack, JalvRunsTqReceive) {
    setenv("LV2_PATH", kReceiveLv2.substr(0, kReceiveLv2.rfind('/')).c_str(), 1);
    int input = -1;
    const int jalv = spawn({"jalv", "-n", "tqrecv", kReceiveUri}, log, &input);
    EXPECT_TRUE(portAppears("tqrecv:audio_out_2", 20));
    close(input);  // end of its command input: jalv quits
    EXPECT_EQ(finish(jalv, 20), 0);
    unsetenv("LV2_PATH");
}

// A control set by the host reaches the audio: TQ Send in jalv, fed a tone through
// bridge channel 3, sends to the teleprompter by default; set to "Call" (17) from
// jalv's console, the tone arrives in the studio ring.
TEST_F(Jack, JalvSetsTqSendsDestination) {
    setenv("LV2_PATH", kSendLv2.substr(0, kSendLv2.rfind('/')).c_str(), 1);
    const int bridge = spawn({kBridge, "--channels", "3"}, log);
    ASSERT_TRUE(portAppears("TQBridge_3:out_2", 10));
    const int sender = spawn({kHost, kSendVst3, "--param", "dest=3", "--tone", "440", "--seconds", "14"}, log);
    int input = -1;
    const int jalv = spawn({"jalv", "-n", "tqsend", kSendUri}, log, &input);
    ASSERT_TRUE(portAppears("tqsend:audio_in_2", 20));
    EXPECT_EQ(run({"jack_connect", "TQBridge_3:out_1", "tqsend:audio_in_1"}, log), 0);
    EXPECT_EQ(run({"jack_connect", "TQBridge_3:out_2", "tqsend:audio_in_2"}, log), 0);
    const std::string command = "set dest 17\n";
    EXPECT_EQ(write(input, command.data(), command.size()), static_cast<ssize_t>(command.size()));

    const auto studio = dir + "/studio.wav";
    EXPECT_EQ(run({kRing, "read", "--studio", "--out", studio, "--seconds", "4"}, log, 60), 0);
    close(input);  // jalv quits
    EXPECT_EQ(finish(jalv, 20), 0);
    EXPECT_EQ(finish(sender, 60), 0);
    EXPECT_EQ(stop(bridge), 0);
    unsetenv("LV2_PATH");

    const auto tone = measure(studio, 2.0);
    ASSERT_TRUE(tone.read);
    EXPECT_NEAR(20 * std::log10(tone.rms / kToneRms), 0.0, 0.5);
    EXPECT_NEAR(tone.hz, 440.0, 3.0);
    EXPECT_GT(tone.sounding, 0.8) << "more than dropouts on a loaded machine";
}

}  // namespace
