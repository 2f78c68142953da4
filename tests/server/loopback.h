// What the loopback tests need around a real tq-studio-server: the program
// started with the test's flags (its address read from its first line and
// stopped with SIGTERM), WebSocket clients on libsoup that queue what they
// receive, plain and raw HTTP requests, and a wait on the main loop.
#pragma once

#include <libsoup/soup.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tq::server::test {

using Json = nlohmann::json;

// Runs the default main context until `done` (false when it never came, after
// a generous guard so a broken run fails instead of hanging).
bool spinUntil(const std::function<bool()>& done);

class ServerProcess {
public:
    ServerProcess(const std::string& program, const std::vector<std::string>& args);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool running() const { return !base.empty(); }
    // "http://127.0.0.1:PORT" (no trailing slash), or https.
    std::string base;
    int port = 0;

private:
    GSubprocess* process = nullptr;
};

// A session that trusts `caFile` when given (a test certificate).
SoupSession* newSession(const std::string& caFile = {});

class WsClient {
public:
    // Connects to `url` (ws:// or wss://); check connected() or status.
    WsClient(SoupSession* session, const std::string& url);
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    bool connected() const { return ws != nullptr; }
    // The HTTP status of the upgrade (101 when it went through).
    guint status = 0;

    void send(const Json& message);
    void sendText(const std::string& text);
    // The next message (waits); null when none came or the connection closed first.
    Json next();
    // Waits for the close; the code the server sent (0: none came).
    int closeCode();
    bool closed() const { return isClosed; }

private:
    static void onMessage(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer self);
    static void onClosed(SoupWebsocketConnection*, gpointer self);

    SoupWebsocketConnection* ws = nullptr;
    std::deque<Json> queue;
    bool isClosed = false;
};

struct HttpReply {
    guint status = 0;
    std::string body;
    std::string contentType;
    std::string location;
};
HttpReply get(SoupSession* session, const std::string& url);
// Sends `request` as it is on a plain TCP connection to 127.0.0.1:`port`; the
// reply's status code (0 when none) and body.
HttpReply rawGet(int port, const std::string& path);

}  // namespace tq::server::test
