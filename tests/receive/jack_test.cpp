// Both plug-ins on a real JACK server of this test's own: TQ Send to a bridge
// channel in one tq-host, TQ Receive from it in another, through tq-bridge, on
// jackd (dummy driver) and on PipeWire's JACK layer as desktops run it; TQ
// Receive in Debian's LV2 host jalv; and TQ Send in jalv, its destination set
// from jalv's console.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <ctime>
#include <unistd.h>

#include "tests/receive/processes.h"

namespace {

using namespace tq::test;

const std::string kHost = TQ_HOST, kBridge = TQ_BRIDGE, kRing = TQ_RING, kPipeWire = TQ_PIPEWIRE_SESSION;
const std::string kSendVst3 = TQ_SEND_VST3, kSendLv2 = TQ_SEND_LV2;
const std::string kReceiveVst3 = TQ_RECEIVE_VST3, kReceiveLv2 = TQ_RECEIVE_LV2;
const std::string kReceiveUri = "https://tarquel.com/plugins/tq-receive";
const std::string kSendUri = "https://tarquel.com/plugins/tq-send";
constexpr double kToneRms = 0.2511886 / 1.4142136;  // a sine at -12 dBFS

// Polls (up to `seconds`) until jack_lsp (after `prefix`, e.g. "pw-jack ") lists a port containing `text`.
bool portAppears(const std::string& text, double seconds, const std::string& prefix = "") {
    const timespec pause{0, 100 * 1000 * 1000};
    for (double waited = 0; waited < seconds; waited += 0.1) {
        if (output(prefix + "jack_lsp 2>/dev/null").find(text) != std::string::npos) return true;
        nanosleep(&pause, nullptr);
    }
    return false;
}

// The arguments with the server's client wrapper in front ("pw-jack" on PipeWire).
std::vector<std::string> on(const std::vector<std::string>& wrapper, std::vector<std::string> argv) {
    argv.insert(argv.begin(), wrapper.begin(), wrapper.end());
    return argv;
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

// The bridge path on each server a Linux studio runs: jackd, and PipeWire's JACK
// layer, which lets a second client take a name in use ("TQBridge_2-46"), so
// tq-bridge must refuse a channel another bridge holds by itself.
class Bridge : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        dir = scratchDirectory();
        log = dir + "/log.txt";
        if (std::string(GetParam()) == "pipewire") {
            wrapper = {"pw-jack"};
            server = spawn({kPipeWire, dir + "/pipewire"}, log);
        } else {
            const std::string name = "tqtest" + std::to_string(getpid());
            setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
            server = spawn({"jackd", "-n", name, "-d", "dummy", "-r", "48000", "-p", "256"}, dir + "/jackd.txt");
        }
        ASSERT_GT(server, 0);
        ASSERT_EQ(run(on(wrapper, {"jack_wait", "-w", "-t", "10"}), log, 20), 0) << GetParam() << " did not come up";
    }
    void TearDown() override {
        stop(server);
        unsetenv("JACK_DEFAULT_SERVER");
    }

    std::string dir, log;
    std::vector<std::string> wrapper;
    int server = -1;
};

TEST_P(Bridge, ChannelCarriesSendToReceive) {
    const int bridge = spawn(on(wrapper, {kBridge, "--channels", "2"}), log);
    ASSERT_TRUE(portAppears("TQBridge_2:out_1", 10, wrapper.empty() ? "" : "pw-jack "));
    EXPECT_EQ(run(on(wrapper, {kBridge, "--channels", "2"}), log, 20), 1) << "a second bridge on a channel in use";

    const int sender = spawn(on(wrapper, {kHost, kSendVst3, "--param", "dest=2", "--tone", "440", "--seconds", "6"}), log);
    const auto out = dir + "/received.wav";
    EXPECT_EQ(run(on(wrapper, {kHost, kReceiveVst3, "--param", "src=1", "--seconds", "5", "--out", out}), log, 60), 0)
        << tailOf(log);
    EXPECT_EQ(finish(sender, 60), 0) << tailOf(log);
    EXPECT_EQ(stop(bridge), 0);

    const auto tone = measure(out, 3.5);
    ASSERT_TRUE(tone.read);
    EXPECT_NEAR(20 * std::log10(tone.rms / kToneRms), 0.0, 0.5);
    EXPECT_NEAR(tone.hz, 440.0, 3.0);
    EXPECT_GT(tone.sounding, 0.8) << "more than dropouts on a loaded machine";
}

INSTANTIATE_TEST_SUITE_P(Servers, Bridge, testing::Values("jackd", "pipewire"));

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
