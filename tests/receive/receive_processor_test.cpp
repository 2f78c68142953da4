// TQ Receive's processor on the real guest rings (run under the ring lock).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "call/writer.h"
#include "receive/receive_processor.h"

namespace {

using tq::ReceiveProcessor;

std::string bytesOf(ReceiveProcessor& p) {
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

std::string wrap(const std::string& xml, int lengthDelta = 0, const char* magic = "VC2!") {
    std::string out(magic, 4);
    const uint32_t length = static_cast<uint32_t>(static_cast<int>(xml.size()) + lengthDelta);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((length >> (8 * i)) & 0xFF);
    return out + xml + std::string(1, '\0');
}

void setRaw(ReceiveProcessor& p, const char* id, float raw) {
    auto* param = p.parameters.getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(raw));
}

TEST(ReceiveProcessor, FreshInstanceSavesExactBytes) {
    ReceiveProcessor p;
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TQReceive><PARAM id=\"src\" value=\"1.0\"/>"
        "<PARAM id=\"on\" value=\"1.0\"/><PARAM id=\"mode\" value=\"0.0\"/><PARAM id=\"gain\" value=\"0.0\"/>"
        "</TQReceive>";
    EXPECT_EQ(bytesOf(p), wrap(xml));
    EXPECT_EQ(p.link.wantChannel.load(), 2);
}

TEST(ReceiveProcessor, RestoresRootInAnyCaseKeepingUnnamedValues) {
    ReceiveProcessor p;
    setRaw(p, "mode", 1);
    const auto data = wrap("<tqreceive><PARAM id=\"src\" value=\"17\"/><PARAM id=\"gain\" value=\"-6\"/></tqreceive>");
    p.setStateInformation(data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(p.srcValue->load(), 17.0f);
    EXPECT_EQ(p.gainValue->load(), -6.0f);
    EXPECT_EQ(p.modeValue->load(), 1.0f);
    // The route followed at once: guest 2's ring is mapped, the bridge request cleared.
    EXPECT_EQ(p.callLink.active.load(), 2);
    EXPECT_EQ(p.link.wantChannel.load(), 0);
}

TEST(ReceiveProcessor, MalformedStateChangesNothing) {
    const std::string good = "<TQReceive><PARAM id=\"gain\" value=\"-6\"/></TQReceive>";
    const struct {
        const char* what;
        std::string data;
    } cases[] = {
        {"too short", std::string("VC2!\0\0\0", 8)},
        {"wrong magic", wrap(good, 0, "VC3!")},
        {"zero length", wrap(good, -static_cast<int>(good.size()))},
        {"length beyond the data", wrap(good, 100)},
        {"not XML", wrap("this is not xml")},
        {"another root", wrap("<TQSend><PARAM id=\"gain\" value=\"-6\"/></TQSend>")},
        // The XML parser steps over a bad lead byte and whatever it claims, here spaces; at the
        // end of the text that is the terminating zero and the parser reads past the buffer.
        {"not UTF-8", wrap("<TQReceive><PARAM id=\"gain\" value=\"-6\"/>\xff   </TQReceive>")},
        // The XML parser steps over an instruction, finds text, steps back before the
        // instruction to read the text, and does so for ever.
        {"an instruction, then text", wrap("<TQReceive><?x?> t<PARAM id=\"gain\" value=\"-6\"/></TQReceive>")},
    };
    for (const auto& c : cases) {
        ReceiveProcessor p;
        setRaw(p, "src", 18);
        const auto before = bytesOf(p);
        p.link.wantChannel.store(5);  // proves the route is re-applied even so
        p.setStateInformation(c.data.data(), static_cast<int>(c.data.size()));
        EXPECT_EQ(bytesOf(p), before) << c.what;
        EXPECT_EQ(p.link.wantChannel.load(), 0) << c.what;
        EXPECT_EQ(p.callLink.active.load(), 3) << c.what;
    }
}

TEST(ReceiveProcessor, AcceptsOnlyEqualMonoOrStereoBuses) {
    using Set = juce::AudioChannelSet;
    const struct {
        Set in, out;
        bool ok;
    } cases[] = {{Set::mono(), Set::mono(), true},       {Set::stereo(), Set::stereo(), true},
                 {Set::mono(), Set::stereo(), false},    {Set::create5point1(), Set::create5point1(), false},
                 {Set::disabled(), Set::stereo(), false}};
    ReceiveProcessor p;
    for (const auto& c : cases) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(p.isBusesLayoutSupported(layout), c.ok) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

// Guest 4's ring carries a constant left 0.5 and right 0.25, freshly written.
class GuestSignal : public testing::Test {
protected:
    void SetUp() override {
        setRaw(p, "src", 19);
        ASSERT_NE(p.callLink.ring.load(), nullptr);
        p.prepareToPlay(48000, 512);
        for (int i = 0; i < 8; ++i) feed(512);  // in the blocks the guest keeps writing: the reader locks at once
    }

    // The guest keeps up with the track: what a block takes is written before it.
    void feed(int n) {
        const std::vector<float> left(static_cast<size_t>(n), level), right(static_cast<size_t>(n), level * 0.5f);
        if (auto* ring = const_cast<tq::call::Shared*>(p.callLink.ring.load()))
            writer.write(*ring, left.data(), right.data(), n, 48000);
    }

    // One block of `channels` channels holding `input`, processed.
    juce::AudioBuffer<float> process(int channels, int n, float input) {
        feed(n);
        juce::AudioBuffer<float> buffer(channels, n);
        for (int c = 0; c < channels; ++c) juce::FloatVectorOperations::fill(buffer.getWritePointer(c), input, n);
        juce::MidiBuffer midi;
        p.processBlock(buffer, midi);
        return buffer;
    }

    ReceiveProcessor p;
    tq::call::Writer writer;
    float level = 0.5f;  // left; right gets half of it
};

TEST_F(GuestSignal, ScalesFoldsAndMixes) {
    const struct {
        int channels;
        float mode, gainDb, input;
        float left, right;  // expected first two channels
    } cases[] = {
        {2, 0, 0, 0.1f, 0.5f, 0.25f},
        {2, 1, 0, 0.1f, 0.6f, 0.35f},
        {1, 0, 0, 0.1f, 0.375f, 0},
        {1, 1, 0, 0.1f, 0.475f, 0},
        {2, 0, -24, 0.1f, 0.5f * 0.0630957f, 0.25f * 0.0630957f},
        {6, 1, 0, 0.1f, 0.6f, 0.35f},
    };
    for (const auto& c : cases) {
        setRaw(p, "mode", c.mode);
        setRaw(p, "gain", c.gainDb);
        const auto out = process(c.channels, 512, c.input);
        EXPECT_NEAR(out.getSample(0, 511), c.left, 1e-5) << c.channels << " channels, mode " << c.mode;
        if (c.channels > 1) {
            EXPECT_NEAR(out.getSample(1, 511), c.right, 1e-5);
        }
        for (int ch = 2; ch < c.channels; ++ch) EXPECT_EQ(out.getMagnitude(ch, 0, 512), 0.0f);
        EXPECT_GT(p.levelDb.load(), -40.0f);
    }
}

TEST_F(GuestSignal, MeterHoldsPeaksAndFallsPerSample) {
    level = 1.0f;  // blocks enough to play out what the ring held before
    for (int i = 0; i < 24; ++i) process(2, 512, 0.0f);
    EXPECT_NEAR(p.levelDb.load(), 0.0f, 1e-4);  // full scale

    level = 0.0f;  // the guest falls silent; the ring still holds a little of the old level
    for (int i = 0; i < 24; ++i) process(2, 512, 0.0f);
    const float before = p.levelDb.load();
    process(2, 512, 0.0f);
    EXPECT_NEAR(p.levelDb.load() - before, 512 * 20 * std::log10(0.9995f), 1e-3);  // about -0.0043 dB a sample
}

TEST_F(GuestSignal, OffAndOversizedBlocksPassThrough) {
    process(2, 512, 0.1f);
    ASSERT_GT(p.levelDb.load(), -100.0f);
    auto big = process(2, 8192, 0.1f);  // above the 4096-frame scratch
    EXPECT_EQ(big.findMinMax(0, 0, 8192), juce::Range<float>(0.1f, 0.1f));
    EXPECT_EQ(p.levelDb.load(), -100.0f);

    process(2, 512, 0.1f);
    setRaw(p, "on", 0);
    const auto off = process(6, 512, 0.1f);
    EXPECT_EQ(off.findMinMax(1, 0, 512), juce::Range<float>(0.1f, 0.1f));
    EXPECT_EQ(off.getMagnitude(4, 0, 512), 0.0f);
    EXPECT_EQ(p.levelDb.load(), -100.0f);
    EXPECT_EQ(p.callLink.active.load(), 0);
}

}  // namespace
