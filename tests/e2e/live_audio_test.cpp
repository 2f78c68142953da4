// Live audio through the whole system, both ways, in one run of TQ Call on its
// bundled page in demo mode: guest 1 ("Ana", the page's 440 Hz tone) through
// TQ Call and guest ring 1 into TQ Receive (VST3) in tq-host; and TQ Send
// (LV2) in tq-host through the studio ring and TQ Call's pump back into the
// page, which reports what it got in TQ Call's log.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "tests/e2e/call_run.h"
#include "tests/receive/processes.h"
#include "tools/common/wav.h"

namespace {

using namespace tq::test;

const std::string kCall = TQ_CALL, kHost = TQ_HOST, kReceiveVst3 = TQ_RECEIVE_VST3, kSendLv2 = TQ_SEND_LV2;

// The text of one parameter in what `tq-host --list` printed (id, name, raw, text).
std::string listedText(const std::string& printed, const std::string& name) {
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string id, field, raw, text;
        if (std::getline(fields, id, '\t') && std::getline(fields, field, '\t') && field == name &&
            std::getline(fields, raw, '\t') && std::getline(fields, text))
            return text;
    }
    return "";
}

TEST(LiveAudio, GuestVoiceReachesTqReceiveAndTqSendReachesThePage) {
    const std::string dir = scratchDirectory();
    CallRun call(dir);
    ASSERT_TRUE(call.start("tq-studio://studio/call/studio?demo=1", kCall)) << call.tail();
    ASSERT_FALSE(call.waitFor("web: auto sent g=1 frames=[1-9][0-9]* sr=48000", 60).empty()) << call.tail();
    ASSERT_FALSE(call.waitFor("invitado 1: Ana", 1).empty()) << call.tail();

    // The studio mix: a 330 Hz tone at -12 dBFS (peak 0.251) into "Call", until stopped.
    const std::string hostLog = dir + "/tq-host.txt";
    const int sender = spawn({kHost, kSendLv2, "--param", "dest=17", "--tone", "330", "--seconds", "300"}, hostLog);
    ASSERT_GT(sender, 0);
    // One second's peak, from the page; 0.251 within the rounding to 3 decimals and ±0.01.
    const auto got = call.waitFor(R"(web: auto got frames=([1-9][0-9]*) peak=(0\.2[4-6][0-9]) sr=48000)", 60);
    EXPECT_FALSE(got.empty()) << "no second of the studio mix at TQ Send's level reached the page" << call.tail();

    // With both ways running, the guest in a DAW's track.
    const std::string received = dir + "/guest1.wav", listed = dir + "/receive-list.txt";
    EXPECT_EQ(run({kHost, kReceiveVst3, "--param", "src=16", "--list", "--seconds", "5", "--out", received}, listed, 60),
              0)
        << std::ifstream(listed).rdbuf();
    EXPECT_EQ(stop(sender), 0) << std::ifstream(hostLog).rdbuf();

    std::ostringstream printed;
    printed << std::ifstream(listed).rdbuf();
    EXPECT_EQ(listedText(printed.str(), "Source"), "Call 1 · Ana") << printed.str();
    // Judged from the moment the plug-in's link found the ring and its reader
    // locked (the link checks every 500 ms), to the end.
    tq::tools::WavData wav;
    std::string error;
    ASSERT_TRUE(tq::tools::readWav(received, wav, error)) << error;
    size_t locked = 0;
    while (locked < wav.left.size() && std::abs(wav.left[locked]) <= 1e-4f) ++locked;
    const double lockedAt = static_cast<double>(locked) / wav.rate;
    ASSERT_LT(lockedAt, 3.0) << "the guest did not reach TQ Receive";
    const auto tone = measure(received, lockedAt);
    ASSERT_TRUE(tone.read) << received;
    EXPECT_NEAR(tone.hz, 440.0, 3.0);
    EXPECT_NEAR(tone.peak, 0.3, 0.01);
    EXPECT_GT(tone.sounding, 0.9) << "locked at " << lockedAt << " s; more than dropouts after it";
}

}  // namespace
