// Bridge device names and labels against fake devices.
#include <gtest/gtest.h>

#include "bridge/bridge_names.h"
#include "hal/fake_system.h"

namespace {

using tq::BridgeNames;
using tq::hal::FakeSystem;

// SetUp's forced refresh finds an empty fake, so each test starts with plain labels. A device
// added later shows in label() only after another refresh(true).
class BridgeNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before the refresh, which looks the devices up through the current system.
        tq::hal::setCurrent(&fake);
        BridgeNames::refresh(true);
    }
    void TearDown() override {
        // Cleared while the fake is still alive: the fixture, and the fake with it, is destroyed
        // after TearDown.
        tq::hal::setCurrent(nullptr);
    }
    void device(int channel, const std::string& name) {
        FakeSystem::Setup setup;
        setup.uid = "TQBridge_" + std::to_string(channel);
        setup.name = name;
        setup.outputs = {2};
        fake.add(setup);
    }
    static juce::String utf8(const char* text) { return juce::String::fromUTF8(text); }

    FakeSystem fake;
};

// A name equal to the channel's own default or identifier, an empty one and an undecodable one all
// give "Bridge N". Other names give the number, a middle dot and the name, uncut even at 100000
// characters.
TEST_F(BridgeNamesTest, LabelsFollowTheDevicesOwnNames) {
    device(4, "TQ Bridge 4");
    device(5, "TQ Bridge 4");  // another channel's default name is a name of its own
    device(6, "");
    device(7, "\xff\xfe not text");
    device(8, std::string(100000, 'x'));
    device(10, "TQBridge_10");  // no pretty-name: the device layer gives the identifier
    device(11, "TQBridge_1");   // another channel's identifier is a name of its own
    BridgeNames::refresh(true);
    EXPECT_EQ(BridgeNames::label(4), "Bridge 4");
    EXPECT_EQ(BridgeNames::label(5), utf8("5 \xc2\xb7 TQ Bridge 4"));
    EXPECT_EQ(BridgeNames::label(6), "Bridge 6");
    EXPECT_EQ(BridgeNames::label(7), "Bridge 7");
    EXPECT_EQ(BridgeNames::label(8), utf8("8 \xc2\xb7 ") + juce::String(std::string(100000, 'x')));
    EXPECT_EQ(BridgeNames::label(9), "Bridge 9");  // absent
    EXPECT_EQ(BridgeNames::label(10), "Bridge 10");
    EXPECT_EQ(BridgeNames::label(11), utf8("11 \xc2\xb7 TQBridge_1"));
    // Channels run from 1 to 16; outside them the label is empty, not "Bridge N".
    EXPECT_EQ(BridgeNames::label(0), "");
    EXPECT_EQ(BridgeNames::label(17), "");

    fake.rename("TQBridge_4", "OBS");
    BridgeNames::refresh(true);
    EXPECT_EQ(BridgeNames::label(4), utf8("4 \xc2\xb7 OBS"));

    fake.remove("TQBridge_4");
    BridgeNames::refresh(true);
    EXPECT_EQ(BridgeNames::label(4), "Bridge 4");
}

TEST_F(BridgeNamesTest, UnforcedRefreshesAreAtMostOncePerSecond) {
    device(3, "Zoom mic");
    const int before = fake.lookups();
    BridgeNames::refresh(false);  // just after the forced refresh of SetUp
    EXPECT_EQ(fake.lookups(), before);
    EXPECT_EQ(BridgeNames::label(3), "Bridge 3");  // not read yet
    BridgeNames::refresh(true);
    // One lookup for each of the 16 channels, though only channel 3 has a device.
    EXPECT_EQ(fake.lookups(), before + 16);
    EXPECT_EQ(BridgeNames::label(3), juce::String::fromUTF8("3 \xc2\xb7 Zoom mic"));
}

// readName needs no refresh: device 2 was added after the one in SetUp and is found at once. An
// absent or out-of-range channel gives an empty name, while uid still formats -1.
TEST_F(BridgeNamesTest, ReadNameAsksTheDeviceLayer) {
    device(2, "Mixer");
    EXPECT_EQ(BridgeNames::readName(2), "Mixer");
    EXPECT_EQ(BridgeNames::readName(3), "");
    EXPECT_EQ(BridgeNames::readName(-1), "");
    EXPECT_EQ(BridgeNames::uid(-1), "TQBridge_-1");
}

}  // namespace
