// TQ Receive's bundles as a DAW loads them, in tq-host: a guest's tone from
// tq-ring arrives on the track; parameters show and restore as set; the LV2
// controls are what a host needs; validation passes. Real rings, under the ring lock.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/receive/lv2_ttl.h"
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
// a host lists the restored values with their texts, in both formats. (The LV2
// host passes values to the plug-in's ports when it processes, so the first run does.)
TEST(ReceiveBundle, StateFilesCarryTheParameters) {
    const auto dir = scratchDirectory();
    const auto log = dir + "/log.txt", first = dir + "/first.bin", second = dir + "/second.bin";
    for (const auto& bundle : {kLv2, kVst3}) {
        ASSERT_EQ(run({kHost, bundle, "--param", "src=19", "--param", "on=0", "--param", "mode=1", "--param", "gain=-6",
                       "--seconds", "0.2", "--state-out", first},
                      log),
                  0);
        ASSERT_EQ(run({kHost, bundle, "--state-in", first, "--seconds", "0", "--state-out", second}, log), 0);
        EXPECT_EQ(output("cat " + first), output("cat " + second)) << bundle;
        const auto listed = output(kHost + " '" + bundle + "' --state-in " + first + " --seconds 0 --list 2>/dev/null");
        for (const char* line : {"Source\t19\tCall 4\n", "Receive\t0\tOff\n", "Mode\t1\tAdd\n", "Level\t-6\t"})
            EXPECT_NE(listed.find(line), std::string::npos) << bundle << " lists no " << line << "in\n" << listed;
    }
}

// What an LV2 host reads from the bundle: plain ranges and defaults, the switch
// as a toggle, the choices as enumerations whose scale points are route indices.
TEST(ReceiveBundle, Lv2ControlsArePlainAndLabelled) {
    expectLv2Controls(kLv2, {
        {"src", 0, 19, 1, false, true, 20,
         {{0, "Bridge 1"}, {1, "Bridge 2"}, {15, "Bridge 16"}, {16, "Call 1"}, {19, "Call 4"}}},
        {"on", 0, 1, 1, true, false, 2, {{0, "Off"}, {1, "On"}}},
        {"mode", 0, 1, 0, false, true, 2, {{0, "Replace"}, {1, "Add"}}},
        {"gain", -24, 24, 0, false, false, 0, {}},
    });
}

// With no JACK server, a plug-in on a bridge route leaves nothing of libjack's in
// the host's output: it does not even try to connect.
TEST(ReceiveBundle, NoJackServerNoJackMessages) {
    const auto dir = scratchDirectory();
    const auto log = dir + "/quiet.txt";
    EXPECT_EQ(run({kHost, kLv2, "--param", "src=2", "--seconds", "3"}, log), 0);
    const auto said = output("cat '" + log + "'");
    EXPECT_EQ(output("grep -ci jack '" + log + "'"), "0\n") << said;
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
