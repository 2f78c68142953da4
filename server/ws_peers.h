// The WebSockets of one connection loop (studio_server.h): numbers each
// libsoup connection, hands its frames to the shared signaling core
// (signaling_hub.h) and carries out what the core asks for this loop's
// connections, from the loop's mailbox. The per-address count lives in the
// hub: the upgrade handler takes a place with admit() before the handshake,
// and the place goes back when the connection ends (or when the upgrade
// never completes). libsoup sends a ping every kPingSeconds; frames beyond
// kMaxFrameBytes are closed by libsoup (1009). A peer with more than
// kMaxQueuedBytes waiting to be sent (it stopped reading) gets a close
// (1008) at once, so that libsoup stops reading it, with one line on stderr;
// it is sent nothing more, the core hears of it from the loop (never inside
// a send) and its socket is closed there without waiting for the close
// frame to get through.
//
// The loop's thread only, but for post(), which any thread may call.
#pragma once

#include <libsoup/soup.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/signaling_hub.h"

namespace tq::server {

class WebSocketPeers final : public LoopMailbox {
public:
    // Loop number `index` of `hub`, on `context`.
    WebSocketPeers(SignalingHub& hub, unsigned index, GMainContext* context);
    ~WebSocketPeers() override;
    WebSocketPeers(const WebSocketPeers&) = delete;
    WebSocketPeers& operator=(const WebSocketPeers&) = delete;

    // The calling thread runs this loop from now on.
    void runsHere();

    // Counts `address` against its limit and ties the place to `msg`: false
    // when the address has no place left.
    bool admit(SoupServerMessage* msg, const std::string& address);
    // The upgrade of an admitted `msg` completed as `ws`.
    void adopt(SoupServerMessage* msg, SoupWebsocketConnection* ws);

    void post(ConnId to, int closeCode, std::string text) override;

private:
    struct Peer;
    struct Place;
    struct Action {
        ConnId to;
        int closeCode;  // 0: send `text`
        std::string text;
    };
    static void onMessage(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer peer);
    static void onPong(SoupWebsocketConnection*, GBytes*, gpointer peer);
    static void onClosed(SoupWebsocketConnection*, gpointer peer);
    static void placeGone(gpointer place);
    static gboolean onWake(gpointer self);
    static gboolean onOverfull(gpointer self);
    // Carries out the mailbox, oldest first, until it is empty.
    void drain();
    void send(ConnId to, const std::string& text);
    void close(ConnId who, int code);
    void forget(Peer* peer);

    SignalingHub& hub;
    const unsigned index;
    GMainContext* context;
    uint64_t serial = 0;
    std::unordered_map<ConnId, std::unique_ptr<Peer>> peers;

    std::mutex mailboxLock;
    std::vector<Action> mailbox;  // under mailboxLock
    GSource* wake = nullptr;
    bool draining = false;

    std::vector<ConnId> overfull;  // to close
    GSource* overfullCloser = nullptr;
};

}  // namespace tq::server
