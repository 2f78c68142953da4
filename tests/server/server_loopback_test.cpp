// The real tq-studio-server on loopback with libsoup WebSocket clients: a call
// from claim to remove, the refusals that close, the per-address limit, rooms
// whose members sit on different loops (threads) of the server, TLS
// with a test certificate, static files kept inside their folders, the
// update endpoint on a scratch releases folder, and a raw client that stops
// reading.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "server/limits.h"

#include "loopback.h"
#include "scratch_dir.h"

namespace tq::server::test {
namespace {

// A WebSocket client on a plain socket, so it can stop reading: its receive
// buffer as small as the kernel allows, its frames masked with zeros.
class RawWebSocket {
public:
    RawWebSocket(int port, const std::string& room, const std::string& extraHeaders = {}) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        const int small = 1;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
        const std::string hello = "GET /call/ws?r=" + room + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                  "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                  "Sec-WebSocket-Version: 13\r\n" + extraHeaders + "\r\n";
        sendAll(hello);
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) head += c;
        upgraded = head.compare(0, 12, "HTTP/1.1 101") == 0;
    }
    ~RawWebSocket() { close(fd); }

    static std::string frame(const std::string& text) {
        std::string f(1, '\x81');
        if (text.size() < 126) {
            f += static_cast<char>(0x80 | text.size());
        } else {
            f += '\xFE';
            f += static_cast<char>(text.size() >> 8);
            f += static_cast<char>(text.size() & 0xFF);
        }
        return f + std::string(4, '\0') + text;
    }
    // False once the server is gone.
    bool sendAll(const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads until the server's end; false when it is still open after a
    // generous guard.
    bool readToTheEnd(std::string& all) {
        const timeval guard{60, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        char buffer[65536];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                all.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            return n == 0 || errno == ECONNRESET;
        }
    }

    int fd = -1;
    bool upgraded = false;
    std::string head;  // the upgrade's reply
};

// The most a TCP socket's buffer may grow to: the last field of
// /proc/sys/net/ipv4/`name` (tcp_rmem, tcp_wmem).
std::size_t largestBuffer(const std::string& name) {
    std::ifstream in("/proc/sys/net/ipv4/" + name);
    std::size_t least = 0, initial = 0, most = 0;
    in >> least >> initial >> most;
    return most;
}

// The server's unmasked frames in `bytes`: how many text frames hold `text`,
// and the close code (0: none).
std::pair<std::size_t, int> countFrames(const std::string& bytes, const std::string& text) {
    std::size_t found = 0;
    int closeCode = 0;
    for (std::size_t at = 0; at + 2 <= bytes.size();) {
        const auto op = static_cast<unsigned char>(bytes[at]) & 0x0F;
        std::size_t length = static_cast<unsigned char>(bytes[at + 1]) & 0x7F, head = 2;
        if (length == 126) {
            if (at + 4 > bytes.size()) break;
            length = static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
                     static_cast<unsigned char>(bytes[at + 3]);
            head = 4;
        }
        if (at + head + length > bytes.size()) break;
        const std::string payload = bytes.substr(at + head, length);
        if (op == 1 && payload.find(text) != std::string::npos) ++found;
        if (op == 8 && length >= 2)
            closeCode = static_cast<unsigned char>(payload[0]) << 8 | static_cast<unsigned char>(payload[1]);
        at += head + length;
    }
    return {found, closeCode};
}

class Loopback : public ::testing::Test {
protected:
    void SetUp() override {
        d.write("www/call/index.html", "<!doctype html><title>guests</title>");
        d.write("www/call/page.js", "page();");
        d.write("outside.txt", "secret");
        d.link(d / "outside.txt", "www/call/leak.txt");
        d.write("studio/index.html", "studio page");
        d.write("studio/main.js", "studio();");
        d.write("releases/tq-call_1.2.0_amd64.deb", std::string(200000, 'D'));
        d.write("releases/tq-call_1.2.0_amd64.deb.sig", std::string(64, 'S'));
        d.write("releases/tq-call_1.3.0_amd64.deb", "unsigned");
        session = newSession();
    }
    void TearDown() override { g_object_unref(session); }

    std::vector<std::string> flags(std::vector<std::string> extra = {}) {
        std::vector<std::string> f{"--listen", "127.0.0.1", "--port", "0", "--static", d / "www",
                                   "--studio", d / "studio", "--releases", d / "releases",
                                   "--turn", "turn:127.0.0.1:3478?transport=udp", "--turn-secret", "north"};
        f.insert(f.end(), extra.begin(), extra.end());
        return f;
    }
    std::string ws(const ServerProcess& s, const std::string& room) {
        std::string url = s.base + "/call/ws?r=" + room;
        return url.replace(0, 4, "ws");  // http → ws, https → wss
    }

    ScratchDir d;
    SoupSession* session = nullptr;
};

TEST_F(Loopback, ACallFromClaimToRemove) {
    ServerProcess server(TQ_STUDIO_SERVER, flags());
    ASSERT_TRUE(server.running());
    WsClient guest(session, ws(server, "room-one"));
    ASSERT_TRUE(guest.connected());
    guest.send({{"t", "join"}, {"room", "room-one"}, {"name", "Ana"}});
    const Json welcome = guest.next();
    EXPECT_EQ(welcome["slot"], 1);
    EXPECT_EQ(welcome["studio"], false);
    EXPECT_EQ(welcome["ice"][0]["username"].get<std::string>().substr(10),
              ":" + welcome["gid"].get<std::string>());

    WsClient studio(session, ws(server, "room-one"));
    studio.send({{"t", "studio"}, {"room", "room-one"}, {"key", "key-12345678"}});
    const Json sw = studio.next();
    EXPECT_EQ(sw["t"], "welcome");
    ASSERT_EQ(sw["guests"].size(), 1u);
    EXPECT_EQ(sw["guests"][0]["gid"], welcome["gid"]);
    EXPECT_EQ(guest.next(), (Json{{"t", "studio"}, {"present", true}}));

    studio.send({{"t", "offer"}, {"to", 1}, {"sdp", "v=0 offer"}});
    EXPECT_EQ(guest.next(), (Json{{"t", "offer"}, {"sdp", "v=0 offer"}}));
    guest.send({{"t", "answer"}, {"sdp", "v=0 answer"}});
    EXPECT_EQ(studio.next(), (Json{{"t", "answer"}, {"from", 1}, {"sdp", "v=0 answer"}}));
    guest.send({{"t", "ice"}, {"candidate", "candidate:1"}, {"mline", 0}});
    EXPECT_EQ(studio.next(), (Json{{"t", "ice"}, {"from", 1}, {"candidate", "candidate:1"}, {"mline", 0}}));
    studio.send({{"t", "record"}, {"on", true}, {"take", "Take 1"}});
    EXPECT_EQ(guest.next(), (Json{{"t", "record"}, {"on", true}, {"take", "Take 1"}}));
    guest.send({{"t", "progress"}, {"total", 100}, {"acked", 40}});
    EXPECT_EQ(studio.next(), (Json{{"t", "progress"}, {"from", 1}, {"total", 100}, {"acked", 40}}));

    // A reload: the token brings the same slot and gid; the old socket is replaced.
    WsClient reloaded(session, ws(server, "room-one"));
    reloaded.send({{"t", "join"}, {"room", "room-one"}, {"name", "Ana"}, {"token", welcome["token"]}});
    const Json again = reloaded.next();
    EXPECT_EQ(again["slot"], 1);
    EXPECT_EQ(again["gid"], welcome["gid"]);
    EXPECT_EQ(reloaded.next(), (Json{{"t", "record"}, {"on", true}, {"take", "Take 1"}}));
    EXPECT_EQ(guest.next(), (Json{{"t", "bye"}, {"reason", "replaced"}}));
    EXPECT_EQ(guest.closeCode(), 1000);
    EXPECT_EQ(studio.next()["state"], "joined");

    studio.send({{"t", "remove"}, {"slot", 1}});
    EXPECT_EQ(reloaded.next(), (Json{{"t", "bye"}, {"reason", "removed"}}));
    EXPECT_EQ(reloaded.closeCode(), 1000);
    EXPECT_EQ(studio.next()["state"], "left");
}

TEST_F(Loopback, RefusalsThatClose) {
    ServerProcess server(TQ_STUDIO_SERVER, flags());
    ASSERT_TRUE(server.running());
    WsClient owner(session, ws(server, "room-one"));
    owner.send({{"t", "studio"}, {"room", "room-one"}, {"key", "key-12345678"}});
    EXPECT_EQ(owner.next()["t"], "welcome");

    WsClient thief(session, ws(server, "room-one"));
    thief.send({{"t", "studio"}, {"room", "room-one"}, {"key", "not-the-key"}});
    EXPECT_EQ(thief.next(), (Json{{"t", "error"}, {"code", "denied"}}));
    EXPECT_EQ(thief.closeCode(), 1008);

    WsClient big(session, ws(server, "room-one"));
    big.sendText("{\"t\":\"join\",\"room\":\"room-one\",\"name\":\"" + std::string(70000, 'x') + "\"}");
    EXPECT_EQ(big.next(), (Json{{"t", "error"}, {"code", "too-big"}}));
    EXPECT_EQ(big.closeCode(), 1009);

    WsClient huge(session, ws(server, "room-one"));
    huge.sendText(std::string(300000, ' '));
    EXPECT_EQ(huge.next(), nullptr) << "libsoup's own limit drops it";
    EXPECT_TRUE(huge.closed());

    WsClient noisy(session, ws(server, "room-one"));
    noisy.sendText("not json");
    EXPECT_EQ(noisy.next(), (Json{{"t", "error"}, {"code", "bad-message"}}));
    EXPECT_FALSE(noisy.closed());
    // The owner never heard any of it.
    owner.send({{"t", "offer"}, {"to", 1}, {"sdp", "v=0"}});
    EXPECT_EQ(owner.next()["code"], "no-guest");
}

// A studio that stops reading and keeps sending, each message answered
// (no-guest): what waits for it is capped, then it is closed, and the server
// goes on serving others.
TEST_F(Loopback, APeerThatStopsReadingIsClosedWhenItsQueueIsFull) {
    ServerProcess server(TQ_STUDIO_SERVER, flags());
    ASSERT_TRUE(server.running());
    RawWebSocket studio(server.port, "room-one");
    ASSERT_TRUE(studio.upgraded);
    ASSERT_TRUE(studio.sendAll(RawWebSocket::frame(R"({"t":"studio","room":"room-one","key":"key-12345678"})")));

    // It sends until the server gives up on it, reading nothing meanwhile;
    // the bound is more than the kernel can hold on the way (the client's
    // send buffer and the server's receive buffer, up to 32 MiB here) plus
    // the answers' (the server's send buffer) and twice the cap. Stopping at
    // a fixed count let a slow server, still reading the offers when the
    // studio began to read, drain its answers and never fill.
    const std::string offer = RawWebSocket::frame(R"({"t":"offer","to":1,"sdp":"v=0"})");
    const std::size_t kMostOffers =
        (2 * largestBuffer("tcp_wmem") + largestBuffer("tcp_rmem") + 2 * kMaxQueuedBytes) / offer.size() / 1000 * 1000 +
        1000;
    std::string batch;
    for (int i = 0; i < 1000; ++i) batch += offer;
    std::size_t sent = 0;
    while (sent < kMostOffers && studio.sendAll(batch)) sent += 1000;
    EXPECT_LT(sent, kMostOffers) << "the server took every offer and never closed";

    std::string got;
    EXPECT_TRUE(studio.readToTheEnd(got)) << "still open after " << got.size() << " bytes";
    const auto [answers, closeCode] = countFrames(got, "no-guest");
    EXPECT_LT(answers, sent);
    if (closeCode != 0) {
        EXPECT_EQ(closeCode, kClosePolicy);
    }

    WsClient next(session, ws(server, "room-one"));
    next.send({{"t", "studio"}, {"room", "room-one"}, {"key", "key-12345678"}});
    EXPECT_EQ(next.next()["t"], "welcome");
}

TEST_F(Loopback, ConnectionsPerAddressAreLimitedAtTheUpgrade) {
    ServerProcess server(TQ_STUDIO_SERVER, flags({"--max-per-address", "2"}));
    ASSERT_TRUE(server.running());
    auto a = std::make_unique<WsClient>(session, ws(server, "room-one"));
    WsClient b(session, ws(server, "room-one"));
    ASSERT_TRUE(a->connected());
    ASSERT_TRUE(b.connected());
    WsClient c(session, ws(server, "room-one"));
    EXPECT_FALSE(c.connected());
    EXPECT_EQ(c.status, 429u);
    // A place comes back when a connection ends.
    a->send({{"t", "join"}, {"room", "room-one"}});
    EXPECT_EQ(a->next()["t"], "welcome");
    a.reset();
    std::unique_ptr<WsClient> d2;
    ASSERT_TRUE(spinUntil([&] {
        d2 = std::make_unique<WsClient>(session, ws(server, "room-one"));
        return d2->connected();
    }));
}

// Connections land on the server's loops as the kernel hashes them, so with
// 40 over 4 loops nearly every room has members on several: they meet,
// relay both ways, and the room and address limits count across all loops.
TEST_F(Loopback, RoomsSpreadOverLoopsMeetAndShareTheLimits) {
    constexpr int kRooms = 8;
    ServerProcess server(TQ_STUDIO_SERVER, flags({"--threads", "4", "--max-rooms", std::to_string(kRooms),
                                                  "--max-per-address", std::to_string(kRooms * 5 + 1)}));
    ASSERT_TRUE(server.running());
    std::vector<std::unique_ptr<WsClient>> studios, guests;
    for (int r = 0; r < kRooms; ++r) {
        const std::string room = "room-" + std::to_string(r) + "-spread";
        studios.push_back(std::make_unique<WsClient>(session, ws(server, room)));
        studios.back()->send({{"t", "studio"}, {"room", room}, {"key", "key-12345678"}});
        ASSERT_EQ(studios.back()->next()["t"], "welcome");
        for (int g = 1; g <= 4; ++g) {
            guests.push_back(std::make_unique<WsClient>(session, ws(server, room)));
            guests.back()->send({{"t", "join"}, {"room", room}, {"name", "G" + std::to_string(g)}});
            EXPECT_EQ(guests.back()->next()["slot"], g);
            EXPECT_EQ(studios.back()->next()["state"], "joined");
        }
    }
    for (int r = 0; r < kRooms; ++r)
        for (int g = 1; g <= 4; ++g) {
            SCOPED_TRACE("room " + std::to_string(r) + " slot " + std::to_string(g));
            const std::string sdp = "v=0 " + std::to_string(r) + "/" + std::to_string(g);
            studios[r]->send({{"t", "offer"}, {"to", g}, {"sdp", sdp}});
            WsClient& guest = *guests[static_cast<std::size_t>(r * 4 + g - 1)];
            EXPECT_EQ(guest.next(), (Json{{"t", "offer"}, {"sdp", sdp}}));
            guest.send({{"t", "answer"}, {"sdp", "re " + sdp}});
            EXPECT_EQ(studios[r]->next(), (Json{{"t", "answer"}, {"from", g}, {"sdp", "re " + sdp}}));
        }

    WsClient last(session, ws(server, "room-over-the-limit"));
    ASSERT_TRUE(last.connected());
    WsClient refused(session, ws(server, "room-over-the-limit"));
    EXPECT_EQ(refused.status, 429u) << "the address's place count spans the loops";
    last.send({{"t", "studio"}, {"room", "room-over-the-limit"}, {"key", "key-12345678"}});
    EXPECT_EQ(last.next(), (Json{{"t", "error"}, {"code", "busy"}})) << "the room count spans the loops";
    EXPECT_EQ(last.closeCode(), 1000);
}

// Browsers offer permessage-deflate; zlib's state would cost each WebSocket
// about 100 KiB, so the server declines it.
TEST_F(Loopback, TheBrowsersOfferOfCompressionIsDeclined) {
    ServerProcess server(TQ_STUDIO_SERVER, flags());
    ASSERT_TRUE(server.running());
    RawWebSocket offered(server.port, "room-one", "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n");
    EXPECT_TRUE(offered.upgraded) << offered.head;
    EXPECT_EQ(offered.head.find("permessage-deflate"), std::string::npos) << offered.head;
}

TEST_F(Loopback, StaticFilesStayInsideTheirFolders) {
    ServerProcess server(TQ_STUDIO_SERVER, flags());
    ASSERT_TRUE(server.running());
    const HttpReply page = get(session, server.base + "/call/");
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.body, "<!doctype html><title>guests</title>");
    EXPECT_EQ(page.contentType, "text/html");
    EXPECT_EQ(get(session, server.base + "/call/page.js").contentType, "text/javascript");
    const HttpReply bare = get(session, server.base + "/call");
    EXPECT_EQ(bare.status, 301u);
    EXPECT_EQ(bare.location.substr(bare.location.size() - 6), "/call/");
    EXPECT_EQ(get(session, server.base + "/call/studio").body, "studio page");
    EXPECT_EQ(get(session, server.base + "/main.js").body, "studio();");

    // Raw request lines, as a client that does not tidy its paths sends them.
    const char* refused[] = {"/call/../outside.txt", "/call/%2e%2e/outside.txt", "/call/..%2Foutside.txt",
                             "/call/%2E%2E%2F%2E%2E%2Foutside.txt", "/%2e%2e/%2e%2e/etc/passwd", "/call/leak.txt",
                             "/call/leak%2etxt", "/releases/..%2Foutside.txt", "/call/%00", "/call/page.js%00.html"};
    for (const char* path : refused) {
        const HttpReply r = rawGet(server.port, path);
        EXPECT_TRUE(r.status == 400 || r.status == 404) << path << ": " << r.status;
        EXPECT_EQ(r.body.find("secret"), std::string::npos) << path;
    }
    EXPECT_EQ(rawGet(server.port, "/call/page%2ejs").body, "page();") << "percent-decoding itself works";
}

TEST_F(Loopback, UpdateEndpointAnswersFromTheReleasesFolder) {
    ServerProcess server(TQ_STUDIO_SERVER, flags({"--base", "https://studio.example"}));
    ASSERT_TRUE(server.running());
    const HttpReply latest = get(session, server.base + "/wp-json/tql/v1/latest?product=call");
    EXPECT_EQ(latest.status, 200u);
    EXPECT_EQ(latest.contentType, "application/json");
    EXPECT_EQ(Json::parse(latest.body),
              (Json{{"version", "1.2.0"}, {"url", "https://studio.example/releases/tq-call_1.2.0_amd64.deb"}}));
    EXPECT_EQ(get(session, server.base + "/wp-json/tql/v1/latest?product=other").status, 404u);
    EXPECT_EQ(get(session, server.base + "/wp-json/tql/v1/latest").status, 404u);
    const HttpReply deb = get(session, server.base + "/releases/tq-call_1.2.0_amd64.deb");
    EXPECT_EQ(deb.status, 200u);
    EXPECT_EQ(deb.body, std::string(200000, 'D'));
    EXPECT_EQ(get(session, server.base + "/releases/tq-call_1.2.0_amd64.deb.sig").body, std::string(64, 'S'));

    // Signed later: live at once.
    d.write("releases/tq-call_1.3.0_amd64.deb.sig", "S");
    EXPECT_EQ(Json::parse(get(session, server.base + "/wp-json/tql/v1/latest?product=call").body)["version"], "1.3.0");
    std::filesystem::remove_all(d / "releases");
    EXPECT_EQ(get(session, server.base + "/wp-json/tql/v1/latest?product=call").status, 404u);
}

TEST_F(Loopback, TlsWithATestCertificate) {
    const std::string cert = d / "cert.pem", key = d / "key.pem";
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ServerProcess server(TQ_STUDIO_SERVER, flags({"--tls-certificate", cert, "--tls-key", key}));
    ASSERT_TRUE(server.running());
    ASSERT_EQ(server.base.compare(0, 8, "https://"), 0) << server.base;

    SoupSession* trusting = newSession(cert);
    EXPECT_EQ(get(trusting, server.base + "/call/").status, 200u);
    {
        WsClient studio(trusting, ws(server, "room-one"));
        ASSERT_TRUE(studio.connected());
        studio.send({{"t", "studio"}, {"room", "room-one"}, {"key", "key-12345678"}});
        EXPECT_EQ(studio.next()["t"], "welcome");
    }
    g_object_unref(trusting);
    // A client that does not trust the certificate gets nothing.
    EXPECT_EQ(get(session, server.base + "/call/").status, static_cast<guint>(SOUP_STATUS_NONE));
    EXPECT_EQ(rawGet(server.port, "/call/").status, 0u) << "no plain HTTP on the TLS port";
}

TEST_F(Loopback, BadSettingsStopTheStart) {
    ServerProcess missingCert(TQ_STUDIO_SERVER, flags({"--tls-certificate", d / "none.pem", "--tls-key", d / "none.pem"}));
    EXPECT_FALSE(missingCert.running());
    ServerProcess unknown(TQ_STUDIO_SERVER, flags({"--colour", "blue"}));
    EXPECT_FALSE(unknown.running());
}

}  // namespace
}  // namespace tq::server::test
