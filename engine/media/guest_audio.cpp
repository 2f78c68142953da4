/*
 * Carries decoded voice from the appsink callback to the ring. Once attach() has registered this
 * object as the callback's user data, onSample() pulls each sample and decodes its mapped payload.
 * The resulting frames go to write(), which splits them into the two scratch arrays block by
 * block.
 */
#include "engine/media/guest_audio.h"

#include <gst/rtp/gstrtpbuffer.h>

namespace tq::engine {

void GuestAudio::attach(GstAppSink* sink) {
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &GuestAudio::onSample;
    gst_app_sink_set_callbacks(sink, &callbacks, this, nullptr);
}

void GuestAudio::write(const float* in, std::size_t frames) {
    while (frames > 0) {
        const int n = frames < kBlock ? static_cast<int>(frames) : kBlock;
        for (int i = 0; i < n; ++i) {
            left[i] = in[2 * i];
            right[i] = in[2 * i + 1];
        }
        if (ring) writer.write(*ring, left, right, n, kRate);
        // Frames count even when there is no ring; relaxed order is enough because the total
        // publishes no other data.
        written.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
        in += 2 * n;
        frames -= static_cast<std::size_t>(n);
    }
}

GstFlowReturn GuestAudio::onSample(GstAppSink* sink, gpointer p) {
    auto* self = static_cast<GuestAudio*>(p);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (buffer && gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
        const VoiceDecoder::Audio audio = self->decoder.decode(
            gst_rtp_buffer_get_seq(&rtp), gst_rtp_buffer_get_timestamp(&rtp),
            static_cast<const uint8_t*>(gst_rtp_buffer_get_payload(&rtp)), gst_rtp_buffer_get_payload_len(&rtp));
        gst_rtp_buffer_unmap(&rtp);
        // The frames lie in the decoder's own buffer, so the packet can be unmapped first.
        if (audio.count > 0) self->write(audio.frames, static_cast<std::size_t>(audio.count));
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

}  // namespace tq::engine
