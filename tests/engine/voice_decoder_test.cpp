// The guest's decoder against real libopus: a speaking voice encoded as a
// browser sends it (10 ms packets, in-band FEC, 32 kb/s), then decoded as it
// arrives, in order or with packets lost.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <set>
#include <vector>

#include "engine/media/voice_decoder.h"

namespace {

using tq::engine::VoiceDecoder;

constexpr int kPacket = 480;  // 10 ms
constexpr int kPackets = 100;

struct Packet {
    uint16_t seq;
    uint32_t time;
    std::vector<uint8_t> bytes;
};

// A voiced sound that glides and swells, so what concealment guesses from the
// packet before differs from what was said.
std::vector<Packet> speak() {
    int error = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
    opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(10));
    std::vector<Packet> packets;
    double phase = 0;
    for (int p = 0; p < kPackets; ++p) {
        float pcm[2 * kPacket];
        for (int i = 0; i < kPacket; ++i) {
            const double t = (p * kPacket + i) / 48000.0;
            const double f0 = 140 + 80 * std::sin(2 * M_PI * 3 * t);
            phase += 2 * M_PI * f0 / 48000;
            double v = 0;
            for (int h = 1; h <= 8; ++h) v += std::sin(h * phase) / h;
            v *= 0.15 * (1.2 + std::sin(2 * M_PI * 5 * t));
            pcm[2 * i] = pcm[2 * i + 1] = static_cast<float>(v);
        }
        uint8_t out[1500];
        const int n = opus_encode_float(enc, pcm, kPacket, out, sizeof out);
        packets.push_back({static_cast<uint16_t>(65500 + p), static_cast<uint32_t>(4000000000u + p * kPacket),
                           std::vector<uint8_t>(out, out + n)});
    }
    opus_encoder_destroy(enc);
    return packets;
}

// Left channel of every packet fed, lost ones left out.
std::vector<float> decodeAll(const std::vector<Packet>& packets, const std::set<int>& lost = {}) {
    VoiceDecoder decoder;
    std::vector<float> left;
    for (int p = 0; p < kPackets; ++p) {
        if (lost.count(p)) continue;
        const auto a = decoder.decode(packets[p].seq, packets[p].time, packets[p].bytes.data(), packets[p].bytes.size());
        for (int i = 0; i < a.count; ++i) left.push_back(a.frames[2 * i]);
    }
    return left;
}

// Energy of the difference over the energy of the reference, in packet p.
double error(const std::vector<float>& heard, const std::vector<float>& reference, int p) {
    double diff = 0, energy = 0;
    for (int i = p * kPacket; i < (p + 1) * kPacket; ++i) {
        diff += (heard[i] - reference[i]) * (heard[i] - reference[i]);
        energy += reference[i] * reference[i];
    }
    return diff / energy;
}

TEST(VoiceDecoder, InOrderPacketsComeOutAtOnceAsLibopusDecodesThem) {
    const auto packets = speak();
    int error = 0;
    OpusDecoder* plain = opus_decoder_create(48000, 2, &error);
    VoiceDecoder decoder;
    ASSERT_TRUE(decoder.ok());
    for (const Packet& p : packets) {
        float expected[2 * kPacket];
        ASSERT_EQ(opus_decode_float(plain, p.bytes.data(), static_cast<int>(p.bytes.size()), expected, kPacket, 0),
                  kPacket);
        const auto a = decoder.decode(p.seq, p.time, p.bytes.data(), p.bytes.size());
        ASSERT_EQ(a.count, kPacket) << "packet " << p.seq;  // its own audio, none held back
        EXPECT_EQ(a.rebuilt, 0);
        for (int i = 0; i < 2 * kPacket; ++i) ASSERT_EQ(a.frames[i], expected[i]) << "packet " << p.seq;
    }
    // A repeat, or one the jitter buffer let go too late, is not played again.
    const Packet& old = packets[kPackets - 3];
    EXPECT_EQ(decoder.decode(old.seq, old.time, old.bytes.data(), old.bytes.size()).count, 0);
    opus_decoder_destroy(plain);
}

// What plain concealment makes of the same losses, for comparison.
std::vector<float> conceal(const std::vector<Packet>& packets, const std::set<int>& lost) {
    int error = 0;
    OpusDecoder* plc = opus_decoder_create(48000, 2, &error);
    std::vector<float> left;
    float pcm[2 * kPacket];
    for (int p = 0; p < kPackets; ++p) {
        const bool gone = lost.count(p) > 0;
        const int n = opus_decode_float(plc, gone ? nullptr : packets[p].bytes.data(),
                                        gone ? 0 : static_cast<int>(packets[p].bytes.size()), pcm, kPacket, 0);
        for (int i = 0; i < n; ++i) left.push_back(pcm[2 * i]);
    }
    opus_decoder_destroy(plc);
    return left;
}

// The FEC copy is coded more coarsely than the packet itself, so the rebuilt
// packet is judged over many losses: near what was sent, and far nearer than
// concealment gets.
TEST(VoiceDecoder, ALostPacketIsRebuiltFromTheNextOnesFec) {
    const auto packets = speak();
    const auto reference = decodeAll(packets);
    struct Case {
        int before;      // packets lost before the one the next packet's FEC carries: those are concealed
        double closest;  // mean error of the rebuilt packet at most
    };
    for (const Case& c : {Case{0, 0.5}, Case{1, 1.5}}) {
        double rebuilt = 0, guessed = 0, after = 0;
        int losses = 0;
        for (int p = 20; p < kPackets - 5; p += 3, ++losses) {
            std::set<int> lost;
            for (int k = p - c.before; k <= p; ++k) lost.insert(k);
            const auto heard = decodeAll(packets, lost);
            ASSERT_EQ(heard.size(), reference.size()) << "the lost time is filled, no more";
            rebuilt += error(heard, reference, p);
            guessed += error(conceal(packets, lost), reference, p);
            after += error(heard, reference, p + 3);
        }
        rebuilt /= losses, guessed /= losses, after /= losses;
        SCOPED_TRACE(testing::Message() << c.before + 1 << " lost in a row: rebuilt " << rebuilt << ", concealed "
                                        << guessed << ", 30 ms later " << after);
        EXPECT_LT(rebuilt, c.closest);
        EXPECT_LT(rebuilt, guessed / 2);
        EXPECT_LT(after, 0.1) << "the voice goes on as sent";
    }
}

}  // namespace
