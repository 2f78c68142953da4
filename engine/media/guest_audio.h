// One guest's voice into its ring, from GStreamer's streaming thread: the
// appsink's callback takes each Opus RTP packet as webrtcbin's jitter buffer
// lets it go, decodes it at once (VoiceDecoder: FEC only for a missing
// packet) to 48 kHz float stereo, and writes it in blocks of at most 10 ms
// with the ring's writer protocol. Besides GStreamer's own sample hand-over,
// no locks and no allocation: the decoder and the scratch live here.
//
// One GuestAudio per peer connection, so every new connection of a guest
// starts a new stream on the ring (a format change); when the connection
// closes the writes simply stop and readers fall silent by their own rules.
#pragma once

#include <gst/app/gstappsink.h>

#include <atomic>
#include <cstdint>

#include "call/shared.h"
#include "call/writer.h"
#include "engine/media/voice_decoder.h"

namespace tq::engine {

class GuestAudio {
public:
    static constexpr int kBlock = 480;  // 10 ms at 48 kHz
    static constexpr double kRate = 48000;

    explicit GuestAudio(call::Shared* ring) : ring(ring) {}
    GuestAudio(const GuestAudio&) = delete;
    GuestAudio& operator=(const GuestAudio&) = delete;

    // False when libopus gave no decoder.
    bool ok() const { return decoder.ok(); }
    // Makes `sink` (application/x-rtp, Opus) call this object for every
    // packet. This object must outlive the sink's streaming (the sink is set
    // to NULL first).
    void attach(GstAppSink* sink);

    // Frames written so far (any thread).
    uint64_t frames() const { return written.load(std::memory_order_relaxed); }

    // Writes interleaved stereo frames in blocks of at most kBlock (streaming thread).
    void write(const float* interleaved, std::size_t frames);

private:
    static GstFlowReturn onSample(GstAppSink* sink, gpointer self);

    call::Shared* ring;
    call::Writer writer;
    VoiceDecoder decoder;
    float left[kBlock] = {};
    float right[kBlock] = {};
    std::atomic<uint64_t> written{0};
};

}  // namespace tq::engine
