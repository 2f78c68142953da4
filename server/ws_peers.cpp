/*
 * Moves one loop's WebSocket traffic between libsoup's signals and the hub. An address's place,
 * taken from the hub, travels first on the HTTP message and then in the Peer, and is given back by
 * placeGone or forget. The message and close handlers call the hub first and drain the mailbox
 * after, so what the hub posted meanwhile goes out without a wake-up; posts from other threads arm
 * the wake source instead. Actions name their peer by number and are dropped when that number is
 * no longer in the map.
 */
#include "server/ws_peers.h"

#include <cstdio>

#include "server/limits.h"
#include "server/send_queue.h"

namespace tq::server {

namespace {

constexpr const char* kPlaceKey = "tq-address-place";

// The loop this thread runs: its own posts need no wake-up.
thread_local const WebSocketPeers* runningHere = nullptr;

// A source that runs its callback whenever its ready time is set to 0.
gboolean dispatchWhenReady(GSource* source, GSourceFunc callback, gpointer data) {
    // Disarmed before the callback runs: a post arriving during the callback arms the source
    // again, and that wake-up would be lost if the reset came after it.
    g_source_set_ready_time(source, -1);
    return callback(data);
}
// With no prepare or check function, the ready time alone decides when GLib dispatches the source.
GSourceFuncs readyFuncs = {nullptr, nullptr, dispatchWhenReady, nullptr, nullptr, nullptr};

}  // namespace

// The signal handlers hold a raw pointer to it, so it stays at one heap address and they are
// disconnected before it is freed.
struct WebSocketPeers::Peer {
    WebSocketPeers* owner;
    ConnId id;
    SoupWebsocketConnection* ws;
    std::string address;
    SendQueue queue;
    // Never cleared once set: later texts for this peer are dropped until onOverfull forgets it.
    bool overfull = false;
};

struct WebSocketPeers::Place {
    WebSocketPeers* owner;
    std::string address;
    GSocket* socket;  // referenced
};

WebSocketPeers::WebSocketPeers(SignalingHub& h, unsigned i, GMainContext* c) : hub(h), index(i), context(c) {
    wake = g_source_new(&readyFuncs, sizeof(GSource));
    g_source_set_callback(wake, onWake, this, nullptr);
    g_source_attach(wake, context);
    // Comes last because post() uses the wake source, which must exist before the hub can reach
    // this loop.
    hub.addLoop(*this);
}

WebSocketPeers::~WebSocketPeers() {
    g_source_destroy(wake);
    g_source_unref(wake);
    if (overfullCloser != nullptr) {
        g_source_destroy(overfullCloser);
        g_source_unref(overfullCloser);
    }
    for (auto& [id, peer] : peers) {
        // Disconnected before the reference goes, so that no late signal reaches a freed Peer.
        g_signal_handlers_disconnect_by_data(peer->ws, peer.get());
        g_object_unref(peer->ws);
    }
}

void WebSocketPeers::runsHere() { runningHere = this; }

bool WebSocketPeers::admit(SoupServerMessage* msg, const std::string& address) {
    if (!hub.take(address)) return false;
    GSocket* socket = soup_server_message_get_socket(msg);
    if (socket != nullptr) g_object_ref(socket);
    // From here the message owns the place: if it is freed before adopt() steals it, placeGone
    // gives the address back.
    g_object_set_data_full(G_OBJECT(msg), kPlaceKey, new Place{this, address, socket}, placeGone);
    return true;
}

void WebSocketPeers::placeGone(gpointer p) {
    auto* place = static_cast<Place*>(p);
    place->owner->hub.give(place->address);
    if (place->socket != nullptr) g_object_unref(place->socket);
    delete place;
}

void WebSocketPeers::adopt(SoupServerMessage* msg, SoupWebsocketConnection* ws) {
    // Stealing skips placeGone, so the address stays counted and the Peer takes over the duty to
    // give it back.
    auto* place = static_cast<Place*>(g_object_steal_data(G_OBJECT(msg), kPlaceKey));
    if (place == nullptr) {
        soup_websocket_connection_close(ws, kClosePolicy, nullptr);
        return;
    }
    const ConnId id = connIdOf(++serial, index);
    // The queue is built while the place's socket reference is still held; that reference is
    // dropped just after.
    auto peer = std::unique_ptr<Peer>(new Peer{this, id, ws, place->address, SendQueue(place->socket)});
    if (place->socket != nullptr) g_object_unref(place->socket);
    delete place;
    g_object_ref(ws);
    soup_websocket_connection_set_keepalive_interval(ws, kPingSeconds);
    soup_websocket_connection_set_max_incoming_payload_size(ws, kMaxFrameBytes);
    g_signal_connect(ws, "message", G_CALLBACK(onMessage), peer.get());
    g_signal_connect(ws, "pong", G_CALLBACK(onPong), peer.get());
    // Both signals lead to onClosed: the first tells the hub early, the second finds the state
    // closed and frees the peer.
    g_signal_connect(ws, "closing", G_CALLBACK(onClosed), peer.get());
    g_signal_connect(ws, "closed", G_CALLBACK(onClosed), peer.get());
    // Entered before the hub hears of the connection, so that actions for this id find their peer.
    peers.emplace(id, std::move(peer));
    hub.opened(id);
}

void WebSocketPeers::onMessage(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer p) {
    auto* peer = static_cast<Peer*>(p);
    WebSocketPeers* self = peer->owner;
    if (type != SOUP_WEBSOCKET_DATA_TEXT) {
        self->hub.receivedBinary(peer->id);
    } else {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        self->hub.received(peer->id, std::string_view(data, size));
    }
    self->drain();
}

void WebSocketPeers::onPong(SoupWebsocketConnection*, GBytes*, gpointer p) {
    auto* peer = static_cast<Peer*>(p);
    peer->owner->hub.heard(peer->id);
}

void WebSocketPeers::onClosed(SoupWebsocketConnection* ws, gpointer p) {
    auto* peer = static_cast<Peer*>(p);
    // Taken now because forget() frees the peer, and the drain below still needs its owner.
    WebSocketPeers* self = peer->owner;
    self->hub.closed(peer->id);
    if (soup_websocket_connection_get_state(ws) == SOUP_WEBSOCKET_STATE_CLOSED) self->forget(peer);
    self->drain();
}

void WebSocketPeers::forget(Peer* peer) {
    const auto it = peers.find(peer->id);
    if (it == peers.end()) return;
    // Moved out of the map so that the peer lives until the end of this function, past the
    // disconnect and the unref that still use it.
    std::unique_ptr<Peer> gone = std::move(it->second);
    peers.erase(it);
    hub.give(gone->address);
    g_signal_handlers_disconnect_by_data(gone->ws, gone.get());
    g_object_unref(gone->ws);
}

void WebSocketPeers::post(ConnId to, int closeCode, std::string text) {
    bool wasEmpty = false;
    {
        const std::lock_guard<std::mutex> hold(mailboxLock);
        // Only the post that finds the mailbox empty wakes the loop: three posts in a row need one
        // wake-up, as a single drain takes them all.
        wasEmpty = mailbox.empty();
        mailbox.push_back(Action{to, closeCode, std::move(text)});
    }
    if (wasEmpty && runningHere != this) g_source_set_ready_time(wake, 0);
}

gboolean WebSocketPeers::onWake(gpointer self) {
    static_cast<WebSocketPeers*>(self)->drain();
    return G_SOURCE_CONTINUE;
}

void WebSocketPeers::drain() {
    // A close below can report back into the hub, which posts again: those
    // later actions wait for this round's, so each peer's order holds.
    if (draining) return;
    draining = true;
    std::vector<Action> batch;
    for (;;) {
        {
            // The swap keeps the lock short. Holding it while sending or closing would deadlock as
            // soon as the hub posted back from this thread.
            const std::lock_guard<std::mutex> hold(mailboxLock);
            batch.swap(mailbox);
        }
        if (batch.empty()) break;
        for (const Action& a : batch) {
            if (a.closeCode == 0)
                send(a.to, a.text);
            else
                close(a.to, a.closeCode);
        }
        // The next swap makes this vector the mailbox, so anything left in it would be carried out
        // twice.
        batch.clear();
    }
    draining = false;
}

void WebSocketPeers::send(ConnId to, const std::string& text) {
    const auto it = peers.find(to);
    if (it == peers.end() || soup_websocket_connection_get_state(it->second->ws) != SOUP_WEBSOCKET_STATE_OPEN) return;
    Peer& peer = *it->second;
    if (peer.overfull) return;
    soup_websocket_connection_send_text(peer.ws, text.c_str());
    peer.queue.gave(text.size());
    const uint64_t waiting = peer.queue.waiting();
    // Exactly kMaxQueuedBytes is still allowed; one byte more closes the connection.
    if (waiting <= kMaxQueuedBytes) return;
    peer.overfull = true;
    std::fprintf(stderr, "tq-studio-server: closing a connection from %s that stopped reading (%llu bytes waiting)\n",
                 peer.address.c_str(), static_cast<unsigned long long>(waiting));
    // Closing here ends libsoup's read loop, which otherwise goes on for as
    // long as the peer keeps its socket full and holds the whole main loop.
    // The core hears of it from onOverfull, not inside a send.
    g_signal_handlers_block_matched(peer.ws, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &peer);
    soup_websocket_connection_close(peer.ws, kClosePolicy, nullptr);
    g_signal_handlers_unblock_matched(peer.ws, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &peer);
    overfull.push_back(to);
    // One idle source serves all the peers that overfill before it runs.
    if (overfullCloser == nullptr) {
        overfullCloser = g_idle_source_new();
        // Ahead of the sockets' sources, which a flooding peer keeps ready.
        g_source_set_priority(overfullCloser, G_PRIORITY_HIGH);
        g_source_set_callback(overfullCloser, onOverfull, this, nullptr);
        g_source_attach(overfullCloser, context);
    }
}

gboolean WebSocketPeers::onOverfull(gpointer p) {
    auto* self = static_cast<WebSocketPeers*>(p);
    g_source_unref(self->overfullCloser);
    // Reset before the drain below, where another send may overfill a peer and need a new source.
    self->overfullCloser = nullptr;
    const std::vector<ConnId> ids = std::move(self->overfull);
    self->overfull.clear();
    for (const ConnId id : ids) {
        const auto it = self->peers.find(id);
        // The peer may already have gone through onClosed since it was listed.
        if (it == self->peers.end()) continue;
        self->hub.closed(id);
        // The close frame would wait behind all it does not read: dropping
        // the last reference closes the socket now.
        self->forget(it->second.get());
    }
    self->drain();
    return G_SOURCE_REMOVE;
}

// Only begins the close: the peer stays in the map, and its place stays counted, until onClosed
// sees the closed state.
void WebSocketPeers::close(ConnId who, int code) {
    const auto it = peers.find(who);
    if (it == peers.end() || soup_websocket_connection_get_state(it->second->ws) != SOUP_WEBSOCKET_STATE_OPEN) return;
    soup_websocket_connection_close(it->second->ws, static_cast<gushort>(code), nullptr);
}

}  // namespace tq::server
