// The studio's end of the call, without any media: it reads the server's
// messages, decides which peer connections exist, carries SDP and ICE
// candidates between the server and the media side, holds candidates that
// arrive before an answer, closes offers that go unanswered, reads the
// guests' recording pieces and routes their acknowledgements back.
//
// The media side (GStreamer in the product, a fake in tests) implements
// `Peers`; the signaling client delivers the server's texts and gives the
// studio a way to send. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/piece_sink.h"
#include "engine/roster.h"
#include "engine/signal.h"

namespace tq::engine {

class Peers {
public:
    virtual ~Peers() = default;
    // The ICE servers for peers opened from now on.
    virtual void setIce(const std::vector<IceServer>& servers) = 0;
    // A fresh peer connection for `slot`'s guest, whose voice goes into that
    // slot's ring under `name`. The offer comes back through
    // Studio::localOffer with the same serial.
    virtual void open(int slot, uint64_t serial, const std::string& name) = 0;
    virtual void close(int slot) = 0;
    virtual void setAnswer(int slot, const std::string& sdp) = 0;
    virtual void addCandidate(int slot, const std::string& candidate, int mline) = 0;
    // One text message on the slot's data channel; false when it is not open.
    virtual bool sendText(int slot, const std::string& text) = 0;
};

// What the media side reports, each with the serial its peer was opened with.
// Main thread only.
class PeerEvents {
public:
    virtual ~PeerEvents() = default;
    virtual void localOffer(int slot, uint64_t serial, const std::string& sdp) = 0;
    virtual void localCandidate(int slot, uint64_t serial, const std::string& candidate, int mline) = 0;
    virtual void peerFailed(int slot, uint64_t serial, const std::string& why) = 0;
    virtual void channelBinary(int slot, uint64_t serial, const uint8_t* data, std::size_t size) = 0;
    virtual void channelText(int slot, uint64_t serial, std::string_view text) = 0;
};

class Studio final : public PeerEvents {
public:
    struct Config {
        double offerTimeout = 30;     // seconds an offer waits for its answer
        std::size_t maxHeld = 64;     // candidates held per peer before its answer
    };
    using Send = std::function<bool(const std::string& text)>;
    using LogFn = std::function<void(const std::string& line)>;
    using ProgressFn = std::function<void(int slot, uint64_t total, uint64_t acked)>;

    Studio(Peers& peers, PieceSink& sink, LogFn log, Config config);
    Studio(Peers& peers, PieceSink& sink, LogFn log) : Studio(peers, sink, std::move(log), Config{}) {}
    ~Studio();
    Studio(const Studio&) = delete;
    Studio& operator=(const Studio&) = delete;

    // The signaling connection: `send` while it is up (the claim is the
    // client's), null when it drops. Peers live on across a drop.
    void signalingUp(Send send);
    void signalingDown();
    // One text from the server. False when the server ended this studio's
    // claim for good (replaced by another studio, key denied, bad room):
    // the client stops reconnecting.
    bool fromServer(std::string_view text, double now);
    // Offers that went unanswered; call about once a second.
    void tick(double now);

    void localOffer(int slot, uint64_t serial, const std::string& sdp) override;
    void localCandidate(int slot, uint64_t serial, const std::string& candidate, int mline) override;
    void peerFailed(int slot, uint64_t serial, const std::string& why) override;
    void channelBinary(int slot, uint64_t serial, const uint8_t* data, std::size_t size) override;
    void channelText(int slot, uint64_t serial, std::string_view text) override;

    // The studio's commands to every guest.
    bool record(bool on, std::string_view take);
    bool remove(int slot);

    void onProgress(ProgressFn fn) { progress = std::move(fn); }
    const Roster& roster() const { return slots; }

private:
    struct Candidate {
        std::string text;
        int mline;
    };
    void apply(const std::vector<RosterAction>& actions);
    void answer(int slot, const std::string& sdp);
    void remoteCandidate(int slot, const std::string& candidate, int mline);
    void acknowledge(int slot, const std::string& gid, const Json& acks);
    bool send(const std::string& text);
    // Logs `line` the first time `what` happens to peer `serial`.
    void logOnce(uint64_t serial, const std::string& what, const std::string& line);

    Peers& peers;
    PieceSink& sink;
    LogFn log;
    Config config;
    Roster slots;
    Send out;
    ProgressFn progress;
    bool answeredOnce[kSlots + 1] = {};                // remote description set for the current peer
    std::vector<Candidate> held[kSlots + 1];           // before the answer
    std::set<std::pair<uint64_t, std::string>> logged;
    std::shared_ptr<bool> alive;                       // ack callbacks outliving the studio do nothing
};

}  // namespace tq::engine
