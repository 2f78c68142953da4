// The plug-ins' ring registry and call link on the real ring names (shared
// with the machine: guest names are put back afterwards).
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "call/call_rings.h"
#include "call/name.h"
#include "call/reader.h"
#include "call/writer.h"

namespace {

using tq::CallLink;
using tq::CallRings;

class CallLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int g = 1; g <= 4; ++g) {
            rings[g - 1] = const_cast<tq::call::Shared*>(CallRings::get().acquire(g));
            ASSERT_NE(rings[g - 1], nullptr);
            tq::call::getName(rings[g - 1], saved[g - 1].data(), saved[g - 1].size());
        }
    }
    void TearDown() override {
        for (int g = 1; g <= 4; ++g)
            if (rings[g - 1] != nullptr) tq::call::setName(rings[g - 1], saved[g - 1].data());
    }

    std::array<tq::call::Shared*, 4> rings{};
    std::array<std::array<char, 128>, 4> saved{};
};

TEST_F(CallLinkTest, LinksFollowTheirIndexAndShareOneMapping) {
    struct Case {
        int input, index, slot;
    };
    // slot -1: no ring.
    const Case cases[] = {{1, 2, 2}, {1, 7, 4}, {1, 0, -1}, {1, -3, -1}, {0, 17, 0}, {0, 1, 0}, {0, 0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "input " << c.input << " index " << c.index);
        CallLink a(c.input), b(c.input);
        a.index = c.index;
        b.index = c.index;
        a.timerCallback();
        b.timerCallback();
        const tq::call::Shared* expected = c.slot < 0 ? nullptr : CallRings::get().acquire(c.slot);
        EXPECT_EQ(a.ring.load(), expected);
        EXPECT_EQ(b.ring.load(), expected);
        EXPECT_EQ(a.active.load(), c.slot < 0 ? 0 : c.index);
    }
    // Switching back to none disconnects at the next call.
    CallLink link(1);
    link.index = 3;
    link.timerCallback();
    link.index = 0;
    link.timerCallback();
    EXPECT_EQ(link.ring.load(), nullptr);
    EXPECT_EQ(link.active.load(), 0);
    EXPECT_EQ(CallRings::get().acquire(5), nullptr);
    EXPECT_EQ(CallRings::get().acquire(-1), nullptr);
}

TEST_F(CallLinkTest, NamesAreReadAtMostOnceASecondUnlessForced) {
    CallRings& registry = CallRings::get();
    tq::call::setName(rings[2], "Ana");
    registry.refresh(true);
    const uint32_t count = registry.refreshCount();
    EXPECT_EQ(registry.name(3), "Ana");

    tq::call::setName(rings[2], "Bea");
    registry.refresh(false);  // within the second: nothing re-read
    EXPECT_EQ(registry.refreshCount(), count);
    EXPECT_EQ(registry.name(3), "Ana");
    registry.refresh(true);
    EXPECT_EQ(registry.refreshCount(), count + 1);
    EXPECT_EQ(registry.name(3), "Bea");

    EXPECT_EQ(registry.name(0), "");
    EXPECT_EQ(registry.name(5), "");
}

// Names come from another process: a character cut by the ring's 95-byte limit
// is dropped, and bytes that are not UTF-8 give no name at all.
TEST_F(CallLinkTest, NamesFromTheRingAreDecodedSafely) {
    const std::string cut = std::string(94, 'a') + "\xc3\xa9";  // "é" straddles byte 95
    tq::call::setName(rings[0], cut.c_str());
    tq::call::setName(rings[1], "Jos\xc3\xa9");
    tq::call::setName(rings[3], "\xff\xfe\xfd");
    CallRings::get().refresh(true);
    EXPECT_EQ(CallRings::get().name(1), juce::String(std::string(94, 'a')));
    EXPECT_EQ(CallRings::get().name(2), juce::String::fromUTF8("Jos\xc3\xa9"));
    EXPECT_EQ(CallRings::get().name(4), "");
}

// Removing a product ring's name is only done inside tests/support/isolated,
// whose /dev/shm is the test's own.
bool isolated() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && std::string(runtime) == "/dev/shm/run";
}

// Half a second of a 440 Hz tone in 480-frame blocks, stamped from `t`.
void writeTone(tq::call::Writer& writer, tq::call::Shared& ring, double t) {
    std::vector<float> l(480), r(480);
    for (int b = 0; b < 50; ++b) {
        for (int i = 0; i < 480; ++i) l[i] = r[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * (b * 480 + i) / 48000.0));
        writer.write(ring, l.data(), r.data(), 480, 48000, t + b * 0.01);
    }
}

// A ring removed from /dev/shm (by hand, by a cleanup) and made anew by a
// newcomer (TQ Call started again) is followed at the link's next tick, and a
// name left missing is made anew by the link, so a writer or reader that comes
// later meets the plug-in on it. The replaced ring stays mapped for audio
// threads still in a block on it. Guest ring 2 (TQ Receive) and the studio ring (TQ Send).
TEST_F(CallLinkTest, ARingMadeAnewUnderItsNameIsFollowedAtTheNextTick) {
    if (!isolated()) GTEST_SKIP() << "removes product rings: run through tests/support/isolated";
    struct Case {
        int input, index;
        const char* name;
        bool newcomerFirst;
    };
    for (const Case& c : {Case{1, 2, tq::call::inName(2), true}, Case{1, 2, tq::call::inName(2), false},
                          Case{0, 17, tq::call::kStudioName, true}, Case{0, 17, tq::call::kStudioName, false}}) {
        SCOPED_TRACE(std::string(c.name) + (c.newcomerFirst ? ": made anew by a newcomer" : ": left missing"));
        CallLink link(c.input);
        link.index = c.index;
        link.timerCallback();
        const tq::call::Shared* old = link.ring.load();
        ASSERT_NE(old, nullptr);
        tq::call::Writer before;
        writeTone(before, *const_cast<tq::call::Shared*>(old), 100);
        const uint64_t written = old->written.load();

        ASSERT_EQ(shm_unlink(c.name), 0);
        tq::call::Mapping newcomer;
        if (c.newcomerFirst) {
            ASSERT_TRUE(newcomer.open(c.name));
        }
        link.timerCallback();
        if (!c.newcomerFirst) {
            ASSERT_TRUE(newcomer.open(c.name));
        }
        EXPECT_EQ(link.active.load(), c.index);
        const tq::call::Shared* now = link.ring.load();
        ASSERT_NE(now, nullptr);
        ASSERT_NE(now, old) << "the link still holds the removed ring";
        tq::call::setName(newcomer.shared, "Nueva");
        char text[128];
        tq::call::getName(now, text, sizeof text);
        EXPECT_STREQ(text, "Nueva") << "the link's ring is not the one under the name";
        EXPECT_EQ(old->written.load(), written) << "the replaced ring must stay mapped";

        tq::call::Writer after;
        writeTone(after, *newcomer.shared, 200);
        tq::call::Reader reader;
        std::vector<float> l(512), r(512);
        reader.pull(now, l.data(), r.data(), 512, 48000, 200.5);
        float peak = 0;
        for (float v : l) peak = std::max(peak, std::abs(v));
        EXPECT_TRUE(reader.locked);
        EXPECT_NEAR(peak, 0.5f, 0.05f);
        tq::call::setName(newcomer.shared, nullptr);
    }
}

}  // namespace
