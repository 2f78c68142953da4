// The media side of the studio on GStreamer: one pipeline holding the studio
// mix encoder and one webrtcbin per guest.
//
//   appsrc (from "/tqcall.out", MixFeed) ! audioconvert ! opusenc ! rtpopuspay ! tee
//   tee ! queue (leaky) ! webrtcbin            one branch per guest, in its own bin
//   webrtcbin audio (Opus RTP) ! appsink -> decoded at once, FEC only for a
//                   missing packet, into the guest's ring (GuestAudio)
//   webrtcbin video ! rtpvp8depay ! vp8dec ! videoconvert ! BGRx ! appsink
//                   -> the guest's newest picture to the main thread (PictureFn)
//   data channel "pieces" -> PeerEvents::channelBinary on the main thread
//
// Everything webrtcbin reports from its own threads (offers, candidates, data
// channel messages, failures) is handed to the main context the object was
// made on and dropped there when its peer has been closed since. Main thread
// only, but for what the streaming threads do on their own.
//
// A guest's picture is decoded and converted once, whoever shows it and at
// whatever size (the painter scales). Only the newest frame waits for the
// main thread, so a busy main thread skips frames and never piles them up.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "call/shared.h"
#include "engine/limits.h"
#include "engine/picture.h"
#include "engine/studio.h"

namespace tq::engine {

class MixFeed;

struct Rings {
    call::Shared* guest[kSlots + 1] = {};  // 1..4; null: that guest's voice is decoded and dropped
    const call::Shared* studio = nullptr;  // the mix; null: the guests hear silence
};

struct VideoStats {
    uint64_t frames = 0;
    int width = 0, height = 0;
};

class GstPeers final : public Peers {
public:
    using LogFn = std::function<void(const std::string& line)>;

    GstPeers(Rings rings, LogFn log);
    // Closes every peer and stops the pipeline.
    ~GstPeers() override;
    GstPeers(const GstPeers&) = delete;
    GstPeers& operator=(const GstPeers&) = delete;

    // Builds and starts the pipeline; false (logged) when GStreamer or one
    // of its elements is missing.
    bool start();
    void setEvents(PeerEvents* events) { this->events = events; }
    // Where each guest's pictures go (main thread); a guest whose peer closes
    // gets a null picture.
    void onPicture(PictureFn fn) { pictures = std::move(fn); }
    // How long webrtcbin's jitter buffers wait for late packets, for peers opened from now on.
    void setLatencyMs(unsigned ms) { latencyMs = ms; }
    // ICE on these local addresses only, for peers opened from now on (a
    // machine with loopback only, as in tests); empty, the default: every
    // interface.
    void setLocalAddresses(std::vector<std::string> addresses) { localAddresses = std::move(addresses); }

    void setIce(const std::vector<IceServer>& servers) override;
    void open(int slot, uint64_t serial, const std::string& name) override;
    void close(int slot) override;
    void setAnswer(int slot, const std::string& sdp) override;
    void addCandidate(int slot, const std::string& candidate, int mline) override;
    bool sendText(int slot, const std::string& text) override;

    bool has(int slot) const { return slot >= 1 && slot <= kSlots && peers[slot] != nullptr; }
    bool channelOpen(int slot) const;
    // Frames of the guest's voice written into its ring by the current peer.
    uint64_t audioFrames(int slot) const;
    VideoStats video(int slot) const;

    // For the callbacks that webrtcbin's threads hand to the main thread.
    PeerEvents* listener() const { return events; }
    void markOpen(int slot, bool open);
    // A local candidate, and the end of gathering: with TURN servers given
    // and no relay candidate gathered, one log line (again only after a
    // relay candidate came in the meantime).
    void gathered(int slot, const std::string& candidate);
    void gatheringDone(int slot);
    void deliverPicture(int slot);

    struct Peer;  // one guest's connection (gst_peers.cpp)
    struct Tag;   // what webrtcbin's callbacks carry

private:
    void fail(int slot, uint64_t serial, const std::string& why);
    static gboolean onBusMessage(GstBus* bus, GstMessage* message, gpointer self);

    Rings rings;
    LogFn log;
    PeerEvents* events = nullptr;
    PictureFn pictures;
    bool pictured[kSlots + 1] = {};  // a picture went out for the slot since its peer opened
    unsigned latencyMs = 60;
    std::string stun;
    std::vector<std::string> turn;
    bool turnWarned = false;
    std::vector<std::string> localAddresses;
    GMainContext* context = nullptr;
    GstElement* pipeline = nullptr;
    GstElement* tee = nullptr;
    guint mixSsrc = 0;  // one stream, the same to every guest
    guint busWatch = 0;
    std::unique_ptr<MixFeed> feed;
    Peer* peers[kSlots + 1] = {};
    std::shared_ptr<GstPeers*> alive;  // callbacks reach this object only while it lives
};

}  // namespace tq::engine
