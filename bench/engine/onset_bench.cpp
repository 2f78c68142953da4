// A click made by a guest (pushed into its Opus encoder) to the moment the
// engine has written it into the guest's ring: encoder, RTP over loopback,
// jitter buffer, decoder and the ring write. Runs on rings of its own (not the
// product's names), so it can run by hand on a studio machine. The arguments
// are webrtcbin's jitter buffer latency in ms (the product's default first)
// and the loss: every how many packets one is dropped on the guest's way out
// (0: none). Besides the click's way, it reports the longest the ring waited
// for a write each second (median and largest): what TQ Receive's reader keeps
// in hand.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsrc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

#include "call/clock.h"
#include "call/mapping.h"
#include "engine/media/gst_peers.h"
#include "engine/studio.h"
#include "test_guest.h"

namespace {

using namespace tq::engine;

struct NoSink : PieceSink {
    void onPiece(int, const Piece&, const AckFn&) override {}
};

// The guest's voice: 10 ms of silence every 10 ms, with a click on request:
// 5 ms of 1 kHz, which a lost packet's FEC copy carries too.
class Voice {
public:
    explicit Voice(GstElement* src) : src(src), thread([this] { run(); }) {}
    ~Voice() {
        stop = true;
        thread.join();
        gst_object_unref(src);
    }
    void click() { wanted = true; }
    double clickedAt() const { return at.load(); }

private:
    void run() {
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!stop) {
            GstBuffer* b = gst_buffer_new_allocate(nullptr, 480 * 8, nullptr);
            GstMapInfo map;
            gst_buffer_map(b, &map, GST_MAP_WRITE);
            float* f = reinterpret_cast<float*>(map.data);
            std::fill(f, f + 960, 0.0f);
            const bool click = wanted.exchange(false);
            if (click)
                for (int i = 0; i < 240; ++i)
                    f[2 * i] = f[2 * i + 1] = static_cast<float>(0.8 * std::sin(2 * M_PI * 1000 * (i + 0.5) / 48000));
            gst_buffer_unmap(b, &map);
            if (click) at = tq::call::monotonicSeconds();
            gst_app_src_push_buffer(GST_APP_SRC(src), b);
            next.tv_nsec += 10000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }
    GstElement* src;
    std::atomic<bool> stop{false}, wanted{false};
    std::atomic<double> at{0};
    std::thread thread;
};

// Drops every `every`-th packet the guest sends.
GstPadProbeReturn dropSome(GstPad*, GstPadProbeInfo*, gpointer p) {
    auto* n = static_cast<std::pair<long, long>*>(p);
    return n->second > 0 && ++n->first % n->second == 0 ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

// The longest wait between two writes into the ring, each second.
class GapWatch {
public:
    explicit GapWatch(const tq::call::Shared& ring) : ring(ring), thread([this] { run(); }) {}
    ~GapWatch() { longest(); }
    std::vector<double> longest() {
        stop = true;
        if (thread.joinable()) thread.join();
        return perSecond;
    }

private:
    void run() {
        uint64_t seen = ring.written.load();
        double last = tq::call::monotonicSeconds(), second = last, worst = 0;
        while (!stop) {
            const timespec nap{0, 250000};
            nanosleep(&nap, nullptr);
            const double now = tq::call::monotonicSeconds();
            const uint64_t w = ring.written.load(std::memory_order_acquire);
            if (w != seen) {
                worst = std::max(worst, now - last);
                seen = w;
                last = now;
            }
            if (now - second >= 1) {
                perSecond.push_back(worst * 1000);
                worst = 0;
                second = now;
            }
        }
    }
    const tq::call::Shared& ring;
    std::atomic<bool> stop{false};
    std::vector<double> perSecond;
    std::thread thread;
};

void guestClickToRing(benchmark::State& state) {
    gst_init(nullptr, nullptr);
    const std::string ringName = "/tq-engine-bench." + std::to_string(getpid());
    tq::call::Mapping ring;
    if (!ring.open(ringName.c_str())) {
        state.SkipWithError("no ring");
        return;
    }
    Rings rings;
    rings.guest[1] = ring.shared;
    GstPeers media(rings, [](const std::string&) {});
    media.setLocalAddresses({"127.0.0.1"});
    media.setLatencyMs(static_cast<unsigned>(state.range(0)));
    media.start();
    NoSink sink;
    Studio studio(media, sink, [](const std::string&) {});
    media.setEvents(&studio);
    std::unique_ptr<test::TestGuest> guest;
    const auto fromGuest = [&](const Json& m) { studio.fromServer(m.dump(), tq::call::monotonicSeconds()); };
    studio.signalingUp([&](const std::string& text) {
        const Json m = Json::parse(text);
        if (m["t"] == "offer") guest->takeOffer(m["sdp"]);
        if (m["t"] == "ice") guest->addCandidate(m["candidate"], m["mline"]);
        return true;
    });
    guest = std::make_unique<test::TestGuest>(
        "appsrc name=voice is-live=true format=time do-timestamp=true "
        "caps=audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved",
        [&](const std::string& sdp) { fromGuest(Json{{"t", "answer"}, {"from", 1}, {"sdp", sdp}}); },
        [&](const std::string& c, int mline) { fromGuest(Json{{"t", "ice"}, {"from", 1}, {"candidate", c}, {"mline", mline}}); });
    Voice voice(guest->element("voice"));
    std::pair<long, long> loss{0, static_cast<long>(state.range(1))};
    GstElement* pay = guest->element("voicepay");
    GstPad* sent = gst_element_get_static_pad(pay, "src");
    gst_pad_add_probe(sent, GST_PAD_PROBE_TYPE_BUFFER, dropSome, &loss, nullptr);
    gst_object_unref(sent);
    gst_object_unref(pay);
    fromGuest(Json{{"t", "guest"}, {"slot", 1}, {"gid", "0123456789abcdef"}, {"name", "Bench"}, {"state", "joined"}});
    if (!test::runUntil([&] { return media.audioFrames(1) > 48000; })) {
        state.SkipWithError("the guest never connected");
        return;
    }

    std::vector<double> ms;
    const tq::call::Shared& r = *ring.shared;
    GapWatch gaps(r);
    for (auto _ : state) {
        const uint64_t from = r.written.load();
        voice.click();
        double seen = 0;
        uint64_t scanned = from;
        test::runUntil([&] {
            const uint64_t w = r.written.load(std::memory_order_acquire);
            for (; scanned < w; ++scanned)
                if (std::fabs(r.frames[2 * (scanned & tq::call::kSlotMask)]) > 0.3f) {
                    seen = tq::call::monotonicSeconds();
                    return true;
                }
            return false;
        });
        const double latency = seen > 0 ? seen - voice.clickedAt() : 1;
        state.SetIterationTime(latency);
        ms.push_back(latency * 1000);
        test::runUntil([&] { return tq::call::monotonicSeconds() - seen > 0.15; });  // the click's tail passes
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    std::vector<double> longest = gaps.longest();
    std::sort(longest.begin(), longest.end());
    if (!longest.empty()) {
        state.counters["gap_median_ms"] = longest[longest.size() / 2];
        state.counters["gap_largest_ms"] = longest.back();
    }
    guest.reset();
    shm_unlink(ringName.c_str());
}

BENCHMARK(guestClickToRing)
    ->Args({60, 0})
    ->Args({20, 0})
    ->Args({60, 50})
    ->Args({20, 50})
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
