// The route parameter's texts, against fake bridge devices and the real guest
// rings (whose names it shows).
#include <gtest/gtest.h>

#include <array>

#include "bridge/bridge_names.h"
#include "bridge/route_choice.h"
#include "call/call_rings.h"
#include "call/name.h"
#include "hal/fake_system.h"

namespace {

using tq::RouteChoice;
using tq::hal::FakeSystem;

juce::String utf8(const char* text) { return juce::String::fromUTF8(text); }

// The position in the list is the route's index. A destination has 18 entries: 0 the teleprompter,
// 1 to 16 the bridges, 17 the call. A source has 20: 0 to 15 the bridges, 16 to 19 the guests. So
// bridge 3 is index 3 in one and 2 in the other.
juce::StringArray storedTexts(int isSource) {
    juce::StringArray texts;
    if (isSource == 0) texts.add("Teleprompter");
    for (int c = 1; c <= 16; ++c) texts.add("Bridge " + juce::String(c));
    if (isSource == 0)
        texts.add("Call");
    else
        for (int g = 1; g <= 4; ++g) texts.add("Call " + juce::String(g));
    return texts;
}

class RouteChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        tq::hal::setCurrent(&fake);
        FakeSystem::Setup setup;
        setup.uid = "TQBridge_3";
        setup.name = "OBS";
        setup.outputs = {2};
        fake.add(setup);
        tq::BridgeNames::refresh(true);
        // The guest rings are shared with the whole machine: keep their names to put them back.
        for (int g = 1; g <= 4; ++g) {
            // acquire gives a read-only view; the cast lets the tests write names. If a ring is
            // missing, the assertion below ends SetUp and the remaining pointers stay null.
            ring(g) = const_cast<tq::call::Shared*>(tq::CallRings::get().acquire(g));
            ASSERT_NE(ring(g), nullptr);
            tq::call::getName(ring(g), saved[g - 1].data(), saved[g - 1].size());
        }
    }
    void TearDown() override {
        // TearDown runs even when SetUp failed an assertion, so only rings that were acquired get
        // their names back.
        for (int g = 1; g <= 4; ++g)
            if (ring(g) != nullptr) tq::call::setName(ring(g), saved[g - 1].data());
        tq::hal::setCurrent(nullptr);
    }
    tq::call::Shared*& ring(int g) { return rings[g - 1]; }

    FakeSystem fake;
    RouteChoice dest{juce::ParameterID{"dest", 1}, "Destination", storedTexts(0), 17, 0};
    RouteChoice src{juce::ParameterID{"src", 1}, "Source", storedTexts(1), 16, 1};
    std::array<tq::call::Shared*, 4> rings{};
    std::array<std::array<char, 128>, 4> saved{};
};

TEST_F(RouteChoiceTest, DestinationTexts) {
    EXPECT_EQ(dest.textFor(0), "Teleprompter");
    EXPECT_EQ(dest.textFor(3), utf8("3 \xc2\xb7 OBS"));
    EXPECT_EQ(dest.textFor(8), "Bridge 8");
    EXPECT_EQ(dest.textFor(17), utf8("Call \xc2\xb7 TQ Call"));
    EXPECT_EQ(dest.textFor(18), "");
    EXPECT_EQ(dest.getText(0.5f, 100), "Bridge 8");  // 17 * 0.5 = 8.5 rounds to even
    EXPECT_EQ(dest.getText(1.0f, 3), "Cal");
    // A limit of 0 still yields one character.
    EXPECT_EQ(dest.getText(1.0f, 0), "C");
    // Values below 0 are clamped, which gives index 0.
    EXPECT_EQ(dest.getText(-4.0f, 100), "Teleprompter");
}

// Both the stored and the shown text are accepted. The result is the index divided by the last
// index: "Call 2" is source index 17 of 0 to 19, hence 17/19.
TEST_F(RouteChoiceTest, TextsTurnBackIntoValues) {
    EXPECT_FLOAT_EQ(dest.getValueForText("Bridge 3"), 3.0f / 17);  // stored text, though shown as "3 · OBS"
    EXPECT_FLOAT_EQ(dest.getValueForText(utf8("3 \xc2\xb7 OBS")), 3.0f / 17);
    EXPECT_FLOAT_EQ(dest.getValueForText("Call"), 1.0f);
    EXPECT_FLOAT_EQ(dest.getValueForText(utf8("Call \xc2\xb7 TQ Call")), 1.0f);
    // A non-zero current value, so that keeping it can be told apart from falling back to the
    // first entry.
    dest.setValueNotifyingHost(5.0f / 17);
    EXPECT_FLOAT_EQ(dest.getValueForText("no such route"), 5.0f / 17);  // unchanged
    EXPECT_FLOAT_EQ(src.getValueForText("Call 2"), 17.0f / 19);
}

TEST_F(RouteChoiceTest, SourceTextsShowGuestNames) {
    tq::call::setName(ring(1), "Ana");
    // A null name clears the ring's name, which leaves the plain stored text as the entry.
    tq::call::setName(ring(2), nullptr);
    const juce::StringArray all = src.getAllValueStrings();  // message thread: names re-read at once
    ASSERT_EQ(all.size(), 20);
    EXPECT_EQ(all[0], "Bridge 1");
    EXPECT_EQ(all[2], utf8("3 \xc2\xb7 OBS"));
    EXPECT_EQ(all[16], utf8("Call 1 \xc2\xb7 Ana"));
    EXPECT_EQ(all[17], "Call 2");
    EXPECT_EQ(src.textFor(16), utf8("Call 1 \xc2\xb7 Ana"));
}

// The rename follows closely on SetUp's refresh and the test forces no other, so the list itself
// has to re-read the names.
TEST_F(RouteChoiceTest, ValueListFollowsRenamesAtOnce) {
    fake.rename("TQBridge_3", "Zoom mic");
    const juce::StringArray all = dest.getAllValueStrings();
    ASSERT_EQ(all.size(), 18);
    EXPECT_EQ(all[3], utf8("3 \xc2\xb7 Zoom mic"));
    EXPECT_EQ(all[0], "Teleprompter");
    EXPECT_EQ(all[17], utf8("Call \xc2\xb7 TQ Call"));
}

}  // namespace
