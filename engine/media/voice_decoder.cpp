#include "engine/media/voice_decoder.h"

#include <opus/opus.h>

namespace tq::engine {

namespace {
constexpr int kStep = VoiceDecoder::kRate / 400;  // FEC and concealment come in whole 2.5 ms
}

VoiceDecoder::VoiceDecoder() {
    int error = OPUS_OK;
    decoder = opus_decoder_create(kRate, 2, &error);
    if (error != OPUS_OK) decoder = nullptr;
}

VoiceDecoder::~VoiceDecoder() {
    if (decoder) opus_decoder_destroy(decoder);
}

int VoiceDecoder::fillGap(int missing, const uint8_t* payload, std::size_t size) {
    missing -= missing % kStep;
    if (missing <= 0) return 0;
    // libopus conceals all but the arriving packet's length and rebuilds that
    // much from its FEC data, or conceals all of it when it has none.
    const int n = opus_decode_float(decoder, payload, static_cast<opus_int32>(size), out, missing, 1);
    return n > 0 ? n : 0;
}

VoiceDecoder::Audio VoiceDecoder::decode(uint16_t seq, uint32_t timestamp, const uint8_t* payload, std::size_t size) {
    Audio audio;
    if (!decoder || !payload || size == 0) return audio;
    const int length = opus_packet_get_nb_samples(payload, static_cast<opus_int32>(size), kRate);
    if (length <= 0 || length > kLongestPacket) return audio;
    if (started) {
        const int16_t ahead = static_cast<int16_t>(seq - nextSeq);
        // A little older than what was played: too late. Far older: the sender started again.
        if (ahead < 0 && ahead > -kLatePackets) return audio;
        // Missing packets leave their time; a pause with none missing (DTX) is not filled.
        const int32_t gap = static_cast<int32_t>(timestamp - nextTime);
        if (ahead > 0 && gap > 0 && gap <= kLongestGap) audio.rebuilt = fillGap(gap, payload, size);
    }
    int n = opus_decode_float(decoder, payload, static_cast<opus_int32>(size), out + 2 * audio.rebuilt,
                              kLongestPacket, 0);
    started = true;
    // A broken packet counts as missing: the next one fills its time.
    nextSeq = static_cast<uint16_t>(n < 0 ? seq : seq + 1);
    if (n < 0) n = 0;
    nextTime = timestamp + static_cast<uint32_t>(n);
    audio.frames = out;
    audio.count = audio.rebuilt + n;
    return audio;
}

}  // namespace tq::engine
