#include "engine/media/guest_audio.h"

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
        written.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
        in += 2 * n;
        frames -= static_cast<std::size_t>(n);
    }
}

GstFlowReturn GuestAudio::onSample(GstAppSink* sink, gpointer self) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // The caps pin F32LE stereo interleaved at 48 kHz; a partial frame is dropped.
        static_cast<GuestAudio*>(self)->write(reinterpret_cast<const float*>(map.data), map.size / 8);
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

}  // namespace tq::engine
