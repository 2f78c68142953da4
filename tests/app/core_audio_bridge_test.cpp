// The page audio bridge on real shared memory: "pcm" messages into guest rings
// and the 10 ms pump out of the studio ring.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>

#include "../call/shm_name.h"
#include "app/audio_bridge.h"
#include "app/base64.h"
#include "app/log.h"
#include "app/message.h"
#include "call/name.h"
#include "call/writer.h"
#include "core_support.h"

using namespace tq;

namespace {

// Frame i is (i + 0.25, -i).
std::string framesB64(size_t bytes) {
    std::vector<float> f(bytes / 4 + 1);
    for (size_t i = 0; i < f.size() / 2; ++i) {
        f[2 * i] = static_cast<float>(i) + 0.25f;
        f[2 * i + 1] = -static_cast<float>(i);
    }
    std::string out;
    app::base64::encode(f.data(), bytes, out);
    return out;
}

std::unique_ptr<app::JsonMessage> pcm(int g, const std::string& b64, const char* extra = "") {
    return app::JsonMessage::parse("{\"t\":\"pcm\",\"g\":" + std::to_string(g) + ",\"b64\":\"" + b64 + "\"" +
                                   extra + "}");
}

struct Rings {
    test::ShmName in1, in2, in4, out;
    app::AudioBridge::Names names() const {
        return {in1.c_str(), in2.c_str(), "/no/such/ring", in4.c_str(), out.c_str()};
    }
};

// Decodes one tqPcmOut script into its frames and rate.
bool parsePcmOut(const std::string& script, std::vector<float>& frames, int& rate) {
    const std::string head = "window.tqPcmOut&&tqPcmOut('";
    const size_t quote = script.find('\'', head.size());
    if (script.compare(0, head.size(), head) != 0 || quote == std::string::npos ||
        script.compare(quote, 2, "',") != 0 || script.back() != ')')
        return false;
    std::vector<uint8_t> bytes;
    if (!app::base64::decode(script.substr(head.size(), quote - head.size()), bytes)) return false;
    frames.resize(bytes.size() / 4);
    std::memcpy(frames.data(), bytes.data(), bytes.size());
    const std::string digits = script.substr(quote + 2, script.size() - quote - 3);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    rate = std::stoi(digits);
    return true;
}

}  // namespace

TEST(CoreAudioBridge, PcmIntoGuestRings) {
    test::TempDir dir;
    Rings rings;
    app::Log log;
    log.open(dir / "tq.log");
    app::AudioBridge bridge;
    bridge.openRings(log, rings.names());
    EXPECT_NE(test::readFile(dir / "tq.log").find("no se pudo abrir /no/such/ring\n"), std::string::npos);
    ASSERT_NE(bridge.guestRing(1), nullptr);
    EXPECT_EQ(bridge.guestRing(3), nullptr);

    struct Case {
        const char* what;
        int g;
        std::string b64;
        const char* extra;
        int ring;         // ring that must change, 0 for none
        uint64_t frames;  // frames it gains
        double rate;
        bool formatChange;
    };
    const Case cases[] = {
        {"guest 0", 0, framesB64(80), "", 0, 0, 0, false},
        {"guest 5", 5, framesB64(80), "", 0, 0, 0, false},
        {"unmapped guest 3", 3, framesB64(80), "", 0, 0, 0, false},
        {"12 bytes: one frame, first block", 1, framesB64(12), "", 1, 1, 48000, true},
        {"4 bytes: no frame", 1, framesB64(4), "", 0, 0, 0, false},
        {"8*8193 bytes", 1, framesB64(8 * 8193), "", 0, 0, 0, false},
        {"8*8192 bytes", 1, framesB64(8 * 8192), "", 1, 8192, 48000, false},
        {"not base64", 1, "AAAA*AAA", "", 0, 0, 0, false},
        {"unpadded", 1, "AAAAAAAAAAA", "", 0, 0, 0, false},
        {"sr 0 is 48000, first block", 2, framesB64(800), ",\"sr\":0", 2, 100, 48000, true},
        {"sr 44100", 2, framesB64(800), ",\"sr\":44100", 2, 100, 44100, true},
        {"guest 4", 4, framesB64(800), ",\"sr\":96000", 4, 100, 96000, true},
    };
    for (const Case& c : cases) {
        uint64_t before[5] = {};
        uint32_t gen[5] = {};
        for (int g : {1, 2, 4}) {
            before[g] = bridge.guestRing(g)->written.load();
            gen[g] = bridge.guestRing(g)->generation.load();
        }
        bridge.onPcm(*pcm(c.g, c.b64, c.extra));
        for (int g : {1, 2, 4}) {
            call::Shared& r = *bridge.guestRing(g);
            EXPECT_EQ(r.written.load() - before[g], g == c.ring ? c.frames : 0) << c.what << " ring " << g;
            if (g == c.ring) {
                EXPECT_EQ(r.sampleRate.load(), c.rate) << c.what;
                EXPECT_EQ(r.generation.load() - gen[g], c.formatChange ? 1u : 0u) << c.what;
                const uint64_t slot = before[g] & call::kSlotMask;
                EXPECT_EQ(r.frames[2 * slot], 0.25f) << c.what;
                EXPECT_EQ(r.frames[2 * slot + 1], 0.0f) << c.what;
            }
        }
    }
    // Same rate again: no format change; after forgetRates the next block is one.
    const uint32_t g1 = bridge.guestRing(1)->generation.load();
    bridge.onPcm(*pcm(1, framesB64(16)));
    EXPECT_EQ(bridge.guestRing(1)->generation.load(), g1);
    bridge.forgetRates();
    bridge.onPcm(*pcm(1, framesB64(16)));
    EXPECT_EQ(bridge.guestRing(1)->generation.load(), g1 + 1);
}

TEST(CoreAudioBridge, PumpSendsWhatTheStudioWrote) {
    test::TempDir dir;
    Rings rings;
    app::Log log;
    app::AudioBridge bridge;
    bridge.openRings(log, rings.names());
    test::RecordingPage page;

    call::Mapping studio;
    ASSERT_TRUE(studio.open(rings.out.c_str()));
    call::Writer writer;
    uint64_t next = 0;  // frame k carries (k, k + 0.5)
    auto send = [&](uint64_t n, double rate) {
        std::vector<float> l(480), r(480);
        while (n > 0) {
            const int block = static_cast<int>(std::min<uint64_t>(n, 480));
            for (int i = 0; i < block; ++i) {
                l[i] = static_cast<float>(next + i);
                r[i] = static_cast<float>(next + i) + 0.5f;
            }
            writer.write(*studio.shared, l.data(), r.data(), block, rate);
            next += block;
            n -= block;
        }
    };
    // Each tick: the frames sent (first, count) and the rate, or none.
    auto tick = [&](uint64_t first, uint64_t count, int rate) {
        page.scripts.clear();
        bridge.pumpOut(page);
        if (count == 0) {
            EXPECT_TRUE(page.scripts.empty());
            return;
        }
        ASSERT_EQ(page.scripts.size(), 1u);
        std::vector<float> frames;
        int r = 0;
        ASSERT_TRUE(parsePcmOut(page.scripts[0], frames, r)) << page.scripts[0].substr(0, 80);
        EXPECT_EQ(r, rate);
        ASSERT_EQ(frames.size(), 2 * count);
        EXPECT_EQ(frames[0], static_cast<float>(first));
        EXPECT_EQ(frames[1], static_cast<float>(first) + 0.5f);
        EXPECT_EQ(frames[2 * count - 2], static_cast<float>(first + count - 1));
    };

    send(480, 48000);
    tick(0, 0, 0);          // a new writer: the pump starts at its position
    tick(0, 0, 0);          // nothing new
    send(480, 48000);
    tick(480, 480, 48000);  // one 10 ms block
    send(10000, 48000);     // a backlog within 32768: caught up over ticks
    tick(960, 4800, 48000);
    tick(5760, 4800, 48000);
    tick(10560, 400, 48000);
    send(48000, 48000);     // one second unread: only the newest 4800
    tick(next - 4800, 4800, 48000);
    tick(0, 0, 0);
    send(480, 44100);       // the studio's rate changes: resume one tick later
    tick(0, 0, 0);
    send(441, 44100);
    tick(next - 441, 441, 44100);
}

// A ring removed from /dev/shm while TQ Call maps it, then made anew by a
// newcomer (the DAW's plug-in) or left missing: TQ Call follows the name,
// writes the guest into the new object and reads the studio mix from it; the
// replaced objects stay mapped, and a ring that never opened stays unused.
TEST(CoreAudioBridge, FollowsRingsMadeAnewUnderTheirNames) {
    Rings rings;
    app::Log log;
    app::AudioBridge bridge;
    bridge.openRings(log, rings.names());
    EXPECT_FALSE(bridge.followRings());
    const call::Shared* oldGuest = bridge.guestRing(1);
    const call::Shared* oldStudio = bridge.studioRing();
    bridge.onPcm(*pcm(1, framesB64(800)));
    ASSERT_EQ(oldGuest->written.load(), 100u);

    ASSERT_EQ(shm_unlink(rings.in1.c_str()), 0);
    ASSERT_EQ(shm_unlink(rings.out.c_str()), 0);
    call::Mapping plugin;  // made the guest ring anew; the studio ring's name stays missing
    ASSERT_TRUE(plugin.open(rings.in1.c_str()));
    EXPECT_TRUE(bridge.followRings());
    EXPECT_FALSE(bridge.followRings());
    EXPECT_EQ(bridge.guestRing(3), nullptr);

    bridge.onPcm(*pcm(1, framesB64(800)));
    EXPECT_EQ(plugin.shared->written.load(), 100u) << "the guest went into the removed ring";
    EXPECT_EQ(plugin.shared->generation.load(), 1u);
    EXPECT_EQ(oldGuest->written.load(), 100u);
    call::Mapping studio;  // a TQ Send that comes later finds TQ Call's new studio ring
    ASSERT_TRUE(studio.open(rings.out.c_str()));
    call::setName(studio.shared, "estudio");
    char text[128];
    call::getName(bridge.studioRing(), text, sizeof text);
    EXPECT_STREQ(text, "estudio");
    EXPECT_NE(bridge.studioRing(), oldStudio);
    EXPECT_EQ(oldStudio->written.load(), 0u);
}
