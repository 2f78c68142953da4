// The studio's signaling connection to the web service: one WebSocket on
// libsoup 3, on the GLib main context it was made on. It claims the room with
// its key, hands every text from the server to the Studio, and reconnects
// with backoff when the connection fails or drops, until the server ends the
// claim for good (another studio took the room, the key was denied) or
// stop() is called. Main thread only.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "engine/backoff.h"
#include "engine/studio.h"

typedef struct _SoupSession SoupSession;
typedef struct _SoupWebsocketConnection SoupWebsocketConnection;

namespace tq::engine {

class SignalingClient {
public:
    using LogFn = std::function<void(const std::string& line)>;
    using Clock = std::function<double()>;  // monotonic seconds

    // `address` is the signaling WebSocket address (see signalingAddress).
    SignalingClient(Studio& studio, std::string address, std::string room, std::string key, LogFn log,
                    Backoff backoff = Backoff(), Clock clock = nullptr);
    ~SignalingClient();
    SignalingClient(const SignalingClient&) = delete;
    SignalingClient& operator=(const SignalingClient&) = delete;

    // Connects (false, logged, when the room or key could never be accepted).
    bool start();
    void stop();

    bool connected() const { return connection != nullptr; }
    // The server ended the claim; no more attempts.
    bool ended() const { return finished; }
    int attempts() const { return tries; }

private:
    void connect();
    void retry();
    void closed();
    bool send(const std::string& text);
    static void onConnected(GObject* session, GAsyncResult* result, gpointer self);
    static void onMessage(SoupWebsocketConnection* c, gint type, GBytes* message, gpointer self);
    static void onClosed(SoupWebsocketConnection* c, gpointer self);

    Studio& studio;
    std::string address, room, key;
    LogFn log;
    Backoff backoff;
    Clock clock;
    SoupSession* session = nullptr;
    GCancellable* cancellable = nullptr;
    SoupWebsocketConnection* connection = nullptr;
    guint retryTimer = 0;
    bool running = false;
    bool finished = false;
    int tries = 0;
};

}  // namespace tq::engine
