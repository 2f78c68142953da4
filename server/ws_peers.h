// The WebSocket side of the signaling core: numbers each libsoup connection,
// hands its frames to the core and carries out the core's sends and closes.
// It also keeps the per-address count: the upgrade handler takes a place with
// admit() before the handshake, and the place goes back when the connection
// ends (or when the upgrade never completes). libsoup sends a ping every
// kPingSeconds; frames beyond kMaxFrameBytes are closed by libsoup (1009).
// A peer with more than kMaxQueuedBytes waiting to be sent (it stopped
// reading) gets a close (1008) at once, so that libsoup stops reading it,
// with one line on stderr; it is sent nothing more, the core hears of it
// from the main loop (never inside its own call) and its socket is closed
// there without waiting for the close frame to get through.
//
// Main loop thread only.
#pragma once

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/address_limit.h"
#include "server/signaling.h"

namespace tq::server {

class WebSocketPeers final : public Outbox {
public:
    WebSocketPeers(const Clock& clock, SignalingConfig config, std::size_t maxPerAddress);
    ~WebSocketPeers() override;
    WebSocketPeers(const WebSocketPeers&) = delete;
    WebSocketPeers& operator=(const WebSocketPeers&) = delete;

    // Counts `address` against its limit and ties the place to `msg`: false
    // when the address has no place left.
    bool admit(SoupServerMessage* msg, const std::string& address);
    // The upgrade of an admitted `msg` completed as `ws`.
    void adopt(SoupServerMessage* msg, SoupWebsocketConnection* ws);

    void send(ConnId to, const std::string& text) override;
    void close(ConnId who, int code) override;

    const Signaling& core() const { return signaling; }

private:
    struct Peer;
    struct Place;
    static void onMessage(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer peer);
    static void onPong(SoupWebsocketConnection*, GBytes*, gpointer peer);
    static void onClosed(SoupWebsocketConnection*, gpointer peer);
    static void placeGone(gpointer place);
    static gboolean onTick(gpointer self);
    static gboolean onOverfull(gpointer self);
    void forget(Peer* peer);

    AddressLimit limit;
    Signaling signaling;
    std::unordered_map<ConnId, std::unique_ptr<Peer>> peers;
    ConnId next = 1;
    guint ticker = 0;
    std::vector<ConnId> overfull;  // to close
    guint overfullCloser = 0;
};

}  // namespace tq::server
