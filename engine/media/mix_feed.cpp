#include "engine/media/mix_feed.h"

#include <ctime>

#include "call/clock.h"

namespace tq::engine {

MixFeed::MixFeed(const call::Shared* ring, GstAppSrc* src)
    : ring(ring), src(GST_APP_SRC(gst_object_ref(src))), thread([this] { run(); }) {}

MixFeed::~MixFeed() {
    stopping.store(true);
    thread.join();
    gst_object_unref(src);
}

// The running time of the pipeline at the monotonic instant `tick`, or
// GST_CLOCK_TIME_NONE before the pipeline runs. Both clocks are read together,
// so whichever clock the pipeline chose, the tick keeps its place.
static GstClockTime runningTimeAt(GstElement* element, const timespec& tick) {
    GstClock* clock = gst_element_get_clock(element);
    if (!clock) return GST_CLOCK_TIME_NONE;
    const GstClockTime clockNow = gst_clock_get_time(clock);
    gst_object_unref(clock);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t sinceTick = (static_cast<int64_t>(now.tv_sec) - tick.tv_sec) * GST_SECOND + (now.tv_nsec - tick.tv_nsec);
    const int64_t running = static_cast<int64_t>(clockNow - gst_element_get_base_time(element)) - sinceTick;
    return running < 0 ? 0 : static_cast<GstClockTime>(running);
}

void MixFeed::run() {
    constexpr GstClockTime kDuration = GST_SECOND / 100;
    float left[kBlock], right[kBlock];
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    // Each block is stamped exactly 10 ms after the one before, not with the
    // moment its push happened: the RTP timestamps come from these stamps, and
    // a receiver given uneven ones drops, stretches or conceals audio.
    GstClockTime stamp = GST_CLOCK_TIME_NONE;
    while (!stopping.load(std::memory_order_relaxed)) {
        next.tv_nsec += 10000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        const double now = call::monotonicSeconds();
        // Far behind (a suspended machine, a long stall): skip the ticks missed
        // rather than pushing a burst. The stamps skip with them, whole blocks,
        // so a receiver sees packets that never came, not a shifted stream.
        bool discont = false;
        const double behind = now - (static_cast<double>(next.tv_sec) + static_cast<double>(next.tv_nsec) / 1e9);
        if (behind > 0.1) {
            const int64_t missed = static_cast<int64_t>(behind * 100);
            const int64_t ns = next.tv_nsec + missed * 10000000;
            next.tv_sec += static_cast<time_t>(ns / 1000000000);
            next.tv_nsec = ns % 1000000000;
            if (stamp != GST_CLOCK_TIME_NONE) stamp += static_cast<GstClockTime>(missed) * kDuration;
            discont = true;
        }

        reader.pull(ring, left, right, kBlock, kRate, now);
        if (stamp == GST_CLOCK_TIME_NONE) {
            stamp = runningTimeAt(GST_ELEMENT(src), next);
            if (stamp == GST_CLOCK_TIME_NONE) continue;
            discont = true;
        }
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kBlock * 8, nullptr);
        GstMapInfo map;
        if (!buffer) continue;
        if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
            float* out = reinterpret_cast<float*>(map.data);
            for (int i = 0; i < kBlock; ++i) {
                out[2 * i] = left[i];
                out[2 * i + 1] = right[i];
            }
            gst_buffer_unmap(buffer, &map);
        }
        GST_BUFFER_PTS(buffer) = stamp;
        GST_BUFFER_DURATION(buffer) = kDuration;
        if (discont) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        stamp += kDuration;
        gst_app_src_push_buffer(src, buffer);  // takes the buffer
    }
}

}  // namespace tq::engine
