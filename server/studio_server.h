// tq-studio-server on libsoup: listens (HTTPS with the configured certificate,
// else plain HTTP), takes WebSocket upgrades at /call/ws (the query, such as a
// load balancer's "?r=<room>", is ignored), answers the update endpoint and
// serves files by static_files.h. GET and HEAD only. Decisions live in the
// core (signaling, releases, static_files, address_limit); this carries bytes.
//
// Main loop thread only.
#pragma once

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "server/clock.h"
#include "server/config.h"
#include "server/static_files.h"
#include "server/ws_peers.h"

namespace tq::server {

class StudioServer {
public:
    StudioServer(const Config& config, const Clock& clock);
    ~StudioServer();
    StudioServer(const StudioServer&) = delete;
    StudioServer& operator=(const StudioServer&) = delete;

    // Loads the certificate and listens; false with a message in `error`.
    bool start(std::string& error);
    // The address it listens on, e.g. "https://127.0.0.1:8443/".
    std::string address() const;

private:
    static void onUpgrade(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self);
    static void onSocket(SoupServer*, SoupServerMessage* msg, const char* path, SoupWebsocketConnection* ws,
                         gpointer self);
    static void onRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self);
    void answerUpdate(SoupServerMessage* msg, GHashTable* query);
    void serveFile(SoupServerMessage* msg, const std::string& path);

    Config config;
    Folders folders;
    SoupServer* server = nullptr;
    std::unique_ptr<WebSocketPeers> peers;
};

}  // namespace tq::server
