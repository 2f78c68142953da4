// A guest's Opus packets to 48 kHz float stereo, each packet as soon as it
// comes, with in-band FEC only where a packet is missing.
//
// A packet that follows the one before is decoded at once. When packets are
// missing and the next one arrives, the gap is filled first: libopus rebuilds
// the last missing packet from the FEC data the arriving one carries (a
// concealment for the ones before it, or for the last one when the packet
// carries none), then the arriving packet is decoded. So an in-order stream
// is never held back, which decoding every packet one late would cost.
//
// Packets come in order (webrtcbin's jitter buffer); one up to kLatePackets
// older than the last, or a repeat, is dropped, and one older still starts
// the stream again. A gap longer than kLongestGap is not filled: the stream goes on
// from the arriving packet, as after a pause.
//
// Real-time safe: the decoder and the output are made at construction; no
// locks, no allocation after. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct OpusDecoder;

namespace tq::engine {

class VoiceDecoder {
public:
    static constexpr int kRate = 48000;                 // Opus's RTP clock, and the ring's rate
    static constexpr int kLongestPacket = kRate * 120 / 1000;
    static constexpr int kLongestGap = kRate * 120 / 1000;
    static constexpr int kLatePackets = 100;

    VoiceDecoder();
    ~VoiceDecoder();
    VoiceDecoder(const VoiceDecoder&) = delete;
    VoiceDecoder& operator=(const VoiceDecoder&) = delete;

    bool ok() const { return decoder != nullptr; }

    struct Audio {
        const float* frames = nullptr;  // interleaved stereo, valid until the next call
        int count = 0;                  // frames: the rebuilt gap, then the packet's own
        int rebuilt = 0;                // of which rebuilt or concealed
    };
    // One RTP packet's Opus payload with its sequence number and timestamp.
    Audio decode(uint16_t seq, uint32_t timestamp, const uint8_t* payload, std::size_t size);

private:
    int fillGap(int missing, const uint8_t* payload, std::size_t size);

    OpusDecoder* decoder = nullptr;
    bool started = false;
    uint16_t nextSeq = 0;
    uint32_t nextTime = 0;
    float out[2 * (kLongestGap + kLongestPacket)] = {};
};

}  // namespace tq::engine
