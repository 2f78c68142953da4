// TQ Send's processor on the real studio ring and teleprompter port (run under
// the ring lock).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "call/reader.h"
#include "send/send_processor.h"

namespace {

using tq::SendProcessor;

// Built from pointer and size, as the state holds zero bytes that would cut off a C string.
std::string bytesOf(SendProcessor& p) {
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

// The host-facing setter takes a value from 0 to 1, so the raw value, such as 17 for "dest", is
// first mapped through the parameter's own range.
void setRaw(SendProcessor& p, const char* id, float raw) {
    auto* param = p.parameters.getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(raw));
}

juce::AudioBuffer<float> filled(int channels, int n, float value) {
    juce::AudioBuffer<float> buffer(channels, n);
    for (int c = 0; c < channels; ++c) juce::FloatVectorOperations::fill(buffer.getWritePointer(c), value, n);
    return buffer;
}

// Processing is in place: afterwards the buffer holds what the plug-in gives back to the track.
void process(SendProcessor& p, juce::AudioBuffer<float>& buffer) {
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi);
}

TEST(SendProcessor, FreshInstanceSavesExactBytesAndRestoresAnyCase) {
    SendProcessor p;
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TQSend><PARAM id=\"on\" value=\"1.0\"/>"
        "<PARAM id=\"gain\" value=\"0.0\"/><PARAM id=\"dest\" value=\"0.0\"/></TQSend>";
    std::string expected = "VC2!";
    // The length goes in as four bytes, lowest first, and counts the XML alone, without the zero
    // byte that ends it.
    for (int i = 0; i < 4; ++i) expected += static_cast<char>((xml.size() >> (8 * i)) & 0xFF);
    expected += xml + std::string(1, '\0');
    EXPECT_EQ(bytesOf(p), expected);

    // The root is in lower case, "bogus" is no known parameter and "on" is left out: the load must
    // still take "dest", and "on" must keep its 1.
    const std::string lower = "<tqsend><PARAM id=\"dest\" value=\"17\"/><PARAM id=\"bogus\" value=\"3\"/></tqsend>";
    std::string data = "VC2!";
    // The text has 75 characters, so the four bytes are 0x4B, 0, 0, 0.
    for (int i = 0; i < 4; ++i) data += static_cast<char>((lower.size() >> (8 * i)) & 0xFF);
    data += lower + std::string(1, '\0');
    p.setStateInformation(data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(p.destValue->load(), 17.0f);
    EXPECT_EQ(p.onValue->load(), 1.0f);
    EXPECT_EQ(p.callLink.active.load(), 1);  // the studio ring is mapped at once
}

// Equal buses are not enough: 5.1 in and out is refused as well as mono into stereo.
TEST(SendProcessor, AcceptsOnlyEqualMonoOrStereoBuses) {
    using Set = juce::AudioChannelSet;
    const struct {
        Set in, out;
        bool ok;
    } cases[] = {{Set::mono(), Set::mono(), true},
                 {Set::stereo(), Set::stereo(), true},
                 {Set::mono(), Set::stereo(), false},
                 {Set::create5point1(), Set::create5point1(), false}};
    SendProcessor p;
    for (const auto& c : cases) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(p.isBusesLayoutSupported(layout), c.ok) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

// Puts the processor on the studio ring for each test. The ring is looked up straight after "dest"
// changes, before any prepare or block, so the mapping has to happen within the parameter change
// itself. If it is null, the fatal failure in SetUp keeps the test body from running on a null
// pointer.
class StudioRing : public testing::Test {
protected:
    void SetUp() override {
        setRaw(p, "dest", 17);
        ring = p.callLink.ring.load();
        ASSERT_NE(ring, nullptr);
        p.prepareToPlay(48000, 512);
    }
    // Left and right of the ring's latest frame.
    std::pair<float, float> latest() const {
        // The written count is one past the latest frame, and the mask wraps it to a slot. Frames
        // are interleaved, so slot 511 has its left at index 1022 and its right at 1023. At least
        // one frame must have been written.
        const auto slot = (ring->written - 1) & tq::call::kSlotMask;
        return {ring->frames[2 * slot], ring->frames[2 * slot + 1]};
    }

    SendProcessor p;
    const tq::call::Shared* ring = nullptr;
};

// Gain acts on what is sent, not on the track: at 6 dB the ring gets 0.5 * 1.995 = 0.998 while the
// buffer still holds 0.5. A mono track reaches both sides of the ring, and channels beyond the
// second come back silent.
TEST_F(StudioRing, SendsScaledStereoAndLeavesTheTrack) {
    const struct {
        int channels;
        float gainDb;
        float sent;  // both sides, for an input of 0.5 on every channel
    } cases[] = {{2, 0, 0.5f}, {1, 0, 0.5f}, {2, 6, 0.5f * 1.9952623f}, {6, -12, 0.5f * 0.2511886f}};
    for (const auto& c : cases) {
        setRaw(p, "gain", c.gainDb);
        auto buffer = filled(c.channels, 512, 0.5f);
        process(p, buffer);
        EXPECT_NEAR(latest().first, c.sent, 1e-5) << c.channels << " channels, " << c.gainDb << " dB";
        EXPECT_NEAR(latest().second, c.sent, 1e-5);
        for (int ch = 0; ch < std::min(2, c.channels); ++ch)
            EXPECT_EQ(buffer.findMinMax(ch, 0, 512), juce::Range<float>(0.5f, 0.5f));
        for (int ch = 2; ch < c.channels; ++ch) EXPECT_EQ(buffer.getMagnitude(ch, 0, 512), 0.0f);
    }
    setRaw(p, "on", 0);
    auto buffer = filled(2, 512, 0.5f);
    process(p, buffer);
    // Switched off, the meter reads -100, its value for nothing sent.
    EXPECT_EQ(p.levelDb.load(), -100.0f);
}

TEST_F(StudioRing, RateChangeIsAFormatChange) {
    auto buffer = filled(2, 512, 0.25f);
    process(p, buffer);
    // Taken after the first block, since that block may itself set the ring's format. Only the
    // difference from here on counts, not the absolute number.
    const uint32_t generation = ring->generation.load();
    process(p, buffer);
    EXPECT_EQ(ring->generation, generation);
    EXPECT_EQ(ring->sampleRate, 48000.0);

    p.prepareToPlay(44100, 512);
    process(p, buffer);
    // One more generation for the new rate, whereas the repeated block at 48000 above added none.
    EXPECT_EQ(ring->generation, generation + 1);
    EXPECT_EQ(ring->sampleRate, 44100.0);
    EXPECT_EQ(ring->maxBlock, 512);
}

// The route to a missing device must leave the fifo's write position at 0, yet the meter still
// follows the track: an input of 0.5 reads about -6.02 dB.
TEST(SendProcessor, MissingBridgeDeviceSendsNothingButMeters) {
    SendProcessor p;
    setRaw(p, "dest", 5);  // no device "TQBridge_5" here: the link never runs
    p.prepareToPlay(48000, 512);
    auto buffer = filled(2, 512, 0.5f);
    process(p, buffer);
    EXPECT_FALSE(p.link.running.load());
    EXPECT_EQ(p.link.fifo.writePos.load(), 0u);
    EXPECT_NEAR(p.levelDb.load(), 20 * std::log10(0.5f), 1e-4);
}

// A teleprompter program on the port: the packets as they arrive.
class Teleprompter : public testing::Test {
protected:
    // The port is bound before the test body creates its processor, so the first packet already
    // finds a listener.
    void SetUp() override { ASSERT_TRUE(socket.bindToPort(SendProcessor::kPort, "127.0.0.1")); }

    struct Packet {
        uint32_t magic = 0, number = 0;
        int32_t rate = 0, count = 0;
        std::vector<float> samples;
    };

    // Waits up to 10 seconds for one datagram. On a timeout or a packet shorter than the 16-byte
    // header it returns an empty Packet, so the caller's checks fail instead of the test hanging.
    Packet next() {
        Packet p;
        std::vector<char> data(4096);
        if (socket.waitUntilReady(true, 10000) != 1) return p;
        const int size = socket.read(data.data(), static_cast<int>(data.size()), false);
        if (size < 16) return p;
        std::memcpy(&p.magic, data.data(), 4);
        // The header's order is magic, rate, number, count, unlike the struct's, so each field is
        // copied from its own offset.
        std::memcpy(&p.rate, data.data() + 4, 4);
        std::memcpy(&p.number, data.data() + 8, 4);
        std::memcpy(&p.count, data.data() + 12, 4);
        // The sample count comes from the datagram's size, not from the header: 1936 bytes give
        // (1936 - 16) / 4 = 480. Tests can thus compare it with the count the header claims.
        p.samples.resize(static_cast<size_t>(size - 16) / 4);
        std::memcpy(p.samples.data(), data.data() + 16, p.samples.size() * 4);
        return p;
    }

    juce::DatagramSocket socket{false};
};

// A block of 1000 samples makes two packets of 480 and leaves 40 waiting, which go out only when
// "on" turns 0. The ramp gives every sample its own value, so a lost or repeated one would show at
// the packet borders.
TEST_F(Teleprompter, SendsFullPacketsThenFlushesWhenSwitchedOff) {
    SendProcessor p;  // "dest" 0 by default
    p.prepareToPlay(48000, 1000);
    juce::AudioBuffer<float> buffer(2, 1000);
    for (int i = 0; i < 1000; ++i) {
        buffer.setSample(0, i, 0.001f * static_cast<float>(i));
        buffer.setSample(1, i, 0.001f * static_cast<float>(i) + 0.5f);
    }
    process(p, buffer);  // mono = (L + R) / 2

    const auto first = next();
    const auto second = next();
    EXPECT_EQ(first.magic, 0x31535154u);
    EXPECT_EQ(first.rate, 48000);
    EXPECT_EQ(first.count, 480);
    EXPECT_EQ(second.count, 480);
    EXPECT_EQ(second.number, first.number + 1);
    ASSERT_EQ(second.samples.size(), 480u);
    // The second packet starts at sample 480 of the ramp: left 0.48 and right 0.98 average to
    // 0.73.
    EXPECT_NEAR(second.samples[0], 0.001f * 480 + 0.25f, 1e-6);
    // Fill level of a circular buffer: adding 65536 keeps the difference positive when the write
    // index has wrapped and the read index has not. Here 1000 - 960 = 40.
    EXPECT_EQ((p.prompterWrite.load() - p.prompterRead.load() + 65536) % 65536, 40);

    setRaw(p, "on", 0);
    const auto rest = next();
    EXPECT_EQ(rest.count, 40);
    EXPECT_EQ(rest.number, second.number + 1);
    ASSERT_EQ(rest.samples.size(), 40u);
    // Index 39 of the last packet is sample 960 + 39 = 999, the end of the block, so the flush
    // loses nothing.
    EXPECT_NEAR(rest.samples[39], 0.001f * 999 + 0.25f, 1e-6);
}

// prepareToPlay lands while the sender thread is between taking a packet's
// samples and storing its read index: the next packet still carries only audio
// from after the prepare, none of the earlier run's.
TEST_F(Teleprompter, PrepareWhileTheSenderDrainsSendsNothingStale) {
    SendProcessor p;
    p.prepareToPlay(48000, 1000);
    p.stopThread(1000);  // the sender's steps are played by hand until it restarts
    auto stale = filled(2, 1000, 0.25f);
    process(p, stale);
    const int read = p.prompterRead.load();  // the sender has taken 480 samples from here
    p.prepareToPlay(48000, 1000);
    // Of the 1000 stale samples, 520 lie beyond this index. If prepare relied on the read index
    // alone, this store would undo its work and the next packet would begin with 0.25.
    p.prompterRead.store((read + 480) % 65536);  // and publishes its read index now
    p.startThread();

    auto fresh = filled(2, 480, 0.75f);
    // Exactly one packet's worth, so a full packet can be made of fresh samples alone; checking
    // both its ends shows that no 0.25 is mixed in.
    process(p, fresh);
    const auto packet = next();
    ASSERT_EQ(packet.samples.size(), 480u);
    EXPECT_EQ(packet.samples.front(), 0.75f);
    EXPECT_EQ(packet.samples.back(), 0.75f);
}

// With one channel there is nothing to average: 0.5 must arrive as 0.5, not as the 0.25 that
// halving a lone channel would give. The 480 samples fill one packet, so it goes out without a
// flush.
TEST_F(Teleprompter, MonoTrackIsSentUnhalved) {
    SendProcessor p;
    p.prepareToPlay(48000, 480);
    auto buffer = filled(1, 480, 0.5f);
    process(p, buffer);
    const auto packet = next();
    ASSERT_EQ(packet.samples.size(), 480u);
    EXPECT_EQ(packet.samples[100], 0.5f);
}

}  // namespace
