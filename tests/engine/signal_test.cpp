#include "engine/signal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tq::engine;
using Type = ServerMessage::Type;

const std::string kGid = "7c1e00ff7c1e00ff";

std::string sized(std::size_t n) { return std::string(n, 'a'); }

struct ParseCase {
    const char* what;
    std::string text;
    Type type;
};

TEST(Signal, ServerMessagesAreReadWithTheLimits) {
    const ParseCase cases[] = {
        {"not JSON", "{\"t\":", Type::invalid},
        {"an array", "[1]", Type::invalid},
        {"no type", "{\"x\":1}", Type::invalid},
        {"a type that is no text", "{\"t\":3}", Type::invalid},
        {"a type the studio has no use for", "{\"t\":\"studio\",\"present\":true}", Type::ignored},
        {"more than 64 KiB", "{\"t\":\"bye\",\"reason\":\"" + sized(65536) + "\"}", Type::invalid},
        {"welcome", "{\"t\":\"welcome\",\"role\":\"studio\",\"room\":\"Xk3abc\",\"ice\":[],\"guests\":[]}", Type::welcome},
        {"welcome with a slot twice",
         "{\"t\":\"welcome\",\"guests\":[{\"slot\":1,\"gid\":\"" + kGid + "\"},{\"slot\":1,\"gid\":\"" + kGid + "\"}]}",
         Type::invalid},
        {"welcome with ice that is no array", "{\"t\":\"welcome\",\"ice\":{}}", Type::invalid},
        {"welcome with an ice url that is no text", "{\"t\":\"welcome\",\"ice\":[{\"urls\":[1]}]}", Type::invalid},
        {"guest joined", "{\"t\":\"guest\",\"slot\":2,\"gid\":\"" + kGid + "\",\"name\":\"Ana\",\"state\":\"joined\"}",
         Type::guest},
        {"guest in slot 5", "{\"t\":\"guest\",\"slot\":5,\"gid\":\"" + kGid + "\",\"state\":\"joined\"}", Type::invalid},
        {"guest in slot 1.5", "{\"t\":\"guest\",\"slot\":1.5,\"gid\":\"" + kGid + "\",\"state\":\"joined\"}",
         Type::invalid},
        {"guest with a short gid", "{\"t\":\"guest\",\"slot\":2,\"gid\":\"7c1e\",\"state\":\"joined\"}", Type::invalid},
        {"guest with a gid that is no hex",
         "{\"t\":\"guest\",\"slot\":2,\"gid\":\"7c1e00ff7c1e00zz\",\"state\":\"joined\"}", Type::invalid},
        {"guest in another state", "{\"t\":\"guest\",\"slot\":2,\"gid\":\"" + kGid + "\",\"state\":\"away\"}",
         Type::invalid},
        {"guest with a name that is no text",
         "{\"t\":\"guest\",\"slot\":2,\"gid\":\"" + kGid + "\",\"name\":7,\"state\":\"left\"}", Type::invalid},
        {"answer", "{\"t\":\"answer\",\"from\":2,\"sdp\":\"v=0\"}", Type::answer},
        {"answer from slot 0", "{\"t\":\"answer\",\"from\":0,\"sdp\":\"v=0\"}", Type::invalid},
        {"answer with an empty sdp", "{\"t\":\"answer\",\"from\":1,\"sdp\":\"\"}", Type::invalid},
        {"answer of 60000 bytes", "{\"t\":\"answer\",\"from\":1,\"sdp\":\"" + sized(60000) + "\"}", Type::answer},
        {"answer of 60001 bytes", "{\"t\":\"answer\",\"from\":1,\"sdp\":\"" + sized(60001) + "\"}", Type::invalid},
        {"candidate", "{\"t\":\"ice\",\"from\":1,\"candidate\":\"candidate:1\",\"mline\":0}", Type::ice},
        {"end of candidates", "{\"t\":\"ice\",\"from\":1,\"candidate\":\"\",\"mline\":0}", Type::ice},
        {"candidate of 1025 bytes", "{\"t\":\"ice\",\"from\":1,\"candidate\":\"" + sized(1025) + "\",\"mline\":0}",
         Type::invalid},
        {"candidate on m-line 3", "{\"t\":\"ice\",\"from\":1,\"candidate\":\"c\",\"mline\":3}", Type::invalid},
        {"candidate without m-line", "{\"t\":\"ice\",\"from\":1,\"candidate\":\"c\"}", Type::invalid},
        {"progress", "{\"t\":\"progress\",\"from\":3,\"total\":123456789012,\"acked\":0}", Type::progress},
        {"progress with a negative count", "{\"t\":\"progress\",\"from\":3,\"total\":-1,\"acked\":0}", Type::invalid},
        {"error", "{\"t\":\"error\",\"code\":\"no-guest\",\"slot\":2}", Type::error},
        {"error without code", "{\"t\":\"error\"}", Type::invalid},
        {"bye", "{\"t\":\"bye\",\"reason\":\"replaced\"}", Type::bye},
    };
    for (const ParseCase& c : cases) {
        const ServerMessage m = parseServerMessage(c.text);
        EXPECT_EQ(m.type, c.type) << c.what << ": " << m.why;
        if (c.type == Type::invalid) {
            EXPECT_FALSE(m.why.empty()) << c.what;
        }
    }
}

TEST(Signal, FieldsComeThroughCleaned) {
    const ServerMessage w = parseServerMessage(
        "{\"t\":\"welcome\",\"ice\":[{\"urls\":\"stun:h:3478\"},{\"urls\":[\"turn:h:3478?transport=udp\"],"
        "\"username\":\"17:studio\",\"credential\":\"c2Vj\"}],\"guests\":[{\"slot\":3,\"gid\":\"" +
        kGid + "\",\"name\":\"  \\u0007Ana\\n  \"},{\"slot\":1,\"gid\":\"" + kGid + "\",\"name\":\"\"}]}");
    ASSERT_EQ(w.type, Type::welcome) << w.why;
    ASSERT_EQ(w.guests.size(), 2u);
    EXPECT_EQ(w.guests[0].slot, 3);
    EXPECT_EQ(w.guests[0].name, "Ana");
    EXPECT_EQ(w.guests[1].name, "Guest");
    ASSERT_EQ(w.ice.size(), 2u);
    EXPECT_EQ(w.ice[0].urls, std::vector<std::string>{"stun:h:3478"});
    EXPECT_EQ(w.ice[1].username, "17:studio");
    EXPECT_EQ(w.ice[1].credential, "c2Vj");

    const ServerMessage p = parseServerMessage("{\"t\":\"progress\",\"from\":4,\"total\":18446744073709551615,\"acked\":5}");
    ASSERT_EQ(p.type, Type::progress);
    EXPECT_EQ(p.from, 4);
    EXPECT_EQ(p.total, 18446744073709551615ull);
    EXPECT_EQ(p.acked, 5u);

    const ServerMessage i = parseServerMessage("{\"t\":\"ice\",\"from\":2,\"candidate\":\"candidate:9\",\"mline\":2}");
    EXPECT_EQ(i.from, 2);
    EXPECT_EQ(i.candidate, "candidate:9");
    EXPECT_EQ(i.mline, 2);
}

struct BuildCase {
    const char* what;
    std::string built, expected;
};

TEST(Signal, StudioMessagesKeepTheLimits) {
    const BuildCase cases[] = {
        {"claim", claimMessage("Xk3abc", "9fQ-secret"), "{\"t\":\"studio\",\"room\":\"Xk3abc\",\"key\":\"9fQ-secret\"}"},
        {"claim of a short room", claimMessage("Xk3ab", "9fQ-secret"), ""},
        {"claim of a room with a slash", claimMessage("Xk3/abc", "9fQ-secret"), ""},
        {"claim of a keyed room", claimMessage("~S-ot27Rfr6Qu0UB-hnPQ2N", "key-12345678"),
         "{\"t\":\"studio\",\"room\":\"~S-ot27Rfr6Qu0UB-hnPQ2N\",\"key\":\"key-12345678\"}"},
        {"claim of a keyed room one short", claimMessage("~S-ot27Rfr6Qu0UB-hnPQ2", "key-12345678"), ""},
        {"claim of a room with the mark inside", claimMessage("Xk3~abc", "9fQ-secret"), ""},
        {"claim with a short key", claimMessage("Xk3abc", "1234567"), ""},
        {"claim with a control character in the key", claimMessage("Xk3abc", "12345678\n"), ""},
        {"offer", offerMessage(2, "v=0"), "{\"t\":\"offer\",\"to\":2,\"sdp\":\"v=0\"}"},
        {"offer to slot 5", offerMessage(5, "v=0"), ""},
        {"offer of 60001 bytes", offerMessage(1, sized(60001)), ""},
        {"candidate", iceMessage(1, "candidate:1", 0),
         "{\"t\":\"ice\",\"to\":1,\"candidate\":\"candidate:1\",\"mline\":0}"},
        {"end of candidates", iceMessage(1, "", 1), "{\"t\":\"ice\",\"to\":1,\"candidate\":\"\",\"mline\":1}"},
        {"candidate of 1025 bytes", iceMessage(1, sized(1025), 0), ""},
        {"record", recordMessage(true, "Take 3"), "{\"t\":\"record\",\"on\":true,\"take\":\"Take 3\"}"},
        {"record with a take to clean", recordMessage(false, " Take\t3 "), "{\"t\":\"record\",\"on\":false,\"take\":\"Take3\"}"},
        {"remove", removeMessage(4), "{\"t\":\"remove\",\"slot\":4}"},
        {"remove slot 0", removeMessage(0), ""},
    };
    for (const BuildCase& c : cases) EXPECT_EQ(c.built, c.expected) << c.what;
}

TEST(Signal, CleaningCountsCharactersNotBytes) {
    const struct {
        std::string in;
        std::size_t max;
        std::string out;
    } cases[] = {
        {"Ana", 64, "Ana"},
        {"  Ana  ", 64, "Ana"},
        {"A\x01n\x7f" "a", 64, "Ana"},
        {std::string(70, 'x'), 64, std::string(64, 'x')},
        {"\xc3\xb1\xc3\xb1\xc3\xb1", 2, "\xc3\xb1\xc3\xb1"},
        {"ab  cd", 3, "ab"},
        {"\t\n", 64, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanText(c.in, c.max), c.out) << c.in;
}

}  // namespace

#include "engine/ice_uris.h"

namespace {

using namespace tq::engine;

TEST(Signal, IceServersBecomeWebrtcbinAddresses) {
    const IceUris u = iceUris({
        {{"stun:turn.example:3478", "stun:second:3478"}, "", ""},
        {{"turn:turn.example:3478?transport=udp", "turns:turn.example:5349?transport=tcp", "http://x"},
         "1765990000:7c1e", "a+b/c="},
        {{"turn:nocredentials:3478"}, "", ""},
        {{"turn:evil@host:3478"}, "u", "p"},
    });
    EXPECT_EQ(u.stun, "stun://turn.example:3478");
    EXPECT_EQ(u.turn, (std::vector<std::string>{
                          "turn://1765990000%3A7c1e:a%2Bb%2Fc%3D@turn.example:3478?transport=udp",
                          "turns://1765990000%3A7c1e:a%2Bb%2Fc%3D@turn.example:5349?transport=tcp"}));
}

TEST(Signal, TheSignalingAddressComesFromThePageAddress) {
    const struct {
        const char* page;
        const char* ws;
    } cases[] = {
        {"https://studio.example/call/studio", "wss://studio.example/call/ws"},
        {"https://studio.example/call/studio?v=17#r=Xk3abc&k=secret", "wss://studio.example/call/ws"},
        {"http://127.0.0.1:8080/base/call/studio", "ws://127.0.0.1:8080/base/call/ws"},
        {"https://studio.example/other", ""},
        {"file:///call/studio", ""},
        {"https:///call/studio", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(signalingAddress(c.page), c.ws) << c.page;
}

}  // namespace
