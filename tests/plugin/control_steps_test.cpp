// A step in a control of either processor, as automation or a hand on the
// control makes one, in the middle of a run on real rings, a bridge FIFO and the
// teleprompter FIFO. Every signal here is constant, so a jump from one sample to
// the next in what reaches the track or a destination is the control's: none
// may exceed kMaxStep (a step of the plain product is 0.1 or more in every
// case). Before the step and once it has settled, the output is exactly the
// plain product of the received or sent signal and the level.
//
// The bridge device is played by the test: it opens the channel the processor
// asks for a few blocks after the change, as the link's timer does, pushing a
// constant into (TQ Receive) or taking what arrives in (TQ Send) the link's FIFO.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "call/clock.h"
#include "call/mapping.h"
#include "call/writer.h"
#include "receive/receive_processor.h"
#include "send/send_processor.h"

namespace {

constexpr int kBlock = 512;
constexpr int kSettle = 8;        // blocks before the change
constexpr int kAfter = 16;        // blocks after it
constexpr int kLinkFollows = 4;   // blocks after the change when the bridge device follows
constexpr float kMaxStep = 0.01f;

template <typename P>
void setRaw(P& p, const char* id, float raw) {
    auto* param = p.parameters.getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(raw));
}

float gainOf(float db) { return std::pow(10.0f, db * 0.05f); }

// The largest jump between neighbours of x, with `before` and `after` put around it.
float largestStep(std::vector<float> x, bool silentBefore, bool silentAfter) {
    if (silentBefore) x.insert(x.begin(), 0.0f);
    if (silentAfter) x.push_back(0.0f);
    float step = 0.0f;
    for (size_t i = 1; i < x.size(); ++i) step = std::max(step, std::abs(x[i] - x[i - 1]));
    return step;
}

// The bridge device of the link: the channel it has open, as the link's timer would open it.
void openBridge(tq::BridgeLink& link, int channel) {
    if (link.openChannel.load() == channel) return;
    link.running.store(false);
    link.openChannel.store(0);
    if (channel <= 0) return;
    link.fifo.reset();
    link.openChannel.store(channel);
    link.running.store(true);
}

// ---- TQ Receive -------------------------------------------------------------

struct ReceiveSetting {
    float src, mode, gainDb;
};

struct ReceiveCase {
    const char* what;
    int channels;
    ReceiveSetting from, to;
};

// What each source carries, left and right; bridge channels 1 and 2, guests 3 and 4.
std::pair<float, float> sourceLevel(int route) {
    switch (route) {
        case 0: return {0.3f, 0.6f};
        case 1: return {-0.6f, 0.2f};
        case 18: return {-0.4f, -0.2f};
        case 19: return {0.5f, 0.25f};
        default: return {0.0f, 0.0f};
    }
}

constexpr float kTrack = 0.1f;

class ReceiveWorld {
public:
    ReceiveWorld() {
        for (int g = 3; g <= 4; ++g) {
            auto& ring = guests[g - 3];
            EXPECT_TRUE(ring.open(("/tqcall.in" + std::to_string(g)).c_str()));
        }
    }

    // The guests keep writing and the bridge device pushes what the block is about to take.
    void feed(tq::ReceiveProcessor& p) {
        for (int g = 3; g <= 4; ++g) {
            const auto level = sourceLevel(g + 15);
            const std::vector<float> l(kBlock, level.first), r(kBlock, level.second);
            if (guests[g - 3].shared != nullptr)
                writers[g - 3].write(*guests[g - 3].shared, l.data(), r.data(), kBlock, 48000);
        }
        const int channel = p.link.openChannel.load();
        if (channel <= 0) return;
        const auto level = sourceLevel(channel - 1);
        const std::vector<float> l(kBlock, level.first), r(kBlock, level.second);
        // A freshly opened device first fills the FIFO to where the processor locks.
        const int pushes = p.link.fifo.writePos.load() == 0 ? 4 : 1;
        for (int i = 0; i < pushes; ++i) p.link.fifo.push(l.data(), r.data(), kBlock, tq::call::monotonicSeconds());
    }

private:
    tq::call::Mapping guests[2];
    tq::call::Writer writers[2];
};

void apply(tq::ReceiveProcessor& p, const ReceiveSetting& s) {
    setRaw(p, "src", s.src);
    setRaw(p, "mode", s.mode);
    setRaw(p, "gain", s.gainDb);
}

int bridgeChannelOf(const ReceiveSetting& s) { return s.src < 16 ? static_cast<int>(s.src) + 1 : 0; }

TEST(ControlSteps, TqReceiveNeverJumps) {
    const ReceiveCase cases[] = {
        {"gain down", 2, {19, 0, 0}, {19, 0, -12}},
        {"gain up, adding", 2, {19, 1, -12}, {19, 1, 6}},
        {"replace to add", 2, {19, 0, 0}, {19, 1, 0}},
        {"add to replace, bridge", 2, {0, 1, 0}, {0, 0, 0}},
        {"guest to guest", 2, {19, 0, 0}, {18, 0, 0}},
        {"guest to guest, mono", 1, {19, 0, 0}, {18, 0, 0}},
        {"guest to bridge", 2, {19, 0, 0}, {0, 0, 0}},
        {"bridge to guest", 2, {0, 0, 0}, {18, 0, 0}},
        {"bridge to bridge", 2, {0, 0, 0}, {1, 0, 0}},
        {"source and gain at once, adding", 2, {18, 1, 6}, {0, 1, -6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReceiveWorld world;
        tq::ReceiveProcessor p;
        apply(p, c.from);
        openBridge(p.link, bridgeChannelOf(c.from));
        p.prepareToPlay(48000, kBlock);

        std::vector<float> out[2];
        // One block: the output kept from the last settling block on, and the
        // steady product checked where nothing moves.
        const auto block = [&](int index, const ReceiveSetting& s, bool steady) {
            world.feed(p);
            juce::AudioBuffer<float> buffer(c.channels, kBlock);
            for (int ch = 0; ch < c.channels; ++ch) juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), kTrack, kBlock);
            juce::MidiBuffer midi;
            p.processBlock(buffer, midi);
            if (index >= kSettle - 1)
                for (int ch = 0; ch < c.channels; ++ch)
                    out[ch].insert(out[ch].end(), buffer.getReadPointer(ch), buffer.getReadPointer(ch) + kBlock);
            if (!steady || c.channels != 2) return;
            const float g = gainOf(s.gainDb);
            for (int ch = 0; ch < 2; ++ch) {
                const float* received = ch == 0 ? p.scratchL.data() : p.scratchR.data();
                for (int i = 0; i < kBlock; i += 97) {
                    const float wanted = s.mode > 0.5f ? kTrack + received[i] * g : received[i] * g;
                    ASSERT_EQ(buffer.getSample(ch, i), wanted) << "channel " << ch << " sample " << i;
                }
            }
        };
        for (int i = 0; i < kSettle; ++i) block(i, c.from, i == kSettle - 1);
        apply(p, c.to);
        for (int i = 0; i < kAfter; ++i) {
            if (i == kLinkFollows) openBridge(p.link, bridgeChannelOf(c.to));
            block(kSettle + i, c.to, i == kAfter - 1);
        }

        const auto level = sourceLevel(static_cast<int>(c.to.src));
        const float last = c.channels == 1 ? 0.5f * (level.first + level.second) : level.first;
        const float wanted = (c.to.mode > 0.5f ? kTrack : 0.0f) + last * gainOf(c.to.gainDb);
        EXPECT_NEAR(out[0].back(), wanted, 1e-4) << "the new setting never took over";
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_LE(largestStep(out[ch], false, false), kMaxStep) << "channel " << ch;
    }
}

// ---- TQ Send ----------------------------------------------------------------

struct SendSetting {
    float dest, gainDb;
};

struct SendCase {
    const char* what;
    SendSetting from, to;
};

constexpr float kInput = 0.5f;

// Everything that reaches each destination from the last settling block on,
// left channel (the teleprompter's one), by the destination's route.
class Destinations {
public:
    explicit Destinations(tq::SendProcessor& p) : p(p) { studio.open(tq::call::kStudioName); }

    void mark() {
        written = studio.shared->written.load();
        prompter = p.prompterWrite.load();
        bridgeChannel = p.link.openChannel.load();
        bridge = p.link.fifo.writePos.load();
    }

    // What arrived since the last mark.
    void collect() {
        const auto* ring = studio.shared;
        for (uint64_t k = written; k < ring->written.load(); ++k)
            streams[17].push_back(ring->frames[2 * (k & tq::call::kSlotMask)]);
        for (int k = prompter; k != p.prompterWrite.load(); k = (k + 1) % p.prompterSize)
            streams[0].push_back(p.prompterFifo[static_cast<size_t>(k)]);
        if (bridgeChannel > 0 && bridgeChannel == p.link.openChannel.load())
            for (uint64_t k = bridge; k < p.link.fifo.writePos.load(); ++k)
                streams[bridgeChannel].push_back(p.link.fifo.buffer[2 * (k & tq::DriftFifo::kMask)]);
        mark();
    }

    std::map<int, std::vector<float>> streams;

private:
    tq::SendProcessor& p;
    tq::call::Mapping studio;
    uint64_t written = 0, bridge = 0;
    int prompter = 0, bridgeChannel = 0;
};

void apply(tq::SendProcessor& p, const SendSetting& s) {
    setRaw(p, "dest", s.dest);
    setRaw(p, "gain", s.gainDb);
}

int bridgeChannelOf(const SendSetting& s) { return s.dest >= 1 && s.dest <= 16 ? static_cast<int>(s.dest) : 0; }

TEST(ControlSteps, TqSendNeverJumps) {
    const SendCase cases[] = {
        {"gain down, studio ring", {17, 0}, {17, -12}},
        {"gain down, teleprompter", {0, 6}, {0, -6}},
        {"gain up, bridge", {2, 0}, {2, 12}},
        {"studio ring to teleprompter", {17, 0}, {0, 0}},
        {"teleprompter to bridge", {0, 0}, {2, 0}},
        {"bridge to studio ring", {2, 0}, {17, 0}},
        {"bridge to bridge", {2, 0}, {3, 0}},
        {"destination and gain at once", {0, -6}, {17, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tq::SendProcessor p;
        p.stopThread(1000);  // the teleprompter FIFO keeps what is sent for the test to read
        apply(p, c.from);
        openBridge(p.link, bridgeChannelOf(c.from));
        p.prepareToPlay(48000, kBlock);
        Destinations destinations(p);

        const auto block = [&](int index) {
            auto buffer = juce::AudioBuffer<float>(2, kBlock);
            for (int ch = 0; ch < 2; ++ch) juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), kInput, kBlock);
            juce::MidiBuffer midi;
            if (index == kSettle - 1) destinations.mark();
            p.processBlock(buffer, midi);
            if (index >= kSettle - 1) destinations.collect();
            for (int ch = 0; ch < 2; ++ch) ASSERT_EQ(buffer.findMinMax(ch, 0, kBlock), juce::Range<float>(kInput, kInput));
        };
        for (int i = 0; i < kSettle; ++i) block(i);
        apply(p, c.to);
        for (int i = 0; i < kAfter; ++i) {
            if (i == kLinkFollows) {
                openBridge(p.link, bridgeChannelOf(c.to));
                destinations.mark();
            }
            block(kSettle + i);
        }

        // The plain product: both sides times the level; the teleprompter's (L + R) / 2 so.
        const auto steady = [](const SendSetting& s) {
            const float g = gainOf(s.gainDb);
            return s.dest == 0 ? (kInput + kInput) * (g * 0.5f) : kInput * g;
        };
        const int from = static_cast<int>(c.from.dest), to = static_cast<int>(c.to.dest);
        ASSERT_FALSE(destinations.streams[from].empty());
        ASSERT_FALSE(destinations.streams[to].empty()) << "nothing reached the new destination";
        EXPECT_EQ(destinations.streams[from].front(), steady(c.from));
        EXPECT_EQ(destinations.streams[to].back(), steady(c.to));
        for (const auto& [route, stream] : destinations.streams)
            EXPECT_LE(largestStep(stream, route != from, route != to), kMaxStep) << "to route " << route;
    }
}

}  // namespace
