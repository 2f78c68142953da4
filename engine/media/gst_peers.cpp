/*
 * Runs one GStreamer pipeline that encodes the studio's mix once and hands the packets through a
 * tee to one bin per guest. open() builds a guest's bin around a webrtcbin, creates the data
 * channel and asks for an offer; the offer, the candidates and what the guest sends come back
 * through signal handlers and promises. Those can run on GStreamer's threads, so they pass news
 * for the listener through Tag::post() to the main context, where peers[] is used. A result whose
 * serial is no longer the slot's is dropped there.
 */
#include "engine/media/gst_peers.h"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include "call/name.h"
#include "engine/ice_uris.h"
#include "engine/media/guest_audio.h"
#include "engine/media/mix_feed.h"
#include "engine/media/receive_priority.h"
#include "engine/sdp_offer.h"

#include <mutex>

namespace tq::engine {

constexpr int kOpusPayload = 111;
constexpr int kVp8Payload = 96;

// All that belongs to one guest's connection. open() makes it, close() frees it, and a new call in
// the same slot gets a new one. bin and webrtc are borrowed from the pipeline that holds them;
// teePad, channel and newest are references of its own, the first two given back in close(), the
// last in the destructor. Atomics and the lock cover what the streaming threads share with the
// main thread.
struct GstPeers::Peer {
    Peer(int slot, uint64_t serial, call::Shared* ring) : slot(slot), serial(serial), audio(ring) {}
    ~Peer();
    int slot;
    uint64_t serial;
    GstElement* bin = nullptr;
    GstElement* webrtc = nullptr;
    GstPad* teePad = nullptr;
    GstWebRTCDataChannel* channel = nullptr;
    bool open = false;  // the data channel (main thread)
    bool relayed = false;  // a relay candidate was gathered (main thread)
    GuestAudio audio;
    std::atomic<uint64_t> videoFrames{0};
    std::atomic<int> videoWidth{0}, videoHeight{0};
    // Set once by exchange() in onPadAdded(), so a second stream of the kind goes to
    // linkDiscard().
    std::atomic<bool> audioLinked{false}, videoLinked{false};
    // The newest decoded picture, from the video's streaming thread to the
    // main thread; a frame, not audio, so a short lock is fine here.
    std::mutex pictureLock;
    GstSample* newest = nullptr;
    // True while a delivery is waiting on the main context, which keeps at most one queued however
    // fast pictures arrive.
    std::atomic<bool> pictureQueued{false};
    Tag* videoTag = nullptr;  // set before the video branch runs
};

// Carried by each signal handler and promise of a peer. Immutable; each
// connection owns its own copy. `peer` is touched only from the peer's own
// streaming threads, which end before it is freed.
struct GstPeers::Tag {
    std::weak_ptr<GstPeers*> alive;
    GMainContext* context;
    int slot;
    uint64_t serial;
    Peer* peer;
    GstElement* webrtc;  // a reference, for promises that outlive the peer

    // Copies are freed with destroy(), not by going out of scope: the struct has no destructor, so
    // a Tag on the stack holds no reference to webrtc, while each copy made here holds one when
    // webrtc is set.
    static Tag* copy(const Tag& t) {
        Tag* c = new Tag(t);
        if (c->webrtc) gst_object_ref(c->webrtc);
        return c;
    }
    static void destroy(gpointer p, GClosure* = nullptr) {
        Tag* t = static_cast<Tag*>(p);
        if (t->webrtc) gst_object_unref(t->webrtc);
        delete t;
    }
    static void destroyNotify(gpointer p) { destroy(p); }

    // Runs `fn` on the main context, later (never inside the caller), if the
    // GstPeers still lives and this tag's peer is still the slot's.
    void post(std::function<void(GstPeers&)> fn) const {
        struct Job {
            std::weak_ptr<GstPeers*> alive;
            int slot;
            uint64_t serial;
            std::function<void(GstPeers&)> fn;
        };
        // Owned by the source: the destroy function deletes it after the run, and also when the
        // source is removed or its context ends first.
        auto* job = new Job{alive, slot, serial, std::move(fn)};
        GSource* source = g_idle_source_new();
        // An idle source would start at a lower priority and wait behind other work. With one
        // priority for all jobs, those attached first run first, which the candidate and gathering
        // handlers rely on.
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            [](gpointer p) -> gboolean {
                Job* j = static_cast<Job*>(p);
                if (auto self = j->alive.lock()) {
                    GstPeers& media = **self;
                    Peer* peer = media.peers[j->slot];
                    // A job made for slot 2, serial 7 does nothing once slot 2 is empty or holds
                    // serial 8.
                    if (peer && peer->serial == j->serial) j->fn(media);
                }
                return G_SOURCE_REMOVE;
            },
            job, [](gpointer p) { delete static_cast<Job*>(p); });
        g_source_attach(source, context);
        g_source_unref(source);
    }
};

GstPeers::Peer::~Peer() {
    if (newest) gst_sample_unref(newest);
    if (videoTag) Tag::destroy(videoTag);
}

namespace {

GstElement* make(const char* factory, const char* name = nullptr) { return gst_element_factory_make(factory, name); }

// With the mix's SSRC, so the offer names the stream before any of it has
// reached this peer's webrtcbin, and the guest can tell it apart at once.
GstCaps* opusCaps(guint ssrc) {
    return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio", "encoding-name", G_TYPE_STRING,
                               "OPUS", "clock-rate", G_TYPE_INT, 48000, "encoding-params", G_TYPE_STRING, "2", "payload",
                               G_TYPE_INT, kOpusPayload, "ssrc", G_TYPE_UINT, ssrc, nullptr);
}

GstCaps* vp8Caps() {
    return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name", G_TYPE_STRING,
                               "VP8", "clock-rate", G_TYPE_INT, 90000, "payload", G_TYPE_INT, kVp8Payload, nullptr);
}

template <typename F>
void connect(gpointer instance, const char* signal, F handler, const GstPeers::Tag& tag) {
    // The closure owns the tag's copy and frees it when the handler goes. Tags given here have a
    // null webrtc: a handler on the webrtcbin that held a reference to it would keep the element
    // alive for good.
    g_signal_connect_data(instance, signal, G_CALLBACK(handler), GstPeers::Tag::copy(tag), &GstPeers::Tag::destroy,
                          GConnectFlags(0));
}

std::string errorText(const GstStructure* reply) {
    GError* error = nullptr;
    if (reply && gst_structure_has_field(reply, "error")) gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    std::string text = error ? error->message : "no reply";
    if (error) g_error_free(error);
    return text;
}

// The decoding branch of one incoming stream, in the peer's bin: the RTP
// packets as the jitter buffer lets them go, decoded in the appsink's
// callback (GuestAudio).
bool linkAudio(GstPeers::Peer& peer, GstPad* pad) {
    GstElement* sink = make("appsink");
    if (!sink || !peer.audio.ok()) return false;
    GstCaps* caps = gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio", "encoding-name",
                                        G_TYPE_STRING, "OPUS", nullptr);
    // The ring is the buffer: hand every packet over as soon as it comes.
    g_object_set(sink, "caps", caps, "sync", FALSE, "async", FALSE, "max-buffers", 8, "drop", TRUE, nullptr);
    gst_caps_unref(caps);
    // Attached before the sink enters the bin, so the callback is in place for the first packet.
    peer.audio.attach(GST_APP_SINK(sink));
    gst_bin_add(GST_BIN(peer.bin), sink);
    // A bin already playing does not start elements added later, so this brings the sink up to the
    // bin's state before data reaches it.
    gst_element_sync_state_with_parent(sink);
    GstPad* in = gst_element_get_static_pad(sink, "sink");
    const bool ok = gst_pad_link(pad, in) == GST_PAD_LINK_OK;
    gst_object_unref(in);
    return ok;
}

// Runs on the video branch's streaming thread. It swaps the new sample in for the older one, so
// only the latest waits for the main thread; a picture that was not fetched in time is dropped
// here.
GstFlowReturn onVideoSample(GstAppSink* sink, gpointer p) {
    auto* peer = static_cast<GstPeers::Peer*>(p);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    if (GstCaps* caps = gst_sample_get_caps(sample)) {
        const GstStructure* s = gst_caps_get_structure(caps, 0);
        int w = 0, h = 0;
        if (gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h)) {
            peer->videoWidth.store(w, std::memory_order_relaxed);
            peer->videoHeight.store(h, std::memory_order_relaxed);
        }
    }
    peer->videoFrames.fetch_add(1, std::memory_order_relaxed);
    GstSample* older = nullptr;
    {
        std::lock_guard<std::mutex> hold(peer->pictureLock);
        older = peer->newest;
        peer->newest = sample;
    }
    if (older) gst_sample_unref(older);
    // Stored first, flagged second: deliverPicture() takes the picture and clears the flag under
    // the lock, so a picture stored after that finds the flag clear and posts again. If it was
    // taken in between, the extra delivery finds nothing and returns.
    if (!peer->pictureQueued.exchange(true))
        peer->videoTag->post([slot = peer->videoTag->slot](GstPeers& m) { m.deliverPicture(slot); });
    return GST_FLOW_OK;
}

bool linkVideo(GstPeers::Peer& peer, GstPad* pad, const GstPeers::Tag& tag) {
    // Decoding a picture takes milliseconds: on a thread of its own, not the
    // jitter buffer's, which runs real-time (receive_priority.h).
    GstElement* queue = make("queue");
    GstElement* depay = make("rtpvp8depay");
    GstElement* dec = make("vp8dec");
    GstElement* convert = make("videoconvert");
    GstElement* filter = make("capsfilter");
    GstElement* sink = make("appsink");
    if (!queue || !depay || !dec || !convert || !filter || !sink) return false;
    // Cairo's own pixel layout: painted as it is, scaled while painting.
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    // One buffer with drop on: an unread picture is replaced by a newer one, and the decoder does
    // not wait.
    g_object_set(sink, "sync", FALSE, "async", FALSE, "max-buffers", 1, "drop", TRUE, nullptr);
    // onVideoSample() reads this tag, so it is set before the callbacks are. ~Peer() frees it.
    peer.videoTag = GstPeers::Tag::copy(tag);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onVideoSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &peer, nullptr);
    gst_bin_add_many(GST_BIN(peer.bin), queue, depay, dec, convert, filter, sink, nullptr);
    if (!gst_element_link_many(queue, depay, dec, convert, filter, sink, nullptr)) return false;
    // Started from the sink upwards, so each element is ready before the one that feeds it can
    // push.
    for (GstElement* e : {sink, filter, convert, dec, depay, queue}) gst_element_sync_state_with_parent(e);
    GstPad* in = gst_element_get_static_pad(queue, "sink");
    const bool ok = gst_pad_link(pad, in) == GST_PAD_LINK_OK;
    gst_object_unref(in);
    return ok;
}

// A stream that is neither (or a second of a kind) is taken and dropped.
void linkDiscard(GstPeers::Peer& peer, GstPad* pad) {
    // The link matters even though the data is thrown away: an unlinked source pad would answer
    // with a not-linked error, which can stop the stream upstream of it.
    GstElement* sink = make("fakesink");
    if (!sink) return;
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(peer.bin), sink);
    gst_element_sync_state_with_parent(sink);
    GstPad* in = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, in);
    gst_object_unref(in);
}

// Sorts a new stream by its RTP caps into the audio branch, the video branch or the discard sink.
// It can run on a streaming thread, so it works on the peer's atomics and bin and posts a failure
// instead of calling the listener.
void onPadAdded(GstElement*, GstPad* pad, gpointer p) {
    const GstPeers::Tag& tag = *static_cast<GstPeers::Tag*>(p);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    // A pad can appear before its caps are set; the query then gives what it can carry.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    const char* media = s ? gst_structure_get_string(s, "media") : nullptr;
    const char* codec = s ? gst_structure_get_string(s, "encoding-name") : nullptr;
    const std::string kind = media ? media : "";
    const std::string name = codec ? codec : "";
    if (caps) gst_caps_unref(caps);

    GstPeers::Peer& peer = *tag.peer;
    bool ok = true;
    // The order of the tests matters: exchange() runs only when kind and codec match, so an
    // unknown audio codec does not use up the one audio link.
    if (kind == "audio" && name == "OPUS" && !peer.audioLinked.exchange(true)) {
        ok = linkAudio(peer, pad);
    } else if (kind == "video" && name == "VP8" && !peer.videoLinked.exchange(true)) {
        ok = linkVideo(peer, pad, tag);
    } else {
        linkDiscard(peer, pad);
    }
    if (!ok) {
        const std::string why = "cannot decode the guest's " + kind;
        tag.post([slot = tag.slot, serial = tag.serial, why](GstPeers& m) {
            if (PeerEvents* e = m.listener()) e->peerFailed(slot, serial, why);
        });
    }
}

void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer p) {
    const GstPeers::Tag& tag = *static_cast<GstPeers::Tag*>(p);
    std::string text = candidate ? candidate : "";
    tag.post([slot = tag.slot, serial = tag.serial, text, mline](GstPeers& m) {
        // Notes relay candidates before the listener is told, so gatheringDone(), posted later,
        // knows whether one came.
        m.gathered(slot, text);
        if (PeerEvents* e = m.listener()) e->localCandidate(slot, serial, text, static_cast<int>(mline));
    });
}

// Posted after the candidates gathered before it, as webrtcbin reports both in order.
void onGatheringState(GstElement* webrtc, GParamSpec*, gpointer p) {
    const GstPeers::Tag& tag = *static_cast<GstPeers::Tag*>(p);
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
    tag.post([slot = tag.slot](GstPeers& m) { m.gatheringDone(slot); });
}

// "host:port?…" of a "turn(s)://user:credential@host:port?…" URI: never the credential.
std::string turnServer(const std::string& uri) { return uri.substr(uri.rfind('@') + 1); }

void onConnectionState(GstElement* webrtc, GParamSpec*, gpointer p) {
    const GstPeers::Tag& tag = *static_cast<GstPeers::Tag*>(p);
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    // Only FAILED is reported; DISCONNECTED is passed over because ICE may recover from it.
    if (state != GST_WEBRTC_PEER_CONNECTION_STATE_FAILED) return;
    tag.post([slot = tag.slot, serial = tag.serial](GstPeers& m) {
        if (PeerEvents* e = m.listener()) e->peerFailed(slot, serial, "connection failed");
    });
}

void onChannelData(GstWebRTCDataChannel*, GBytes* bytes, gpointer p) {
    const GstPeers::Tag& tag = *static_cast<GstPeers::Tag*>(p);
    if (!bytes) return;
    // No copy: the message's bytes travel to the main thread by reference.
    std::shared_ptr<GBytes> data(g_bytes_ref(bytes), g_bytes_unref);
    tag.post([slot = tag.slot, serial = tag.serial, data](GstPeers& m) {
        // d points into data, which this job holds only while it runs; a listener that needs the
        // bytes later must copy them. An empty message arrives with size 0.
        gsize size = 0;
        const auto* d = static_cast<const uint8_t*>(g_bytes_get_data(data.get(), &size));
        if (PeerEvents* e = m.listener()) e->channelBinary(slot, serial, d, size);
    });
}

void onChannelString(GstWebRTCDataChannel*, gchar* text, gpointer p) {
    const GstPeers::Tag& tag = *static_cast<GstPeers::Tag*>(p);
    std::string t = text ? text : "";
    tag.post([slot = tag.slot, serial = tag.serial, t](GstPeers& m) {
        if (PeerEvents* e = m.listener()) e->channelText(slot, serial, t);
    });
}

void onChannelOpen(GstWebRTCDataChannel*, gpointer p) {
    const GstPeers::Tag& tag = *static_cast<GstPeers::Tag*>(p);
    // The flag changes on the main thread, where sendText() reads it, so it needs no lock.
    tag.post([slot = tag.slot](GstPeers& m) { m.markOpen(slot, true); });
}

void onChannelClose(GstWebRTCDataChannel*, gpointer p) {
    const GstPeers::Tag& tag = *static_cast<GstPeers::Tag*>(p);
    tag.post([slot = tag.slot](GstPeers& m) { m.markOpen(slot, false); });
}

// First half of the handshake: takes webrtcbin's offer, passes it through withOpusParameters(),
// sets the result as the local description and posts the same text to the listener. A reply with
// an error or without an offer ends in peerFailed() instead.
void onOfferCreated(GstPromise* promise, gpointer p) {
    const GstPeers::Tag& tag = *static_cast<GstPeers::Tag*>(p);
    const GstStructure* reply = gst_promise_get_reply(promise);
    GstWebRTCSessionDescription* offer = nullptr;
    if (reply && !gst_structure_has_field(reply, "error"))
        gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    if (!offer) {
        // The reply belongs to the promise, so the reason is built before the promise is released.
        const std::string why = "no offer: " + errorText(reply);
        gst_promise_unref(promise);
        tag.post([slot = tag.slot, serial = tag.serial, why](GstPeers& m) {
            if (PeerEvents* e = m.listener()) e->peerFailed(slot, serial, why);
        });
        return;
    }
    gchar* text = gst_sdp_message_as_text(offer->sdp);
    const std::string sdp = withOpusParameters(text);
    g_free(text);
    gst_webrtc_session_description_free(offer);
    gst_promise_unref(promise);

    GstSDPMessage* message = nullptr;
    gst_sdp_message_new_from_text(sdp.c_str(), &message);
    GstWebRTCSessionDescription* local = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, message);
    // Uses the tag's own reference to the webrtcbin, since the peer may have been closed while the
    // offer was made. The null promise means the outcome is not awaited.
    g_signal_emit_by_name(tag.webrtc, "set-local-description", local, nullptr);
    gst_webrtc_session_description_free(local);
    tag.post([slot = tag.slot, serial = tag.serial, sdp](GstPeers& m) {
        if (PeerEvents* e = m.listener()) e->localOffer(slot, serial, sdp);
    });
}

void onAnswerSet(GstPromise* promise, gpointer p) {
    const GstPeers::Tag& tag = *static_cast<GstPeers::Tag*>(p);
    const GstStructure* reply = gst_promise_get_reply(promise);
    const bool failed = reply && gst_structure_has_field(reply, "error");
    const std::string why = failed ? "answer refused: " + errorText(reply) : "";
    gst_promise_unref(promise);
    if (!failed) return;
    tag.post([slot = tag.slot, serial = tag.serial, why](GstPeers& m) {
        if (PeerEvents* e = m.listener()) e->peerFailed(slot, serial, why);
    });
}

}  // namespace

GstPeers::GstPeers(Rings rings, LogFn log)
    : rings(rings), log(std::move(log)), alive(std::make_shared<GstPeers*>(this)) {}

GstPeers::~GstPeers() {
    // The peers go first, as close() still needs tee and pipeline. It may still call pictures with
    // null here, for a slot that had shown one.
    for (int slot = 1; slot <= kSlots; ++slot) close(slot);
    alive.reset();
    feed.reset();  // stops pushing before the pipeline goes
    if (busWatch) g_source_remove(busWatch);
    if (pipeline) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    if (context) g_main_context_unref(context);
}

bool GstPeers::start() {
    if (pipeline) return true;
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        log(std::string("llamada: GStreamer no arranca: ") + (error ? error->message : "?"));
        if (error) g_error_free(error);
        return false;
    }
    // Looking these up first puts the missing element's name in the log at start, and open() can
    // then use webrtcbin and queue as given. nicesrc is not made here; webrtcbin needs it for its
    // transport.
    for (const char* f : {"webrtcbin", "nicesrc", "opusenc", "rtpopuspay", "vp8dec",
                          "rtpvp8depay", "videoconvert", "appsrc", "appsink", "audioconvert", "tee",
                          "queue"}) {
        GstElementFactory* factory = gst_element_factory_find(f);
        if (!factory) {
            log(std::string("llamada: falta el elemento de GStreamer ") + f);
            return false;
        }
        gst_object_unref(factory);
    }
    // Jobs from Tag::post() run on this context, so start() belongs on the thread that runs it.
    // The reference is released in the destructor.
    context = g_main_context_ref_thread_default();

    pipeline = gst_pipeline_new("tq-call");
    GstElement* src = make("appsrc", "mix");
    GstElement* convert = make("audioconvert");
    GstElement* enc = make("opusenc");
    GstElement* pay = make("rtpopuspay");
    tee = make("tee", "mix-tee");
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "rate", G_TYPE_INT, 48000,
                                        "channels", G_TYPE_INT, 2, "layout", G_TYPE_STRING, "interleaved", nullptr);
    // One frame is two 4-byte floats, so 48000 * 8 / 5 = 76800 bytes hold 200 ms of mix. With
    // block off, a full queue drops old audio and the pusher is not held up.
    g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", FALSE, "block", FALSE,
                 "leaky-type", 2 /* downstream: a stalled encoder never grows the queue */,
                 "max-bytes", static_cast<guint64>(48000 * 8 / 5), nullptr);
    gst_caps_unref(caps);
    // 10 ms frames are 480 samples, about 160 bytes each at 128 kbit/s. In-band FEC lets a
    // receiver rebuild a lost frame from the next packet.
    g_object_set(enc, "frame-size", 10, "bitrate", 128000, "inband-fec", TRUE, nullptr);
    // Picked once per pipeline and given to the payloader here and to each guest's offer through
    // opusCaps(), so both name the same stream.
    mixSsrc = g_random_int();
    g_object_set(pay, "pt", kOpusPayload, "ssrc", mixSsrc, nullptr);
    // Without guests the tee has no linked output, and its not-linked error would stop the source.
    g_object_set(tee, "allow-not-linked", TRUE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), src, convert, enc, pay, tee, nullptr);
    if (!gst_element_link_many(src, convert, enc, pay, tee, nullptr)) {
        log("llamada: no se pudo montar el codificador de la mezcla");
        return false;
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    // The sync handler runs on the thread that posts the message, so it can act on a streaming
    // thread from within; the watch below runs on the main context.
    gst_bus_set_sync_handler(bus, raiseReceiveThreads, nullptr, nullptr);
    busWatch = gst_bus_add_watch(bus, &GstPeers::onBusMessage, this);
    gst_object_unref(bus);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        log("llamada: la tubería de GStreamer no arranca");
        return false;
    }
    feed = std::make_unique<MixFeed>(rings.studio, GST_APP_SRC(src));
    return true;
}

gboolean GstPeers::onBusMessage(GstBus*, GstMessage* message, gpointer p) {
    auto* self = static_cast<GstPeers*>(p);
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return G_SOURCE_CONTINUE;
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    const std::string why = error ? error->message : "?";
    if (error) g_error_free(error);
    // A peer's element failing (undecodable media, a broken transport) ends that peer only.
    for (int slot = 1; slot <= kSlots; ++slot) {
        Peer* peer = self->peers[slot];
        if (peer && gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(peer->bin))) {
            // Returns right after: the listener may close this peer inside fail(), and the local
            // pointer would then dangle.
            self->fail(slot, peer->serial, "error de medios: " + why);
            return G_SOURCE_CONTINUE;
        }
    }
    self->log("llamada: error de GStreamer: " + why);
    return G_SOURCE_CONTINUE;
}

void GstPeers::fail(int slot, uint64_t serial, const std::string& why) {
    if (events) events->peerFailed(slot, serial, why);
}

void GstPeers::setIce(const std::vector<IceServer>& servers) {
    // Takes effect for peers opened from now on; open() hands the addresses to a new webrtcbin,
    // and running ones keep theirs.
    const IceUris uris = iceUris(servers);
    stun = uris.stun;
    turn = uris.turn;
}

// Builds a guest's branch and sets off the offer; the result arrives later as localOffer() or
// peerFailed(). The steps follow a fixed order: the m-lines are numbered as they are created here,
// the webrtcbin's handlers are connected before the bin runs, the bin runs before the tee feeds
// it, and the offer is asked for last, when audio, video and channel all exist. A bad slot or a
// missing pipeline is ignored without a report.
void GstPeers::open(int slot, uint64_t serial, const std::string& name) {
    if (slot < 1 || slot > kSlots || !pipeline) return;
    close(slot);
    if (rings.guest[slot]) call::setName(rings.guest[slot], name.c_str());

    auto* peer = new Peer(slot, serial, rings.guest[slot]);
    const std::string binName = "peer" + std::to_string(slot) + "-" + std::to_string(serial);
    peer->bin = gst_bin_new(binName.c_str());
    // A peer's elements prerolling must not take the running pipeline (and the
    // mix every other guest hears) back to PAUSED.
    g_object_set(peer->bin, "async-handling", TRUE, nullptr);
    peer->webrtc = make("webrtcbin");
    // Separates the guest from the tee. Only the 200 ms limit counts, as 0 switches the other two
    // off, and a full queue drops its oldest packets.
    GstElement* queue = make("queue");
    g_object_set(peer->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", latencyMs, nullptr);
    if (!stun.empty()) g_object_set(peer->webrtc, "stun-server", stun.c_str(), nullptr);
    if (!localAddresses.empty()) {
        GObject* ice = nullptr;
        g_object_get(peer->webrtc, "ice-agent", &ice, nullptr);
        for (const std::string& address : localAddresses) {
            gboolean added = FALSE;
            if (ice) g_signal_emit_by_name(ice, "add-local-ip-address", address.c_str(), &added);
        }
        if (ice) g_object_unref(ice);
    }
    for (const std::string& t : turn) {
        gboolean added = FALSE;
        g_signal_emit_by_name(peer->webrtc, "add-turn-server", t.c_str(), &added);
    }
    // A guest whose connection is not ready yet must not hold up the mix for the others.
    g_object_set(queue, "leaky", 2, "max-size-time", static_cast<guint64>(200 * GST_MSECOND), "max-size-buffers", 0,
                 "max-size-bytes", 0, nullptr);
    gst_bin_add_many(GST_BIN(peer->bin), queue, peer->webrtc, nullptr);

    // m-line 0: Opus, sendrecv, fed by the mix.
    GstPad* audioIn = gst_element_request_pad_simple(peer->webrtc, "sink_%u");
    GstPad* queueOut = gst_element_get_static_pad(queue, "src");
    gst_pad_link(queueOut, audioIn);
    gst_object_unref(queueOut);
    GstWebRTCRTPTransceiver* audio = nullptr;
    g_object_get(audioIn, "transceiver", &audio, nullptr);
    gst_object_unref(audioIn);
    if (audio) {
        GstCaps* caps = opusCaps(mixSsrc);
        g_object_set(audio, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, "codec-preferences", caps, nullptr);
        gst_caps_unref(caps);
        gst_object_unref(audio);
    }
    // m-line 1: VP8, receive only.
    GstCaps* video = vp8Caps();
    GstWebRTCRTPTransceiver* videoTransceiver = nullptr;
    g_signal_emit_by_name(peer->webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, video,
                          &videoTransceiver);
    gst_caps_unref(video);
    if (videoTransceiver) gst_object_unref(videoTransceiver);

    GstPad* queueIn = gst_element_get_static_pad(queue, "sink");
    gst_element_add_pad(peer->bin, gst_ghost_pad_new("sink", queueIn));
    gst_object_unref(queueIn);

    Tag tag{alive, context, slot, serial, peer, nullptr};
    connect(peer->webrtc, "pad-added", onPadAdded, tag);
    connect(peer->webrtc, "on-ice-candidate", onIceCandidate, tag);
    connect(peer->webrtc, "notify::connection-state", onConnectionState, tag);
    connect(peer->webrtc, "notify::ice-gathering-state", onGatheringState, tag);

    // Running before it is linked: a tee branch into a pad that still flushes
    // would stop the mix for every guest.
    gst_bin_add(GST_BIN(pipeline), peer->bin);
    gst_element_sync_state_with_parent(peer->bin);
    peer->teePad = gst_element_request_pad_simple(tee, "src_%u");
    GstPad* binIn = gst_element_get_static_pad(peer->bin, "sink");
    gst_pad_link(peer->teePad, binIn);
    gst_object_unref(binIn);
    // Entered before the first possible fail(), so a listener that closes the slot finds this peer
    // to clean up. Jobs already posted wait until open() has returned to the main loop.
    peers[slot] = peer;

    // m-line 2: the data channel, ordered and reliable.
    GstStructure* options = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
    // Comes after the state change above: webrtcbin creates a channel only once it has left NULL.
    g_signal_emit_by_name(peer->webrtc, "create-data-channel", "pieces", options, &peer->channel);
    gst_structure_free(options);
    if (!peer->channel) {
        log("invitado " + std::to_string(slot) + ": no se pudo crear el canal de piezas");
        fail(slot, serial, "no data channel");
        return;
    }
    connect(peer->channel, "on-message-data", onChannelData, tag);
    connect(peer->channel, "on-message-string", onChannelString, tag);
    connect(peer->channel, "on-open", onChannelOpen, tag);
    connect(peer->channel, "on-close", onChannelClose, tag);

    Tag withWebrtc = tag;
    withWebrtc.webrtc = peer->webrtc;
    GstPromise* promise = gst_promise_new_with_change_func(onOfferCreated, Tag::copy(withWebrtc), &Tag::destroyNotify);
    g_signal_emit_by_name(peer->webrtc, "create-offer", nullptr, promise);
}

void GstPeers::close(int slot) {
    if (slot < 1 || slot > kSlots || !peers[slot]) return;
    Peer* peer = peers[slot];
    peers[slot] = nullptr;
    if (peer->teePad) {
        GstPad* binIn = gst_element_get_static_pad(peer->bin, "sink");
        // Off the tee before the bin stops: a branch that is shutting down would return a flushing
        // error and stop the mix for the other guests.
        gst_pad_unlink(peer->teePad, binIn);
        gst_object_unref(binIn);
        gst_element_release_request_pad(tee, peer->teePad);
        gst_object_unref(peer->teePad);
    }
    // Whatever the channel still reports is dropped on the main thread: the slot has no such peer now.
    if (peer->channel) gst_webrtc_data_channel_close(peer->channel);
    // NULL waits for the peer's streaming threads, so its ring writes end here.
    gst_element_set_state(peer->bin, GST_STATE_NULL);
    // The pipeline held the bin, so this lets go of its elements, except a webrtcbin that a
    // pending promise still references.
    gst_bin_remove(GST_BIN(pipeline), peer->bin);
    if (peer->channel) gst_object_unref(peer->channel);
    // Only now, since the streaming threads used the peer until the bin reached NULL.
    delete peer;
    // Never the last frame of a guest who is gone.
    if (pictured[slot]) {
        pictured[slot] = false;
        if (pictures) pictures(slot, nullptr);
    }
}

// Second half of the handshake. An answer that does not parse, or has no media section, fails the
// peer at once; one that webrtcbin itself refuses is reported later by onAnswerSet().
void GstPeers::setAnswer(int slot, const std::string& sdp) {
    Peer* peer = has(slot) ? peers[slot] : nullptr;
    if (!peer) return;
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new(&message);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()), static_cast<guint>(sdp.size()),
                                     message) != GST_SDP_OK ||
        gst_sdp_message_medias_len(message) == 0) {
        gst_sdp_message_free(message);
        fail(slot, peer->serial, "unreadable answer");
        return;
    }
    GstWebRTCSessionDescription* answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
    Tag tag{alive, context, slot, peer->serial, peer, peer->webrtc};
    GstPromise* promise = gst_promise_new_with_change_func(onAnswerSet, Tag::copy(tag), &Tag::destroyNotify);
    g_signal_emit_by_name(peer->webrtc, "set-remote-description", answer, promise);
    gst_webrtc_session_description_free(answer);
}

// The cast turns a negative mline into a huge index, so callers pass 0 to kMaxMline.
void GstPeers::addCandidate(int slot, const std::string& candidate, int mline) {
    if (!has(slot)) return;
    g_signal_emit_by_name(peers[slot]->webrtc, "add-ice-candidate", static_cast<guint>(mline), candidate.c_str());
}

bool GstPeers::sendText(int slot, const std::string& text) {
    Peer* peer = has(slot) ? peers[slot] : nullptr;
    if (!peer || !peer->channel || !peer->open) return false;
    GError* error = nullptr;
    const bool sent = gst_webrtc_data_channel_send_string_full(peer->channel, text.c_str(), &error);
    if (error) g_error_free(error);
    return sent;
}

void GstPeers::markOpen(int slot, bool open) {
    if (has(slot)) peers[slot]->open = open;
}

// Main-thread end of the video path. It takes the newest sample, maps its pixels and passes them
// on without copying: picture->keep holds the mapping and the sample until the last user lets go
// of the picture.
void GstPeers::deliverPicture(int slot) {
    if (!has(slot)) return;
    Peer& peer = *peers[slot];
    GstSample* sample = nullptr;
    {
        std::lock_guard<std::mutex> hold(peer.pictureLock);
        sample = peer.newest;
        peer.newest = nullptr;
        peer.pictureQueued = false;
    }
    if (!sample) return;
    // The frame stays mapped, and the sample held, for as long as the picture lives.
    struct Mapped {
        GstSample* sample;
        GstVideoFrame frame;
        ~Mapped() {
            gst_video_frame_unmap(&frame);
            gst_sample_unref(sample);
        }
    };
    GstVideoInfo info;
    GstVideoFrame frame;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    // linkVideo() asks for BGRx, but the format is tested again since the pixels are handed on as
    // that layout. The mapping comes last in the chain, so the failure path has only the sample to
    // release.
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps) ||
        GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRx || !gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        gst_sample_unref(sample);
        return;
    }
    std::shared_ptr<Mapped> mapped(new Mapped{sample, frame});
    auto picture = std::make_shared<Picture>();
    picture->width = GST_VIDEO_FRAME_WIDTH(&mapped->frame);
    picture->height = GST_VIDEO_FRAME_HEIGHT(&mapped->frame);
    // Bytes from one row to the next, which can be more than width * 4: use it, not the width, to
    // step through rows.
    picture->stride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, 0);
    picture->pixels = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, 0));
    picture->keep = mapped;
    pictured[slot] = true;
    if (pictures) pictures(slot, picture);
}

void GstPeers::gathered(int slot, const std::string& candidate) {
    if (!has(slot) || candidate.find(" typ relay") == std::string::npos) return;
    peers[slot]->relayed = true;
    // A relay address shows that a TURN server works, so a later failure may be logged again.
    turnWarned = false;
}

void GstPeers::gatheringDone(int slot) {
    // Warns once, and only if TURN was configured and no relay candidate came. turnWarned then
    // silences the other guests and later calls until gathered() sees a relay.
    if (!has(slot) || turn.empty() || peers[slot]->relayed || turnWarned) return;
    // libnice says no more than this: the server refused the credentials or never answered.
    turnWarned = true;
    std::string servers;
    for (const std::string& t : turn) servers += (servers.empty() ? "" : ", ") + turnServer(t);
    log("llamada: el servidor TURN (" + servers + ") no dio dirección de relé: rechaza las credenciales " +
        "(¿el secreto TURN del servidor web no es el de coturn?) o no se llega a él; un invitado que solo " +
        "puede usar el relé no entrará en la llamada");
}

bool GstPeers::channelOpen(int slot) const { return has(slot) && peers[slot]->open; }

uint64_t GstPeers::audioFrames(int slot) const { return has(slot) ? peers[slot]->audio.frames() : 0; }

VideoStats GstPeers::video(int slot) const {
    if (!has(slot)) return {};
    const Peer& p = *peers[slot];
    return {p.videoFrames.load(), p.videoWidth.load(), p.videoHeight.load()};
}

}  // namespace tq::engine
