// Scaling out: two tq-studio-server instances behind Debian's nginx on
// loopback, the WebSocket upstream hashed on the room in the query
// (`hash $arg_r consistent`). Studios and guests of many rooms (typed ones
// and keyed ones, "~…") all go through nginx and meet in their rooms; probing
// each instance directly shows the rooms were spread over both, and that a
// guest sent to the other instance would have waited alone. nginx runs as this test's own process, with its
// own configuration and prefix in a scratch folder.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "loopback.h"
#include "scratch_dir.h"
#include "server/secrets.h"

namespace tq::server::test {
namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

int freePort() {
    GSocket* s = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* any = g_inet_socket_address_new(lo, 0);
    g_socket_bind(s, any, TRUE, nullptr);
    GSocketAddress* bound = g_socket_get_local_address(s, nullptr);
    const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(any);
    g_object_unref(lo);
    g_object_unref(s);
    return port;
}

std::string nginxConfig(const std::string& prefix, int port, int a, int b) {
    const std::string p = prefix + "/";
    return "daemon off;\nmaster_process off;\npid " + p + "nginx.pid;\nerror_log " + p + "error.log info;\n"
           "events { worker_connections 1024; }\n"
           "http {\n"
           "  access_log off;\n"
           "  client_body_temp_path " + p + "tmp/body;\n  proxy_temp_path " + p + "tmp/proxy;\n"
           "  fastcgi_temp_path " + p + "tmp/fastcgi;\n  uwsgi_temp_path " + p + "tmp/uwsgi;\n"
           "  scgi_temp_path " + p + "tmp/scgi;\n"
           "  map $http_upgrade $connection_upgrade { default upgrade; '' close; }\n"
           "  upstream signaling {\n    hash $arg_r consistent;\n"
           "    server 127.0.0.1:" + std::to_string(a) + ";\n    server 127.0.0.1:" + std::to_string(b) + ";\n  }\n"
           "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n"
           "    location /call/ws {\n      proxy_pass http://signaling;\n      proxy_http_version 1.1;\n"
           "      proxy_set_header Upgrade $http_upgrade;\n      proxy_set_header Connection $connection_upgrade;\n"
           "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n      proxy_read_timeout 120s;\n    }\n"
           "  }\n}\n";
}

class Nginx {
public:
    Nginx(const std::string& prefix, const std::string& config) {
        g_mkdir_with_parents((prefix + "/tmp").c_str(), 0700);
        std::ofstream(prefix + "/nginx.conf") << config;
        const std::string conf = prefix + "/nginx.conf", errors = prefix + "/error.log";
        const char* argv[] = {kNginx, "-p", prefix.c_str(), "-c", conf.c_str(), "-e", errors.c_str(), nullptr};
        process = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, nullptr);
    }
    ~Nginx() {
        if (process == nullptr) return;
        g_subprocess_send_signal(process, SIGTERM);
        g_subprocess_wait(process, nullptr, nullptr);
        g_object_unref(process);
    }
    bool started() const { return process != nullptr; }

private:
    GSubprocess* process = nullptr;
};

bool accepting(int port) {
    GSocketClient* client = g_socket_client_new();
    GSocketConnection* c = g_socket_client_connect_to_host(client, "127.0.0.1", static_cast<guint16>(port), nullptr, nullptr);
    g_object_unref(client);
    if (c == nullptr) return false;
    g_object_unref(c);
    return true;
}

// Rooms of both forms: typed ones and, every other one, made from the key.
std::string roomNamed(int r) {
    return r % 2 == 0 ? "scale-room-" + std::to_string(r) : roomOfKey("scale-key-" + std::to_string(r));
}

std::string wsUrl(int port, const std::string& room) {
    return "ws://127.0.0.1:" + std::to_string(port) + "/call/ws?r=" + room;
}

TEST(ServerScaleOut, StudioAndGuestsMeetThroughNginxOnEitherInstance) {
    if (!g_file_test(kNginx, G_FILE_TEST_IS_EXECUTABLE)) GTEST_SKIP() << "no nginx (deps/server.txt)";
    ScratchDir d;
    const std::vector<std::string> common{"--listen", "127.0.0.1", "--port", "0", "--static", d / "www",
                                          "--trusted-proxies", "127.0.0.1", "--max-per-address", "1000"};
    ServerProcess a(TQ_STUDIO_SERVER, common), b(TQ_STUDIO_SERVER, common);
    ASSERT_TRUE(a.running() && b.running());
    const int port = freePort();
    Nginx nginx(d / "nginx", nginxConfig(d / "nginx", port, a.port, b.port));
    ASSERT_TRUE(nginx.started());
    ASSERT_TRUE(spinUntil([&] { return accepting(port); })) << "nginx did not start; see its error.log";

    SoupSession* session = newSession();
    constexpr int kRooms = 12;
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int r = 0; r < kRooms; ++r) {
        SCOPED_TRACE(r);
        const std::string room = roomNamed(r);
        // Guests first (they wait), then the studio, then one more guest.
        std::vector<WsClient*> guests;
        for (int g = 0; g < 3; ++g) {
            clients.push_back(std::make_unique<WsClient>(session, wsUrl(port, room)));
            guests.push_back(clients.back().get());
            guests.back()->send({{"t", "join"}, {"room", room}, {"name", "G" + std::to_string(g)}});
            ASSERT_EQ(guests.back()->next()["slot"], g + 1);
        }
        clients.push_back(std::make_unique<WsClient>(session, wsUrl(port, room)));
        WsClient& studio = *clients.back();
        studio.send({{"t", "studio"}, {"room", room}, {"key", "scale-key-" + std::to_string(r)}});
        EXPECT_EQ(studio.next()["guests"].size(), 3u);
        clients.push_back(std::make_unique<WsClient>(session, wsUrl(port, room)));
        guests.push_back(clients.back().get());
        guests.back()->send({{"t", "join"}, {"room", room}});
        EXPECT_EQ(guests.back()->next()["studio"], true);
        EXPECT_EQ(studio.next()["slot"], 4);
        for (int g = 0; g < 4; ++g) {
            if (g < 3) {
                EXPECT_EQ(guests[g]->next(), (Json{{"t", "studio"}, {"present", true}}));
            }
            studio.send({{"t", "offer"}, {"to", g + 1}, {"sdp", room}});
            EXPECT_EQ(guests[g]->next(), (Json{{"t", "offer"}, {"sdp", room}}));
            guests[g]->send({{"t", "answer"}, {"sdp", room}});
            EXPECT_EQ(studio.next()["from"], g + 1);
        }
    }

    // Which instance holds each room: a guest sent straight to an instance
    // finds the studio only on the one the hash chose.
    std::set<int> used;
    for (int r = 0; r < kRooms; ++r) {
        const std::string room = roomNamed(r);
        int found = 0;
        for (const ServerProcess* s : {&a, &b}) {
            WsClient probe(session, wsUrl(s->port, room));
            probe.send({{"t", "join"}, {"room", room}});
            const Json w = probe.next();
            if (w["t"] == "error") {
                EXPECT_EQ(w["code"], "full");
                ++found;
                used.insert(s->port);
            } else {
                EXPECT_EQ(w["studio"], false) << "alone on the other instance";
            }
        }
        EXPECT_EQ(found, 1) << room << " lives on exactly one instance";
    }
    EXPECT_EQ(used.size(), 2u) << "the rooms were spread over both instances";
    clients.clear();
    g_object_unref(session);
}

}  // namespace
}  // namespace tq::server::test
