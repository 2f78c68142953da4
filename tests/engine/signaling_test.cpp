// The signaling client against a test server on loopback: a libsoup
// WebSocket server in the test's process that plays the web service's part.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/signaling/client.h"

namespace {

using namespace tq::engine;

const std::string kGid = "7c1e00ff7c1e00ff";

struct FakePeers : Peers {
    std::vector<std::string> calls;
    void setIce(const std::vector<IceServer>&) override {}
    void open(int slot, uint64_t, const std::string& name) override { calls.push_back("open " + std::to_string(slot) + " " + name); }
    void close(int slot) override { calls.push_back("close " + std::to_string(slot)); }
    void setAnswer(int, const std::string&) override {}
    void addCandidate(int, const std::string&, int) override {}
    bool sendText(int, const std::string&) override { return false; }
};

struct NoSink : PieceSink {
    void onPiece(int, const Piece&, const AckFn&) override {}
};

// The web service's part: every connection's texts, and a hook per connection.
struct TestServer {
    SoupServer* server = soup_server_new(nullptr, nullptr);
    std::vector<SoupWebsocketConnection*> connections;
    std::vector<std::string> received;
    std::vector<std::string> queries;  // each connection's query
    std::function<void(SoupWebsocketConnection*, const std::string&)> onText;
    std::string address;

    TestServer() {
        soup_server_add_websocket_handler(
            server, "/call/ws", nullptr, nullptr,
            +[](SoupServer*, SoupServerMessage* m, const char*, SoupWebsocketConnection* c, gpointer p) {
                auto* self = static_cast<TestServer*>(p);
                const char* query = g_uri_get_query(soup_server_message_get_uri(m));
                self->queries.emplace_back(query ? query : "");
                self->connections.push_back(SOUP_WEBSOCKET_CONNECTION(g_object_ref(c)));
                g_signal_connect(c, "message", G_CALLBACK(+[](SoupWebsocketConnection* c, gint, GBytes* m, gpointer p) {
                                     auto* self = static_cast<TestServer*>(p);
                                     gsize n = 0;
                                     const char* d = static_cast<const char*>(g_bytes_get_data(m, &n));
                                     self->received.emplace_back(d, n);
                                     if (self->onText) self->onText(c, self->received.back());
                                 }),
                                 self);
            },
            this, nullptr);
        GError* error = nullptr;
        soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
        if (error) g_error_free(error);
        GSList* uris = soup_server_get_uris(server);
        const int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        address = "ws://127.0.0.1:" + std::to_string(port) + "/call/ws";
    }
    ~TestServer() {
        for (auto* c : connections) g_object_unref(c);
        soup_server_disconnect(server);
        g_object_unref(server);
    }
};

bool runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

struct SignalingFixture : ::testing::Test {
    TestServer server;
    FakePeers peers;
    NoSink sink;
    std::vector<std::string> logs;
    Studio studio{peers, sink, [this](const std::string& l) { logs.push_back(l); }};
};

using Signaling = SignalingFixture;

TEST_F(Signaling, TheStudioClaimsItsRoomOffersAndReconnectsAfterADrop) {
    server.onText = [&](SoupWebsocketConnection* c, const std::string& text) {
        if (text.find("\"t\":\"studio\"") == std::string::npos) return;
        const std::string welcome = "{\"t\":\"welcome\",\"role\":\"studio\",\"room\":\"Room42\",\"ice\":[],\"guests\":[{\"slot\":2,\"gid\":\"" +
                                    kGid + "\",\"name\":\"Ana\"}]}";
        soup_websocket_connection_send_text(c, welcome.c_str());
    };
    SignalingClient client(studio, server.address, "Room42", "key-12345678", [this](const std::string& l) { logs.push_back(l); },
                           Backoff(0.05, 0.2, 10));
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(runUntil([&] { return !peers.calls.empty(); }));
    EXPECT_EQ(server.received[0], "{\"t\":\"studio\",\"room\":\"Room42\",\"key\":\"key-12345678\"}");
    // The room rides in the address too, so a front that spreads rooms over
    // instances sends the studio where its guests are.
    EXPECT_EQ(server.queries.at(0), "r=Room42");
    EXPECT_EQ(peers.calls, std::vector<std::string>{"open 2 Ana"});
    // What the studio sends goes out on the socket.
    EXPECT_TRUE(studio.record(true, "Take 1"));
    ASSERT_TRUE(runUntil([&] { return server.received.size() >= 2; }));
    EXPECT_EQ(server.received[1], "{\"t\":\"record\",\"on\":true,\"take\":\"Take 1\"}");

    // The server drops the connection: the client claims the room again.
    soup_websocket_connection_close(server.connections[0], SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    ASSERT_TRUE(runUntil([&] { return server.received.size() >= 3; }));
    EXPECT_EQ(server.received[2], server.received[0]);
    EXPECT_EQ(client.attempts(), 2);
    ASSERT_TRUE(runUntil([&] { return client.connected(); }));
}

TEST_F(Signaling, AReplacedStudioStopsReconnecting) {
    server.onText = [&](SoupWebsocketConnection* c, const std::string&) {
        soup_websocket_connection_send_text(c, "{\"t\":\"bye\",\"reason\":\"replaced\"}");
    };
    SignalingClient client(studio, server.address, "Room42", "key-12345678", [this](const std::string& l) { logs.push_back(l); },
                           Backoff(0.05, 0.2, 10));
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(runUntil([&] { return client.ended() && !client.connected(); }));
    EXPECT_EQ(client.attempts(), 1);
}

TEST_F(Signaling, AServerThatIsNotThereIsTriedAgainWithBackoff) {
    const std::string gone = server.address;
    soup_server_disconnect(server.server);
    SignalingClient client(studio, gone, "Room42", "key-12345678", [this](const std::string& l) { logs.push_back(l); },
                           Backoff(0.01, 0.02, 10));
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(runUntil([&] { return client.attempts() >= 3; }));
    EXPECT_FALSE(client.connected());
}

TEST_F(Signaling, ARoomOrKeyTheServerWouldRefuseIsNotSent) {
    SignalingClient client(studio, server.address, "R", "key-12345678", [this](const std::string& l) { logs.push_back(l); });
    EXPECT_FALSE(client.start());
    EXPECT_EQ(logs, std::vector<std::string>{"llamada: sala o clave no válidas, no se conecta"});
}

}  // namespace
