// TQ Call's call engine as the app holds it: the media side, the studio's
// decisions and the signaling connection for one session's room, plus the
// once-a-second tick that closes unanswered offers. Main thread only (the GLib
// main context it was made on).
//
// Construction order is teardown order reversed: the signaling stops first,
// then the studio closes its peers, then the pipeline goes.
#pragma once

#include <glib.h>

#include <memory>
#include <string>

#include "engine/media/gst_peers.h"
#include "engine/piece_sink.h"
#include "engine/signaling/client.h"
#include "engine/studio.h"

namespace tq::engine {

class CallEngine {
public:
    using LogFn = std::function<void(const std::string& line)>;

    // `rings` are the app's mapped rings; `sink` (the recording receiver)
    // outlives the engine.
    CallEngine(Rings rings, PieceSink& sink, LogFn log);
    ~CallEngine();
    CallEngine(const CallEngine&) = delete;
    CallEngine& operator=(const CallEngine&) = delete;

    // Starts the media and connects to the signaling service of the studio
    // page `pageAddress` for `room` with `key`. False (logged) when the media
    // cannot start or the address, room or key can never work.
    bool start(const std::string& pageAddress, const std::string& room, const std::string& key);

    Studio& studio() { return calls; }
    GstPeers& media() { return peers; }
    const SignalingClient* signaling() const { return client.get(); }

private:
    LogFn log;
    GstPeers peers;
    Studio calls;
    std::unique_ptr<SignalingClient> client;
    guint ticker = 0;
};

}  // namespace tq::engine
