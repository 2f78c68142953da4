// TQ Receive's bundles as a DAW loads them, in tq-host: a guest's tone from
// tq-ring arrives on the track; validation passes. Real rings, under the ring lock.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/receive/processes.h"

namespace {

using namespace tq::test;

const std::string kHost = TQ_HOST, kRing = TQ_RING;
const std::string kVst3 = TQ_RECEIVE_VST3, kLv2 = TQ_RECEIVE_LV2;
constexpr double kToneRms = 0.2511886 / 1.4142136;  // a sine at -12 dBFS

TEST(ReceiveBundle, PlaysTheChosenGuestOnly) {
    const auto dir = scratchDirectory();
    const auto log = dir + "/log.txt";
    const struct {
        const char* src;
        bool tone;
    } cases[] = {{"17", true}, {"16", false}};
    for (const auto& c : cases) {
        const int writer = spawn({kRing, "write", "--guest", "2", "--tone", "440", "--seconds", "4"}, log);
        const auto out = dir + "/src" + c.src + ".wav";
        EXPECT_EQ(run({kHost, kVst3, "--param", std::string("src=") + c.src, "--seconds", "2", "--out", out}, log), 0);
        EXPECT_EQ(finish(writer, 30), 0);
        const auto tone = measure(out, 1.0);
        ASSERT_TRUE(tone.read) << c.src;
        if (c.tone) {
            EXPECT_NEAR(20 * std::log10(tone.rms / kToneRms), 0.0, 0.5) << "level of guest 2";
            EXPECT_NEAR(tone.hz, 440.0, 3.0);
        } else {
            EXPECT_EQ(tone.peak, 0.0) << "guest 1 is silent";
        }
    }
}

// A track through TQ Send (to the teleprompter) and then, read back from the
// file, through TQ Receive adding a source that is silent: it comes out as it went in.
TEST(ReceiveBundle, TrackPassesThroughBothPlugins) {
    const auto dir = scratchDirectory();
    const auto log = dir + "/log.txt", sent = dir + "/sent.wav", received = dir + "/received.wav";
    ASSERT_EQ(run({kHost, TQ_SEND_VST3, "--tone", "440", "--seconds", "1", "--out", sent}, log), 0);
    ASSERT_EQ(run({kHost, kLv2, "--param", "src=0", "--param", "mode=1", "--in", sent, "--seconds", "1", "--out",
                   received},
                  log),
              0);
    for (const auto& file : {sent, received}) {
        const auto tone = measure(file, 0.1);
        EXPECT_NEAR(20 * std::log10(tone.rms / kToneRms), 0.0, 0.05) << file;
        EXPECT_NEAR(tone.hz, 440.0, 3.0) << file;
    }
}

// What one run saves, another restores: saved again it gives the same bytes, and
// (VST3, whose host side learns parameter values without processing) the
// restored values are listed (from the last, VST3, state).
TEST(ReceiveBundle, StateFilesCarryTheParameters) {
    const auto dir = scratchDirectory();
    const auto log = dir + "/log.txt", first = dir + "/first.bin", second = dir + "/second.bin";
    for (const auto& bundle : {kLv2, kVst3}) {
        ASSERT_EQ(run({kHost, bundle, "--param", "gain=-6", "--param", "mode=1", "--seconds", "0", "--state-out", first}, log), 0);
        ASSERT_EQ(run({kHost, bundle, "--state-in", first, "--seconds", "0", "--state-out", second}, log), 0);
        EXPECT_EQ(output("cat " + first), output("cat " + second)) << bundle;
    }
    const auto listed = output(kHost + " '" + kVst3 + "' --state-in " + dir + "/first.bin --seconds 0 --list 2>/dev/null");
    EXPECT_NE(listed.find("Level\t-6"), std::string::npos) << listed;
    EXPECT_NE(listed.find("Mode\t1\tAdd"), std::string::npos) << listed;
}

TEST(ReceiveBundle, ValidatesInBothFormats) {
    scratchDirectory();
    for (const auto& bundle : {kVst3, kLv2}) {
        const auto validation = validate(kHost, bundle);
        EXPECT_TRUE(validation.passed) << bundle;
        for (const auto& line : validation.failures) ADD_FAILURE() << line;
    }
}

TEST(ReceiveBundle, BadArgumentsExitWithTwo) {
    const auto dir = scratchDirectory();
    const std::vector<std::string> cases[] = {
        {kHost},
        {kHost, "relative.vst3"},
        {kHost, kVst3, "--block", "0"},
        {kHost, kVst3, "--param", "src"},
        {kHost, kVst3, "--in", "a.wav", "--tone", "440"},
        {kHost, kVst3, "--frobnicate"},
        {kHost, kVst3, "--seconds", "0", "--param", "nosuch=1"},
    };
    for (const auto& argv : cases) EXPECT_EQ(run(argv, dir + "/log.txt"), 2) << argv.back();
}

}  // namespace
