/*
 * Keeps one WebSocket going through a chain of main loop callbacks. connect() starts a request,
 * onConnected() takes over the connection, gives Studio a way to send and then claims the room,
 * and onMessage() passes each text to Studio. A failed attempt or a closed connection goes through
 * retry(), whose timer leads back to connect(). `running` decides whether that chain goes on. The
 * request, the timer and the signal handlers all hold a raw `this`, so stop() must undo whichever
 * is pending before the object goes away.
 */
#include "engine/signaling/client.h"

#include <libsoup/soup.h>

#include "call/clock.h"
#include "engine/limits.h"

namespace tq::engine {

SignalingClient::SignalingClient(Studio& studio, std::string address, std::string room, std::string key, LogFn log,
                                 Backoff backoff, Clock clock)
    : studio(studio), address(std::move(address)), room(std::move(room)), key(std::move(key)), log(std::move(log)),
      backoff(backoff), clock(clock ? std::move(clock) : Clock([] { return call::monotonicSeconds(); })) {}

SignalingClient::~SignalingClient() {
    stop();
    if (session) g_object_unref(session);
}

// Does nothing while already running. After stop() or an ended claim it may be called again: it
// clears `finished` and reuses the session.
bool SignalingClient::start() {
    if (running) return true;
    if (claimMessage(room, key).empty()) {
        log("llamada: sala o clave no válidas, no se conecta");
        return false;
    }
    if (!session) session = soup_session_new();
    running = true;
    finished = false;
    connect();
    return true;
}

void SignalingClient::stop() {
    running = false;
    if (retryTimer) g_source_remove(retryTimer);
    retryTimer = 0;
    if (cancellable) {
        g_cancellable_cancel(cancellable);
        g_object_unref(cancellable);
        cancellable = nullptr;
    }
    if (connection) {
        // Handlers go first, so that closing cannot call back into closed(). That is why
        // signalingDown() is called here directly, and only if there was a connection.
        g_signal_handlers_disconnect_by_data(connection, this);
        if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
        g_object_unref(connection);
        connection = nullptr;
        studio.signalingDown();
    }
}

void SignalingClient::connect() {
    ++tries;
    // The room in the query, as every participant gives it: a front that
    // spreads rooms over instances hashes it. start() checked its characters.
    const std::string withRoom = address + "?r=" + room;
    SoupMessage* message = soup_message_new("GET", withRoom.c_str());
    if (!message) {
        log("llamada: dirección de señalización no válida: " + address);
        // A malformed address would fail the same way each time, so no retry is scheduled.
        running = false;
        return;
    }
    cancellable = g_cancellable_new();
    soup_session_websocket_connect_async(session, message, nullptr, nullptr, G_PRIORITY_DEFAULT, cancellable,
                                         &SignalingClient::onConnected, this);
    g_object_unref(message);
}

void SignalingClient::onConnected(GObject* source, GAsyncResult* result, gpointer p) {
    GError* error = nullptr;
    SoupWebsocketConnection* c = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
    // Must be tested before `p` is touched. A cancelled request still completes later from the
    // main loop, possibly after the destructor has run.
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);  // stop() ran; `p` may be gone
        return;
    }
    auto* self = static_cast<SignalingClient*>(p);
    g_clear_object(&self->cancellable);
    if (!c) {
        self->log(std::string("llamada: no se pudo conectar con el servidor: ") + (error ? error->message : "?"));
        if (error) g_error_free(error);
        self->retry();
        return;
    }
    // The finish call hands over a reference, released in closed() or stop(). `connection` must be
    // set before the claim below, because send() refuses while it is null.
    self->connection = c;
    self->backoff.connected(self->clock());
    soup_websocket_connection_set_max_incoming_payload_size(c, kMaxSignalBytes);
    g_signal_connect(c, "message", G_CALLBACK(&SignalingClient::onMessage), self);
    g_signal_connect(c, "closed", G_CALLBACK(&SignalingClient::onClosed), self);
    // Studio only stores this function, so the claim that follows is still the first text sent.
    self->studio.signalingUp([self](const std::string& text) { return self->send(text); });
    self->send(claimMessage(self->room, self->key));
}

// True means that libsoup took the text, not that the server received it. An empty text, the
// builders' sign of a refusal, stops here.
bool SignalingClient::send(const std::string& text) {
    if (!connection || soup_websocket_connection_get_state(connection) != SOUP_WEBSOCKET_STATE_OPEN) return false;
    if (text.empty() || text.size() > kMaxSignalBytes) return false;
    soup_websocket_connection_send_text(connection, text.c_str());
    return true;
}

void SignalingClient::onMessage(SoupWebsocketConnection* c, gint type, GBytes* message, gpointer p) {
    auto* self = static_cast<SignalingClient*>(p);
    if (type != SOUP_WEBSOCKET_DATA_TEXT) {
        self->log("llamada: mensaje binario del servidor, ignorado");
        return;
    }
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(message, &size));
    const bool keep = self->studio.fromServer(std::string_view(data, size), self->clock());
    // Both flags are set before closing, so when "closed" arrives closed() finds `running` false
    // and does not reconnect. The reference is also released there, not here.
    if (!keep) {
        self->finished = true;
        self->running = false;
        if (soup_websocket_connection_get_state(c) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(c, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    }
}

void SignalingClient::onClosed(SoupWebsocketConnection*, gpointer p) { static_cast<SignalingClient*>(p)->closed(); }

void SignalingClient::closed() {
    if (connection) {
        g_signal_handlers_disconnect_by_data(connection, this);
        g_object_unref(connection);
        connection = nullptr;
    }
    studio.signalingDown();
    if (running) {
        log("llamada: conexión con el servidor cerrada, se reintenta");
        retry();
    }
}

// Backoff gives seconds and GLib takes milliseconds: 1.5 becomes 1500.
void SignalingClient::retry() {
    if (!running) return;
    const double delay = backoff.failed(clock());
    retryTimer = g_timeout_add(static_cast<guint>(delay * 1000), [](gpointer p) -> gboolean {
        auto* self = static_cast<SignalingClient*>(p);
        // Returning G_SOURCE_REMOVE destroys this source, so its id is forgotten first; otherwise
        // stop() would try to remove a timer that no longer exists.
        self->retryTimer = 0;
        if (self->running) self->connect();
        return G_SOURCE_REMOVE;
    }, this);
}

}  // namespace tq::engine
