// The studio mix for the guests: a thread that every 10 ms pulls 480 frames
// from "/tqcall.out" with the drift-compensating reader (so the DAW's clock
// and this one never drift apart) and pushes them into the Opus encoder's
// appsrc, stamped 10 ms apart. Silence when the ring is missing, stale or
// not yet written.
#pragma once

#include <gst/app/gstappsrc.h>

#include <atomic>
#include <thread>

#include "call/reader.h"
#include "call/shared.h"

namespace tq::engine {

class MixFeed {
public:
    static constexpr int kBlock = 480;
    static constexpr double kRate = 48000;

    // Starts feeding `src` (ref taken) from `ring` (may be null).
    MixFeed(const call::Shared* ring, GstAppSrc* src);
    // Stops and joins the thread.
    ~MixFeed();
    MixFeed(const MixFeed&) = delete;
    MixFeed& operator=(const MixFeed&) = delete;

private:
    void run();

    const call::Shared* ring;
    GstAppSrc* src;
    call::Reader reader;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

}  // namespace tq::engine
