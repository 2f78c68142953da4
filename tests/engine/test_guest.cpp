/*
 * Runs the far end of a WebRTC call inside a test and measures what it hears. The constructor
 * starts the pipeline, and takeOffer then works through a chain of promises: remote description,
 * answer, local description. Audio, packets and channel messages are stored under one mutex by
 * GStreamer callbacks, and the accessors return copies. Answers and candidates leave through the
 * default main context, so they arrive only while something such as runUntil keeps it turning.
 */
#include "test_guest.h"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace tq::engine::test {
namespace {

// Runs `fn` on the default main context later.
void toMain(std::function<void()> fn) {
    // The function is moved to the heap because it runs after this call has returned; the destroy
    // callback deletes it.
    auto* f = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            // Runs once: removing the source also triggers the delete below.
            return G_SOURCE_REMOVE;
        },
        f, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace

std::string toneSource(double hz) {
    return "audiotestsrc is-live=true wave=sine volume=0.3 freq=" + std::to_string(hz);
}

std::string pictureSource() { return "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=15/1"; }

std::string colourSource(uint32_t rgb, int width, int height, int fps) {
    char colour[16];
    // The colour is written as ARGB with full alpha, so 0x00ff00 becomes "0xff00ff00". The mask
    // keeps it to six digits, which bounds the text to ten characters and fits the buffer.
    std::snprintf(colour, sizeof colour, "0xff%06x", rgb & 0xffffff);
    return std::string("videotestsrc name=camera is-live=true pattern=solid-color foreground-color=") + colour +
           " ! video/x-raw,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
           ",framerate=" + std::to_string(fps) + "/1";
}

// Null when no element has that name; otherwise the caller must unref the result.
GstElement* TestGuest::element(const char* name) { return gst_bin_get_by_name(GST_BIN(pipeline), name); }

TestGuest::TestGuest(const std::string& voice, std::function<void(const std::string&)> answer,
                     std::function<void(const std::string&, int)> candidate, const std::string& picture)
    : answerOut(std::move(answer)), candidateOut(std::move(candidate)) {
    // Both fragments are joined to the rest by "!", so each must end in something that can be
    // linked. The loss percentage matters as well as the FEC switch: Opus adds no FEC data while
    // it expects no loss.
    const std::string description =
        std::string("webrtcbin name=w bundle-policy=max-bundle latency=60 ") +
        voice + " ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! opusenc frame-size=10 inband-fec=true packet-loss-percentage=5 ! rtpopuspay name=voicepay pt=111 "
        "! application/x-rtp,media=audio,encoding-name=OPUS,payload=111 ! w. " +
        picture + " ! videoconvert ! vp8enc deadline=1 "
        "! rtpvp8pay pt=96 ! application/x-rtp,media=video,encoding-name=VP8,payload=96 ! w.";
    GError* error = nullptr;
    pipeline = gst_parse_launch(description.c_str(), &error);
    if (error) g_error_free(error);
    webrtc = gst_bin_get_by_name(GST_BIN(pipeline), "w");
    GObject* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    gboolean added = FALSE;
    // Limits ICE to the loopback address, so the machine's other network interfaces play no part.
    // It has to be set before candidates are gathered.
    g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
    g_object_unref(ice);
    // The handlers are connected before the pipeline starts, so no early signal is missed. They
    // receive a bare pointer to this guest.
    g_signal_connect(webrtc, "pad-added", G_CALLBACK(onPadAdded), this);
    g_signal_connect(webrtc, "on-ice-candidate", G_CALLBACK(onCandidate), this);
    g_signal_connect(webrtc, "on-data-channel", G_CALLBACK(onDataChannel), this);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
}

TestGuest::~TestGuest() {
    // Stops the streaming threads, which call back into this object, before any reference is
    // dropped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    if (channel) gst_object_unref(channel);
    gst_object_unref(webrtc);
    gst_object_unref(pipeline);
}

void TestGuest::takeOffer(const std::string& sdp) {
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new_from_text(sdp.c_str(), &message);
    // Takes over the parsed message, so only the offer is freed at the end.
    GstWebRTCSessionDescription* offer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, message);
    // Creating the answer waits for this promise, since it depends on the remote description being
    // set.
    GstPromise* promise = gst_promise_new_with_change_func(
        [](GstPromise* p, gpointer self) {
            gst_promise_unref(p);
            auto* guest = static_cast<TestGuest*>(self);
            GstPromise* created = gst_promise_new_with_change_func(
                [](GstPromise* p, gpointer self) {
                    auto* guest = static_cast<TestGuest*>(self);
                    GstWebRTCSessionDescription* answer = nullptr;
                    // This copies the answer out of the reply, so it must happen before the
                    // promise holding the reply is released.
                    gst_structure_get(gst_promise_get_reply(p), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer,
                                      nullptr);
                    gst_promise_unref(p);
                    // Without an answer the callback is not called, and a waiting test runs into
                    // its time limit.
                    if (!answer) return;
                    g_signal_emit_by_name(guest->webrtc, "set-local-description", answer, nullptr);
                    gchar* text = gst_sdp_message_as_text(answer->sdp);
                    std::string sdp = text;
                    g_free(text);
                    gst_webrtc_session_description_free(answer);
                    // The promise is answered on a GStreamer thread; the text is copied into the
                    // function and handed over on the main context.
                    toMain([guest, sdp] { guest->answerOut(sdp); });
                },
                guest, nullptr);
            g_signal_emit_by_name(guest->webrtc, "create-answer", nullptr, created);
        },
        this, nullptr);
    g_signal_emit_by_name(webrtc, "set-remote-description", offer, promise);
    gst_webrtc_session_description_free(offer);
}

void TestGuest::addCandidate(const std::string& candidate, int mline) {
    g_signal_emit_by_name(webrtc, "add-ice-candidate", static_cast<guint>(mline), candidate.c_str());
}

void TestGuest::onCandidate(GstElement*, guint mline, gchar* candidate, gpointer p) {
    auto* self = static_cast<TestGuest*>(p);
    // Copied because the signal's string is not ours to keep until the main context runs.
    std::string c = candidate;
    toMain([self, c, mline] { self->candidateOut(c, static_cast<int>(mline)); });
}

void TestGuest::onPadAdded(GstElement*, GstPad* pad, gpointer p) {
    auto* self = static_cast<TestGuest*>(p);
    // Only source pads carry received media.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    // The chain handles Opus audio only. TRUE gives the bin a "sink" pad of its own, linked below.
    // With sync=false samples come as they arrive, not at their clock time; async=false keeps the
    // running pipeline from waiting for this late sink; new-sample needs emit-signals.
    GstElement* bin = gst_parse_bin_from_description(
        "rtpopusdepay name=depay ! opusdec ! audioconvert ! audioresample ! audio/x-raw,format=F32LE,rate=48000,channels=2 "
        "! appsink name=heard sync=false async=false emit-signals=true",
        TRUE, nullptr);
    gst_bin_add(GST_BIN(self->pipeline), bin);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "heard");
    g_signal_connect(sink, "new-sample", G_CALLBACK(onSample), self);
    gst_object_unref(sink);
    GstElement* depay = gst_bin_get_by_name(GST_BIN(bin), "depay");
    GstPad* rtp = gst_element_get_static_pad(depay, "sink");
    // Placed ahead of the depayloader, where sequence numbers and timestamps can still be read.
    gst_pad_add_probe(rtp, GST_PAD_PROBE_TYPE_BUFFER, onPacket, self, nullptr);
    gst_object_unref(rtp);
    gst_object_unref(depay);
    // A bin added to a running pipeline does not start by itself; it is brought up before linking,
    // so it can accept the first packet.
    gst_element_sync_state_with_parent(bin);
    GstPad* in = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, in);
    gst_object_unref(in);
}

GstFlowReturn TestGuest::onSample(GstElement* sink, gpointer p) {
    auto* self = static_cast<TestGuest*>(p);
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample) return GST_FLOW_OK;
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const float* f = reinterpret_cast<const float*>(map.data);
        std::lock_guard<std::mutex> g(self->lock);
        // Samples are interleaved left and right as 4-byte floats, so every second one is kept.
        // The bound admits whole frames only: 7 floats give indexes 0, 2 and 4.
        for (std::size_t i = 0; i + 1 < map.size / 4; i += 2) self->left.push_back(f[i]);
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstPadProbeReturn TestGuest::onPacket(GstPad*, GstPadProbeInfo* info, gpointer p) {
    auto* self = static_cast<TestGuest*>(p);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (gst_rtp_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ, &rtp)) {
        const Packet packet{gst_rtp_buffer_get_seq(&rtp), gst_rtp_buffer_get_timestamp(&rtp)};
        gst_rtp_buffer_unmap(&rtp);
        std::lock_guard<std::mutex> g(self->lock);
        self->arrived.push_back(packet);
    }
    // The packet goes on to the depayloader; the probe only looks.
    return GST_PAD_PROBE_OK;
}

std::vector<TestGuest::Packet> TestGuest::packets() {
    std::lock_guard<std::mutex> g(lock);
    return arrived;
}

void TestGuest::onDataChannel(GstElement*, GstWebRTCDataChannel* c, gpointer p) {
    auto* self = static_cast<TestGuest*>(p);
    {
        std::lock_guard<std::mutex> g(self->lock);
        // The extra reference keeps the channel alive until the destructor releases it.
        self->channel = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(c));
    }
    g_signal_connect(c, "on-open", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer p) {
                         auto* self = static_cast<TestGuest*>(p);
                         std::lock_guard<std::mutex> g(self->lock);
                         self->open = true;
                     }),
                     self);
    g_signal_connect(c, "on-message-string", G_CALLBACK(+[](GstWebRTCDataChannel*, gchar* text, gpointer p) {
                         auto* self = static_cast<TestGuest*>(p);
                         std::lock_guard<std::mutex> g(self->lock);
                         self->received.emplace_back(text);
                     }),
                     self);
    // A channel announced by the studio may already be open when it arrives here.
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    // Read after the handlers are connected: a channel that opens in between is caught by one or
    // both, and setting the flag twice does no harm.
    g_object_get(c, "ready-state", &state, nullptr);
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
        std::lock_guard<std::mutex> g(self->lock);
        self->open = true;
    }
}

bool TestGuest::channelOpen() {
    std::lock_guard<std::mutex> g(lock);
    return open;
}

bool TestGuest::send(const std::vector<uint8_t>& message) {
    GstWebRTCDataChannel* c = nullptr;
    {
        std::lock_guard<std::mutex> g(lock);
        if (!open) return false;
        // The pointer stays valid outside the lock because the guest holds its reference until
        // destruction. Sending unlocked leaves the callbacks free to store what arrives meanwhile.
        c = channel;
    }
    GBytes* bytes = g_bytes_new(message.data(), message.size());
    GError* error = nullptr;
    const bool sent = gst_webrtc_data_channel_send_data_full(c, bytes, &error);
    if (error) g_error_free(error);
    g_bytes_unref(bytes);
    return sent;
}

std::vector<std::string> TestGuest::texts() {
    std::lock_guard<std::mutex> g(lock);
    return received;
}

std::vector<float> TestGuest::heard(std::size_t frames) {
    std::lock_guard<std::mutex> g(lock);
    // Asking for 48000 frames when 30000 have been heard returns those 30000.
    const std::size_t n = std::min(frames, left.size());
    return std::vector<float>(left.end() - static_cast<long>(n), left.end());
}

bool runUntil(const std::function<bool()>& done, const std::function<void()>& each) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // Handles everything already pending without blocking, then lets the test look at the
        // result.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (each) each();
        // Checked after the events and `each`, so a condition met in this turn ends the wait at
        // once. The deadline is looked at only between turns, so a slow callback can overrun it.
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

double pitchHz(const std::vector<float>& s, double rate) {
    if (s.size() < 2) return 0;
    int rising = 0;
    std::size_t first = 0, last = 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        // A sample of exactly zero counts as risen, so a crossing that touches zero is counted
        // once.
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (rising == 0) first = i;
            last = i;
            ++rising;
        }
    }
    // One crossing spans no full period, and the division below would be by zero.
    if (rising < 2) return 0;
    // Crossings enclose one period fewer than their number: three of them, at 48, 96 and 144 with
    // a rate of 48000, give 2 * 48000 / 96 = 1000 Hz.
    return (rising - 1) * rate / static_cast<double>(last - first);
}

double rms(const std::vector<float>& s) {
    double sum = 0;
    // Summed in double, so long recordings lose little precision; an empty one gives 0.
    for (float v : s) sum += double(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

}  // namespace tq::engine::test
