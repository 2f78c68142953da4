// The status lines of both plug-ins, from parameter values, the bridge link's
// state and a real guest ring in shared memory.
#include "call/mapping.h"
#include "call/writer.h"
#include "editor/status.h"
#include "tests/call/shm_name.h"

#include <gtest/gtest.h>

#include <vector>

namespace tq {
namespace {

TEST (Status, Send)
{
    struct Case { float on, dest; BridgeState bridge; const char* text; };
    const Case cases[] = {
        { 0.0f, 17.0f, { true, 3 }, "Off" },
        { 1.0f, 17.0f, { false, 0 }, "Call\nOK" },  // whether or not TQ Call reads it
        { 1.0f, 0.0f, { true, 3 }, "Prompter" },
        { 1.0f, 3.0f, { true, 3 }, "Bridge 3\nOK" },
        { 1.0f, 3.0f, { false, 3 }, "Bridge 3\nmissing" },  // device absent or stopped
        { 1.0f, 3.0f, { true, 4 }, "Bridge 3\nmissing" },   // open on another channel
        { 1.0f, 16.4f, { true, 16 }, "Bridge 16\nOK" },     // raw value rounds to the index
    };
    for (const auto& c : cases)
        EXPECT_EQ (sendStatus (c.on, c.dest, c.bridge), c.text) << c.dest;
}

TEST (Status, ReceiveBridge)
{
    struct Case { float on, src; BridgeState bridge; const char* text; };
    const Case cases[] = {
        { 0.0f, 0.0f, { true, 1 }, "Off" },
        { 1.0f, 0.0f, { true, 1 }, "Bridge 1\nOK" },
        { 1.0f, 0.0f, { false, 1 }, "Bridge 1\nmissing" },
        { 1.0f, 15.0f, { true, 15 }, "Bridge 16\nmissing" },
        { 1.0f, 15.0f, { true, 16 }, "Bridge 16\nOK" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (receiveStatus (c.on, c.src, c.bridge, nullptr, 0.0), c.text) << c.src;
}

TEST (Status, ReceiveGuestWaitsForRecentAudio)
{
    test::ShmName name;
    call::Mapping ring;
    ASSERT_TRUE (ring.open (name.c_str()));
    const BridgeState none;

    EXPECT_EQ (receiveStatus (1.0f, 17.0f, none, nullptr, 100.0), "Call 2\nwaiting");       // not mapped
    EXPECT_EQ (receiveStatus (1.0f, 17.0f, none, ring.shared, 100.0), "Call 2\nwaiting");   // never written

    std::vector<float> block (256, 0.25f);
    call::Writer writer;
    writer.write (*ring.shared, block.data(), block.data(), 256, 48000.0, 100.0);
    struct Case { double now; const char* text; };
    const Case cases[] = {
        { 100.0, "Call 2\nOK" },
        { 100.9, "Call 2\nOK" },
        { 101.0, "Call 2\nwaiting" },  // silent for a second
        { 160.0, "Call 2\nwaiting" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (receiveStatus (1.0f, 17.0f, none, ring.shared, c.now), c.text) << c.now;

    writer.write (*ring.shared, block.data(), block.data(), 256, 48000.0, 160.0);
    EXPECT_EQ (receiveStatus (1.0f, 17.0f, none, ring.shared, 160.5), "Call 2\nOK");
    EXPECT_EQ (receiveStatus (0.0f, 17.0f, none, ring.shared, 160.5), "Off");
    EXPECT_EQ (receiveStatus (1.0f, 19.0f, none, nullptr, 160.5), "Call 4\nwaiting");
}

}  // namespace
}  // namespace tq
