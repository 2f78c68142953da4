// TQ Send's bundles as a DAW loads them, in tq-host: the track reaches TQ Call's
// studio ring and the teleprompter port; validation passes. Real ring and
// port, under the ring lock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

#include <juce_core/juce_core.h>

#include "tests/receive/lv2_ttl.h"
#include "tests/receive/processes.h"
#include "tools/common/wav.h"

namespace {

using namespace tq::test;

const std::string kHost = TQ_HOST, kRing = TQ_RING;
const std::string kVst3 = TQ_SEND_VST3, kLv2 = TQ_SEND_LV2;
constexpr double kToneRms = 0.2511886 / 1.4142136;  // a sine at -12 dBFS

TEST(SendBundle, StudioRingCarriesTheTrack) {
    const auto dir = scratchDirectory();
    const auto log = dir + "/log.txt", studio = dir + "/studio.wav";
    const int host = spawn({kHost, kLv2, "--param", "dest=17", "--tone", "440", "--seconds", "4"}, log);
    EXPECT_EQ(run({kRing, "read", "--studio", "--out", studio, "--seconds", "2.5"}, log), 0);
    EXPECT_EQ(finish(host, 60), 0);
    const auto tone = measure(studio, 1.5);
    ASSERT_TRUE(tone.read);
    EXPECT_NEAR(20 * std::log10(tone.rms / kToneRms), 0.0, 0.5);
    EXPECT_NEAR(tone.hz, 440.0, 3.0);
}

// The latency measurements stand on tq-host's onsets: through a pass-through
// plug-in every click of the input comes out at the same moment.
TEST(SendBundle, PassThroughKeepsEveryClickInTime) {
    const auto dir = scratchDirectory();
    const auto clicks = dir + "/clicks.wav", onsets = dir + "/onsets.txt";
    {
        std::vector<float> left(48000), right(48000);
        for (int at : {4800, 19200, 33600})  // 0.1, 0.4 and 0.7 s; one burst of 1 kHz each
            for (int i = 0; i < 240; ++i) left[at + i] = right[at + i] = 0.5f * std::sin(2 * M_PI * 1000 * i / 48000.0);
        tq::tools::WavWriter wav;
        ASSERT_TRUE(wav.open(clicks, 48000));
        wav.write(left.data(), right.data(), 48000);
        ASSERT_TRUE(wav.close());
    }
    ASSERT_EQ(run({kHost, kVst3, "--in", clicks, "--seconds", "1", "--onsets", onsets}, dir + "/log.txt"), 0);

    std::map<std::string, std::vector<double>> ms;
    std::ifstream in(onsets);
    std::string what;
    double at = 0;
    while (in >> what >> at) ms[what].push_back(at);
    ASSERT_EQ(ms["in"].size(), 3u);
    ASSERT_EQ(ms["out"].size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(ms["out"][i], ms["in"][i], 0.001);
    // Stamped from the block times: 300 ms apart, whatever the machine's load did to a block.
    EXPECT_NEAR(ms["in"][1] - ms["in"][0], 300.0, 20.0);
    EXPECT_NEAR(ms["in"][2] - ms["in"][1], 300.0, 20.0);
}

TEST(SendBundle, TeleprompterDatagramsHaveTheHeader) {
    const auto dir = scratchDirectory();
    juce::DatagramSocket listener(false);
    ASSERT_TRUE(listener.bindToPort(47801, "127.0.0.1"));
    const int host = spawn({kHost, kVst3, "--tone", "440", "--seconds", "1"}, dir + "/log.txt");

    uint32_t lastNumber = 0;
    for (int i = 0; i < 10; ++i) {
        char data[4096];
        ASSERT_EQ(listener.waitUntilReady(true, 20000), 1) << "packet " << i;
        ASSERT_EQ(listener.read(data, sizeof data, false), 16 + 480 * 4);
        uint32_t magic, number;
        int32_t rate, count;
        std::memcpy(&magic, data, 4);
        std::memcpy(&rate, data + 4, 4);
        std::memcpy(&number, data + 8, 4);
        std::memcpy(&count, data + 12, 4);
        EXPECT_EQ(std::string(data, 4), "TQS1");
        EXPECT_EQ(rate, 48000);
        EXPECT_EQ(count, 480);
        if (i > 0) {
            EXPECT_EQ(number, lastNumber + 1);
        }
        lastNumber = number;
    }
    EXPECT_EQ(finish(host, 60), 0);
}

// What an LV2 host reads from the bundle: plain ranges and defaults, the switch
// as a toggle, the destinations as an enumeration of route indices.
TEST(SendBundle, Lv2ControlsArePlainAndLabelled) {
    expectLv2Controls(kLv2, {
        {"on", 0, 1, 1, true, false, 2, {{0, "Off"}, {1, "On"}}},
        {"gain", -12, 24, 0, false, false, 0, {}},
        {"dest", 0, 17, 0, false, true, 18,
         {{0, "Teleprompter"}, {1, "Bridge 1"}, {16, "Bridge 16"}, {17, "Call \xc2\xb7 TQ Call"}}},
    });
}

TEST(SendBundle, ValidatesInBothFormats) {
    scratchDirectory();
    for (const auto& bundle : {kVst3, kLv2}) {
        const auto validation = validate(kHost, bundle);
        EXPECT_TRUE(validation.passed) << bundle;
        for (const auto& line : validation.failures) ADD_FAILURE() << line;
    }
}

}  // namespace
