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

void MixFeed::run() {
    float left[kBlock], right[kBlock];
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!stopping.load(std::memory_order_relaxed)) {
        next.tv_nsec += 10000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        const double now = call::monotonicSeconds();
        // Far behind (a suspended machine, a long stall): start the ticks from now
        // rather than pushing a burst.
        if (now - (static_cast<double>(next.tv_sec) + static_cast<double>(next.tv_nsec) / 1e9) > 0.1)
            clock_gettime(CLOCK_MONOTONIC, &next);

        reader.pull(ring, left, right, kBlock, kRate, now);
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
        gst_app_src_push_buffer(src, buffer);  // takes the buffer
    }
}

}  // namespace tq::engine
