// The real tq-studio-server on loopback with libsoup WebSocket clients: a call
// from claim to remove, the refusals that close, the per-address limit, TLS
// with a test certificate, static files kept inside their folders and the
// update endpoint on a scratch releases folder.
#include <gtest/gtest.h>

#include "loopback.h"
#include "scratch_dir.h"

namespace tq::server::test {
namespace {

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
