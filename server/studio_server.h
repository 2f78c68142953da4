// tq-studio-server on libsoup: listens (HTTPS with the configured certificate,
// else plain HTTP), takes WebSocket upgrades at /call/ws (the query, such as a
// load balancer's "?r=<room>", is ignored), answers the update endpoint and
// serves files by static_files.h. GET and HEAD only. Decisions live in the
// core (signaling, releases, static_files, address_limit); this carries bytes.
//
// Connections are spread over `threads` loops, each a thread with its own
// GMainContext and SoupServer on its own listening socket, all bound to one
// port (SO_REUSEPORT: the kernel spreads new connections over them). GLib's
// main loop visits every source of its context on each wake-up, so fewer
// sockets per loop make each message cheaper. The loops share one signaling
// core (signaling_hub.h): a room's studio and guests may sit on different loops.
//
// Created, started and destroyed on the main thread, whose default main
// context runs the core's once-a-second tick.
#pragma once

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <vector>

#include "server/clock.h"
#include "server/config.h"
#include "server/signaling_hub.h"
#include "server/static_files.h"

namespace tq::server {

class StudioServer {
public:
    StudioServer(const Config& config, const Clock& clock);
    ~StudioServer();
    StudioServer(const StudioServer&) = delete;
    StudioServer& operator=(const StudioServer&) = delete;

    // Loads the certificate, listens and starts the loops; false with a
    // message in `error`.
    bool start(std::string& error);
    // The address it listens on, e.g. "https://127.0.0.1:8443/".
    std::string address() const;

private:
    struct Loop;
    bool listen(Loop& loop, GTlsCertificate* certificate, int& port, std::string& error);
    static void onUpgrade(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer loop);
    static void onSocket(SoupServer*, SoupServerMessage* msg, const char* path, SoupWebsocketConnection* ws,
                         gpointer loop);
    static void onRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer loop);
    static gboolean onTick(gpointer self);
    void answerUpdate(SoupServerMessage* msg, GHashTable* query) const;
    void serveFile(SoupServerMessage* msg, const std::string& path) const;

    Config config;
    Folders folders;
    SignalingHub hub;
    std::vector<std::unique_ptr<Loop>> loops;
    guint ticker = 0;
};

}  // namespace tq::server
