// The JACK device layer on a private jackd with tq-bridge devices: the device
// list, the buffers a callback gets, stream usage, stop, and devices or servers
// that are not there.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <jack/jack.h>

#include "hal/hal.h"
#include "tests/hal/jack_processes.h"

namespace {

using tq::hal::BufferList;
using tq::hal::DeviceId;
using tq::hal::Scope;
using tqtest::BridgeProcess;
using tqtest::eventually;
using tqtest::JackServer;

// What the device callback saw last; written on JACK's thread.
struct Seen {
    std::atomic<int> calls{0};
    std::atomic<int> inputs{-1}, outputs{-1};  // buffers in each list, 0 when the list is null
    std::atomic<uint32_t> channels{0}, bytes{0};
    std::atomic<float> in0{0}, in1{0};
};

int record(DeviceId, double, const BufferList* in, double, BufferList* out, double, void* data) {
    auto* seen = static_cast<Seen*>(data);
    seen->inputs = in != nullptr ? static_cast<int>(in->numberBuffers) : 0;
    seen->outputs = out != nullptr ? static_cast<int>(out->numberBuffers) : 0;
    if (in != nullptr && in->numberBuffers == 2) {
        seen->channels = in->buffers[0].numberChannels;
        seen->bytes = in->buffers[0].dataByteSize;
        seen->in0 = static_cast<const float*>(in->buffers[0].data)[0];
        seen->in1 = static_cast<const float*>(in->buffers[1].data)[0];
    }
    if (out != nullptr)
        for (uint32_t b = 0; b < out->numberBuffers; ++b) {
            auto* samples = static_cast<float*>(out->buffers[b].data);
            for (uint32_t i = 0; i < out->buffers[b].dataByteSize / 4; ++i) samples[i] = b == 0 ? 0.25f : -0.5f;
        }
    seen->calls.fetch_add(1);
    return 0;
}

class JackSystemTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()) << "jackd did not come up"; }
    static tq::hal::System& hal() { return tq::hal::current(); }
    static bool present(const char* uid) { return hal().deviceForUid(uid) != 0; }

    JackServer server;
};

TEST_F(JackSystemTest, ListsDevicesThatOwnTerminalPorts) {
    BridgeProcess bridge({"--channels", "2"});
    ASSERT_TRUE(eventually([] { return present("TQBridge_2"); }));
    const DeviceId bridgeId = hal().deviceForUid("TQBridge_2");
    const DeviceId system = hal().deviceForUid("system");
    ASSERT_NE(system, 0u);
    int streams = 0;
    ASSERT_TRUE(hal().streamCount(system, Scope::output, streams));
    EXPECT_EQ(streams, 2);  // the dummy driver's two playback ports

    // A running callback is a JACK client too, but with no terminal ports: never a device.
    Seen seen;
    tq::hal::IOProcId proc = nullptr;
    ASSERT_TRUE(hal().createIOProc(bridgeId, record, &seen, proc));
    ASSERT_TRUE(hal().start(bridgeId, proc));
    const auto all = hal().devices();
    EXPECT_EQ(all.size(), 2u);
    EXPECT_NE(std::find(all.begin(), all.end(), bridgeId), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), system), all.end());
    EXPECT_TRUE(hal().stop(bridgeId, proc));
    EXPECT_TRUE(hal().destroyIOProc(bridgeId, proc));
}

TEST_F(JackSystemTest, CallbackGetsOneMonoBufferPerPortAndHearsTheLoopback) {
    BridgeProcess bridge({"--channels", "2"});
    ASSERT_TRUE(eventually([] { return present("TQBridge_2"); }));
    const DeviceId id = hal().deviceForUid("TQBridge_2");
    Seen seen;
    tq::hal::IOProcId proc = nullptr;
    ASSERT_TRUE(hal().createIOProc(id, record, &seen, proc));
    std::vector<uint8_t> usage;
    ASSERT_TRUE(hal().getStreamUsage(id, proc, Scope::input, usage));
    EXPECT_EQ(usage, std::vector<uint8_t>({1, 1}));
    ASSERT_TRUE(hal().start(id, proc));
    // What we write to the device's inputs comes back on its outputs.
    ASSERT_TRUE(eventually([&] { return seen.in0 == 0.25f && seen.in1 == -0.5f; }));
    EXPECT_EQ(seen.inputs, 2);
    EXPECT_EQ(seen.outputs, 2);
    EXPECT_EQ(seen.channels, 1u);
    EXPECT_EQ(seen.bytes, 256u * 4);

    ASSERT_TRUE(hal().stop(id, proc));
    const int calls = seen.calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(seen.calls, calls);  // stopped: no callback runs any more
    ASSERT_TRUE(hal().destroyIOProc(id, proc));

    // With the inputs switched off the callback gets no input list.
    Seen sendOnly;
    ASSERT_TRUE(hal().createIOProc(id, record, &sendOnly, proc));
    ASSERT_TRUE(hal().setStreamUsage(id, proc, Scope::input, {0, 0}));
    ASSERT_TRUE(hal().start(id, proc));
    ASSERT_TRUE(eventually([&] { return sendOnly.calls > 2; }));
    EXPECT_EQ(sendOnly.inputs, 0);
    EXPECT_EQ(sendOnly.outputs, 2);
    hal().stop(id, proc);
    hal().destroyIOProc(id, proc);
}

TEST_F(JackSystemTest, VanishedDevicesAreGoneAndComeBackAsNewDevices) {
    auto bridge = std::make_unique<BridgeProcess>(std::vector<std::string>{"--channels", "2"});
    ASSERT_TRUE(eventually([] { return present("TQBridge_2"); }));
    const DeviceId old = hal().deviceForUid("TQBridge_2");
    bridge->stop();
    Seen seen;
    tq::hal::IOProcId proc = nullptr;
    EXPECT_FALSE(hal().createIOProc(old, record, &seen, proc));  // gone between lookup and start
    EXPECT_EQ(proc, nullptr);
    double rate = 0;
    EXPECT_FALSE(hal().nominalRate(old, rate));
    std::string name;
    EXPECT_FALSE(hal().name(old, name));

    bridge = std::make_unique<BridgeProcess>(std::vector<std::string>{"--channels", "2"});
    ASSERT_TRUE(eventually([] { return present("TQBridge_2"); }));
    EXPECT_NE(hal().deviceForUid("TQBridge_2"), old);
    EXPECT_FALSE(hal().isAlive(old));
    EXPECT_FALSE(hal().isAlive(0));
    EXPECT_FALSE(hal().isAlive(12345));
}

TEST_F(JackSystemTest, NoServerMeansNoDevices) {
    server.stop();
    EXPECT_TRUE(eventually([] { return hal().devices().empty(); }));
    EXPECT_EQ(hal().deviceForUid("system"), 0u);
    Seen seen;
    tq::hal::IOProcId proc = nullptr;
    EXPECT_FALSE(hal().createIOProc(1, record, &seen, proc));
    EXPECT_FALSE(hal().start(1, proc));
}

// libjack reports every failed connection attempt (several lines on stderr in
// a DAW's log): with the server gone no attempt is made, however often the
// devices are asked for, and a server that comes back is found again.
std::atomic<int> jackMessages{0};

TEST_F(JackSystemTest, NoAttemptsWithoutAServerAndFoundWhenItComesBack) {
    server.stop();
    ASSERT_TRUE(eventually([] { return hal().devices().empty(); }));
    jack_set_error_function([](const char*) { jackMessages.fetch_add(1); });
    jack_set_info_function([](const char*) { jackMessages.fetch_add(1); });
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the one-second retry floor
        EXPECT_TRUE(hal().devices().empty());
    }
    EXPECT_EQ(jackMessages.load(), 0);

    ASSERT_TRUE(server.start());
    EXPECT_TRUE(eventually([] { return present("system"); }));
}

}  // namespace
