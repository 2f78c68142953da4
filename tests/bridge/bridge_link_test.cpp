// The bridge link against fake devices, its timer driven by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bridge/bridge_link.h"
#include "call/clock.h"
#include "hal/fake_system.h"

namespace {

using tq::BridgeLink;
using tq::hal::FakeSystem;

class BridgeLinkTest : public ::testing::Test {
protected:
    void SetUp() override { tq::hal::setCurrent(&fake); }
    void TearDown() override { tq::hal::setCurrent(nullptr); }

    tq::hal::DeviceId bridge(int channel, std::vector<uint32_t> outputs = {2}, std::vector<uint32_t> inputs = {2}) {
        FakeSystem::Setup setup;
        setup.uid = "TQBridge_" + std::to_string(channel);
        setup.name = "TQ Bridge " + std::to_string(channel);
        setup.outputs = std::move(outputs);
        setup.inputs = std::move(inputs);
        return fake.add(setup);
    }

    // Fills a send link's FIFO with constant stereo audio, in blocks as a DAW would.
    static void prime(BridgeLink& link, float left, float right, int frames) {
        std::vector<float> l(512, left), r(512, right);
        for (int done = 0; done < frames; done += 512) link.fifo.push(l.data(), r.data(), 512, 0.0);
    }

    FakeSystem fake;
};

TEST_F(BridgeLinkTest, OpensWithinOneTickAndAsksForSmallBuffers) {
    const auto id = bridge(3);
    BridgeLink link(0, &fake);
    link.wantChannel = 3;
    link.timerCallback();
    EXPECT_TRUE(link.running);
    EXPECT_EQ(link.openChannel, 3);
    EXPECT_EQ(fake.started(id), 1);
    EXPECT_EQ(fake.requestedBufferFrames, 128u);
}

TEST_F(BridgeLinkTest, ChannelChangeClosesAndOpensInOneTick) {
    const auto three = bridge(3), five = bridge(5);
    BridgeLink link(1, &fake);
    link.wantChannel = 3;
    link.timerCallback();
    link.wantChannel = 5;
    link.timerCallback();
    EXPECT_TRUE(link.running);
    EXPECT_EQ(link.openChannel, 5);
    EXPECT_EQ(fake.started(three), 0);
    EXPECT_EQ(fake.started(five), 1);

    link.wantChannel = 0;
    link.timerCallback();
    EXPECT_FALSE(link.running);
    EXPECT_EQ(link.openChannel, 0);
    EXPECT_EQ(fake.started(five), 0);
}

TEST_F(BridgeLinkTest, MissingDeviceIsRetriedUntilItAppears) {
    BridgeLink link(0, &fake);
    link.wantChannel = 7;
    link.timerCallback();
    EXPECT_FALSE(link.running);
    EXPECT_EQ(link.openChannel, 7);  // the editor shows channel 7 as missing

    const auto id = bridge(7);
    link.timerCallback();
    EXPECT_TRUE(link.running);
    EXPECT_EQ(fake.started(id), 1);

    fake.remove("TQBridge_7");  // unplugged: the rate read fails
    link.timerCallback();
    EXPECT_FALSE(link.running);
    EXPECT_EQ(link.openChannel, 7);

    const auto back = bridge(7);
    link.timerCallback();
    EXPECT_TRUE(link.running);
    EXPECT_EQ(fake.started(back), 1);
}

TEST_F(BridgeLinkTest, SilentDeviceIsReopenedOnTheFourthTick) {
    const auto id = bridge(3);
    BridgeLink link(0, &fake);
    link.wantChannel = 3;
    link.timerCallback();
    ASSERT_TRUE(fake.cycle(id, 256));
    link.timerCallback();
    EXPECT_EQ(link.stalls, 0);

    for (int tick = 1; tick <= 3; ++tick) {
        link.timerCallback();
        EXPECT_TRUE(link.running);
        EXPECT_EQ(link.stalls, tick);
        EXPECT_EQ(fake.created(), 1) << "reopened too early, tick " << tick;
    }
    link.timerCallback();
    EXPECT_EQ(fake.created(), 2);
    EXPECT_TRUE(link.running);
    EXPECT_EQ(link.stalls, 0);
    EXPECT_EQ(fake.started(id), 1);
}

TEST_F(BridgeLinkTest, RateChangeReopensAndResetsTheFifo) {
    const auto id = bridge(2);
    BridgeLink link(1, &fake);
    link.wantChannel = 2;
    link.timerCallback();
    ASSERT_TRUE(fake.cycle(id, 512));
    EXPECT_EQ(link.fifo.writePos.load(), 512u);

    fake.setRate("TQBridge_2", 44100);
    link.timerCallback();
    EXPECT_TRUE(link.running);
    EXPECT_EQ(link.deviceRate.load(), 44100);
    EXPECT_EQ(link.fifo.writePos.load(), 0u);
    EXPECT_EQ(fake.created(), 2);
}

// A DAW block still inside its bracket when the device changes rate: the
// reopen waits for it and gives up this tick, leaving the FIFO and the rate
// that block reads as they were; the next tick, with the DAW out, reopens.
TEST_F(BridgeLinkTest, ReopenLeavesRateAndFifoAloneWhileTheDawIsInside) {
    const auto id = bridge(2);
    BridgeLink link(1, &fake);
    link.wantChannel = 2;
    link.timerCallback();
    ASSERT_TRUE(fake.cycle(id, 512));

    ASSERT_TRUE(link.enterDaw());
    fake.setRate("TQBridge_2", 44100);
    link.timerCallback();  // waits for the DAW (200 ms) in vain
    EXPECT_FALSE(link.running);
    EXPECT_EQ(link.deviceRate.load(), 48000);
    EXPECT_EQ(link.fifo.writePos.load(), 512u);
    link.leaveDaw();

    link.timerCallback();
    EXPECT_TRUE(link.running);
    EXPECT_EQ(link.deviceRate.load(), 44100);
    EXPECT_EQ(link.fifo.writePos.load(), 0u);
}

// Output layouts: what each buffer must hold, per channel within it, when the
// DAW sends left 0.25 and right -0.5.
TEST_F(BridgeLinkTest, SendFillsLeftAndRightAcrossBuffers) {
    struct Case {
        std::vector<uint32_t> layout;
        std::vector<std::vector<float>> perBufferChannel;
    };
    const std::vector<Case> cases = {
        {{2}, {{0.25f, -0.5f}}},
        {{1}, {{0.25f}}},
        {{4}, {{0.25f, -0.5f, 0, 0}}},
        {{1, 1}, {{0.25f}, {-0.5f}}},
        {{1, 3}, {{0.25f}, {-0.5f, 0, 0}}},
    };
    int channel = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(channel);
        const auto id = bridge(channel, c.layout, {});
        BridgeLink link(0, &fake);
        link.hostRate = 48000;
        link.wantChannel = channel++;
        link.timerCallback();
        prime(link, 0.25f, -0.5f, 8192);
        ASSERT_TRUE(fake.cycle(id, 1024));
        const auto out = fake.lastOutput(id);
        ASSERT_EQ(out.size(), c.layout.size());
        for (size_t b = 0; b < out.size(); ++b) {
            const size_t k = c.layout[b];
            for (size_t f = 0; f < 1024; ++f)
                for (size_t ch = 0; ch < k; ++ch)
                    ASSERT_NEAR(out[b][f * k + ch], c.perBufferChannel[b][ch], 1e-6) << "buffer " << b << " frame " << f;
        }
    }
}

TEST_F(BridgeLinkTest, SendIsSilentUntilTheHostRateIsKnown) {
    const auto id = bridge(1, {4}, {});
    BridgeLink link(0, &fake);
    link.wantChannel = 1;
    link.timerCallback();
    prime(link, 0.25f, -0.5f, 8192);
    ASSERT_TRUE(fake.cycle(id, 256));
    const auto out = fake.lastOutput(id);
    ASSERT_EQ(out.size(), 1u);
    for (float v : out[0]) ASSERT_EQ(v, 0.0f);  // the device's garbage is cleared too
}

// Input layouts: channel c of the device delivers 0.1 * (c + 1).
TEST_F(BridgeLinkTest, ReceiveTakesTheFirstTwoChannelsAndDoublesMono) {
    struct Case {
        std::vector<uint32_t> layout;
        float left, right;
    };
    const std::vector<Case> cases = {
        {{2}, 0.1f, 0.2f}, {{1}, 0.1f, 0.1f}, {{4}, 0.1f, 0.2f}, {{1, 1}, 0.1f, 0.2f}, {{1, 2}, 0.1f, 0.2f},
    };
    int channel = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(channel);
        const std::string uid = "TQBridge_" + std::to_string(channel);
        const auto id = bridge(channel, {}, c.layout);
        fake.setSource(uid, [](int ch, uint64_t) { return 0.1f * static_cast<float>(ch + 1); });
        BridgeLink link(1, &fake);
        link.wantChannel = channel++;
        link.timerCallback();
        ASSERT_TRUE(fake.cycle(id, 300));
        ASSERT_EQ(link.fifo.writePos.load(), 300u);
        for (int f = 0; f < 300; ++f) {
            ASSERT_EQ(link.fifo.buffer[2 * f], c.left);
            ASSERT_EQ(link.fifo.buffer[2 * f + 1], c.right);
        }
    }
}

TEST_F(BridgeLinkTest, LargeCallbacksAreServedInChunks) {
    // Receive: a 4096-frame callback arrives whole and in order.
    const auto in = bridge(1, {}, {2});
    fake.setSource("TQBridge_1", [](int ch, uint64_t f) { return ch == 0 ? float(f) : -float(f); });
    BridgeLink receive(1, &fake);
    receive.wantChannel = 1;
    receive.timerCallback();
    ASSERT_TRUE(fake.cycle(in, 4096));
    ASSERT_EQ(receive.fifo.writePos.load(), 4096u);
    for (int f : {0, 2047, 2048, 4095}) {
        EXPECT_EQ(receive.fifo.buffer[2 * f], float(f));
        EXPECT_EQ(receive.fifo.buffer[2 * f + 1], -float(f));
    }

    // Send: the FIFO is asked for two chunks of 2048; the first is the DAW's audio
    // (the FIFO holds only about its target fill, so the second runs dry here).
    const auto out = bridge(2, {2}, {});
    BridgeLink send(0, &fake);
    send.hostRate = 48000;
    send.wantChannel = 2;
    send.timerCallback();
    prime(send, 0.25f, -0.5f, 12288);
    ASSERT_TRUE(fake.cycle(out, 4096));
    const auto samples = fake.lastOutput(out).at(0);
    EXPECT_EQ(send.fifo.maxPull, 2048);
    for (int f = 0; f < 2048; ++f) ASSERT_NEAR(samples[2 * f], 0.25f, 1e-6) << f;
}

// Buffer lists as a misbehaving device might hand them over: every buffer is
// allocated to exactly its byte size, so a stray access shows under ASan.
TEST_F(BridgeLinkTest, OddBufferListsAreServedWithinTheirBytes) {
    struct Odd {
        uint32_t channels, bytes;
        bool data;
    };
    const std::vector<std::vector<Odd>> lists = {
        {{0, 1024, true}, {2, 1024, true}},  // no channels: skipped, the next one is left/right
        {{2, 4, true}},                      // smaller than one frame
        {{1000, 8000, true}},                // two frames of 1000 channels
        {{2, 1024, false}},                  // no memory at all
        {{1, 6, true}, {1, 1026, true}},     // sizes that are not whole frames
        {},                                  // no buffers
    };
    for (int direction : {0, 1}) {
        for (const auto& odd : lists) {
            BridgeLink link(direction, &fake);
            link.hostRate = 48000;
            prime(link, 0.25f, -0.5f, 8192);
            std::vector<std::unique_ptr<float[]>> memory;
            std::vector<tq::hal::Buffer> buffers;
            for (const Odd& o : odd) {
                memory.emplace_back(o.data ? new float[o.bytes / 4 + (o.bytes % 4 != 0)]() : nullptr);
                buffers.push_back({o.channels, o.bytes, memory.back().get()});
            }
            tq::hal::BufferList list{static_cast<uint32_t>(buffers.size()), buffers.data()};
            BridgeLink::ioProc(1, 0, &list, 0, &list, 0, &link);
            EXPECT_EQ(link.callbacks.load(), 1u);
        }
    }
    // The first list: left and right land in the buffer after the empty one.
    BridgeLink link(0, &fake);
    link.hostRate = 48000;
    prime(link, 0.25f, -0.5f, 8192);
    std::vector<float> skipped(256, 7.0f), stereo(256, 7.0f);
    tq::hal::Buffer buffers[2] = {{0, 1024, skipped.data()}, {2, 1024, stereo.data()}};
    tq::hal::BufferList list{2, buffers};
    BridgeLink::ioProc(1, 0, nullptr, 0, &list, 0, &link);
    EXPECT_NEAR(stereo[0], 0.25f, 1e-6);
    EXPECT_NEAR(stereo[1], -0.5f, 1e-6);
    EXPECT_EQ(skipped[0], 0.0f);
}

TEST_F(BridgeLinkTest, ThreadedDeviceRunsUntilTheLinkCloses) {
    FakeSystem::Setup setup;
    setup.uid = "TQBridge_9";
    setup.name = "TQ Bridge 9";
    setup.inputs = {2};
    setup.threaded = true;
    setup.block = 64;
    const auto id = fake.add(setup);
    // A second link on the same device keeps it calling back: once the witness
    // has seen a few more cycles, a callback of the first link still registered
    // would have run in them too.
    BridgeLink link(1, &fake), witness(1, &fake);
    for (BridgeLink* l : {&link, &witness}) {
        l->wantChannel = 9;
        l->timerCallback();
        ASSERT_TRUE(l->running);
    }
    const auto waitFor = [](const BridgeLink& l, uint64_t count) {
        for (int i = 0; i < 30000 && l.callbacks.load() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return l.callbacks.load() >= count;
    };
    ASSERT_TRUE(waitFor(link, 3));
    link.wantChannel = 0;
    link.timerCallback();
    const uint64_t after = link.callbacks.load();
    EXPECT_EQ(fake.started(id), 1);
    ASSERT_TRUE(waitFor(witness, witness.callbacks.load() + 5));
    EXPECT_EQ(link.callbacks.load(), after);  // stopped means no callback runs any more
}

TEST_F(BridgeLinkTest, ThreadedReopensNeverResetTheFifoUnderTheDaw) {
    FakeSystem::Setup setup;
    setup.uid = "TQBridge_4";
    setup.name = "TQ Bridge 4";
    setup.inputs = {2};
    setup.threaded = true;
    setup.block = 64;
    fake.add(setup);
    BridgeLink link(1, &fake);
    link.hostRate = 48000;
    link.wantChannel = 4;
    link.timerCallback();
    ASSERT_TRUE(link.running);

    // The DAW side pulls as TQ Receive does while the device changes rate
    // under it, which makes every tick close, reset the FIFO and reopen.
    std::atomic<bool> stop{false};
    std::thread daw([&] {
        std::vector<float> l(256), r(256);
        while (!stop) {
            if (link.enterDaw()) link.fifo.pull(l.data(), r.data(), 256, 1.0, 48000, tq::call::monotonicSeconds());
            link.leaveDaw();
        }
    });
    for (int i = 0; i < 40; ++i) {
        fake.setRate("TQBridge_4", i % 2 ? 48000 : 44100);
        link.timerCallback();
        // A DAW thread preempted inside its block (a loaded machine, a
        // sanitizer) makes a tick give up waiting; the next tick opens.
        for (int retry = 0; retry < 100 && !link.running; ++retry) link.timerCallback();
        EXPECT_TRUE(link.running);
    }
    stop = true;
    daw.join();
}

}  // namespace
