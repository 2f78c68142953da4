// The plug-ins' ring registry and call link on the real ring names (shared
// with the machine: guest names are put back afterwards).
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "call/call_rings.h"
#include "call/name.h"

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

}  // namespace
