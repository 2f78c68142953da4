// After joining: what goes where (offer, answer, ice, progress, name, the
// studio's commands), who may send what, and every malformed or oversized
// message, as tables.
#include <gtest/gtest.h>

#include "server/limits.h"
#include "signaling_harness.h"

namespace tq::server::test {
namespace {

// A room with a studio and guests in slots 1 and 2, all welcomes taken.
struct Room {
    // Each Room owns a Harness of its own, so no queue, slot or connection passes from one case to
    // the next.
    Harness h;
    ConnId s = 0, g1 = 0, g2 = 0;
    // The studio claims the room first, so both guests find it there and their arrivals are
    // announced to it. Ana joins before Bo, which gives g1 slot 1 and g2 slot 2.
    Room() {
        s = h.studio();
        g1 = h.guest("room-one", "Ana");
        g2 = h.guest("room-one", "Bo");
        // One announcement per guest waits for the studio. Left in its queue, they would be what
        // the first take in a test returns, and pending(s) would not start at 0.
        h.take(s), h.take(s);
    }
    // Any letter but 's' and '1' gives g2, so a table with another sender, such as 'n', has to
    // handle it before calling this.
    ConnId who(char c) const { return c == 's' ? s : c == '1' ? g1 : g2; }
};

// One message in, one message out. `delivered` is compared as a whole object, so a field that is
// passed on by mistake fails the row as surely as a missing one.
struct RelayCase {
    const char* what;
    char from;  // 's', '1', '2'
    Json message;
    char to;    // who gets `delivered` ('-': nobody)
    Json delivered;
};

// The studio's messages go to the slot in `to` and arrive without it. A guest's go to the studio
// with `from` set to the sender's slot, whatever the guest wrote: the answer from slot 1 carries
// `to` 2 and `x` 1, and arrives with only t, from 1 and sdp. Errors go back to the sender.
TEST(SignalingRelay, MessagesReachTheirOneRecipientRebuilt) {
    // The line ends are part of the text and have to arrive unchanged, unlike the control
    // characters in names and takes, which are removed.
    const std::string sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n";
    const RelayCase cases[] = {
        {"offer to slot 2", 's', {{"t", "offer"}, {"to", 2}, {"sdp", sdp}}, '2', {{"t", "offer"}, {"sdp", sdp}}},
        {"answer from slot 1", '1', {{"t", "answer"}, {"sdp", sdp}, {"to", 2}, {"x", 1}}, 's',
         {{"t", "answer"}, {"from", 1}, {"sdp", sdp}}},
        {"studio ice to slot 1", 's', {{"t", "ice"}, {"to", 1}, {"candidate", "candidate:1 1 udp 1 127.0.0.1 9 typ host"}, {"mline", 1}},
         '1', {{"t", "ice"}, {"candidate", "candidate:1 1 udp 1 127.0.0.1 9 typ host"}, {"mline", 1}}},
        {"guest ice ignores its to", '2', {{"t", "ice"}, {"to", 1}, {"candidate", "candidate:x"}, {"mline", 0}}, 's',
         {{"t", "ice"}, {"from", 2}, {"candidate", "candidate:x"}, {"mline", 0}}},
        {"end of candidates without mline", '1', {{"t", "ice"}, {"candidate", ""}}, 's',
         {{"t", "ice"}, {"from", 1}, {"candidate", ""}}},
        {"mline as 1.0", 's', {{"t", "ice"}, {"to", 2}, {"candidate", "c"}, {"mline", 1.0}}, '2',
         {{"t", "ice"}, {"candidate", "c"}, {"mline", 1}}},
        {"progress", '2', {{"t", "progress"}, {"total", 123456789}, {"acked", 120000000}}, 's',
         {{"t", "progress"}, {"from", 2}, {"total", 123456789}, {"acked", 120000000}}},
        {"name change", '1', {{"t", "name"}, {"name", " Ana\u0007 B "}}, 's',
         {{"t", "guest"}, {"slot", 1}, {"gid", nullptr}, {"name", "Ana B"}, {"state", "joined"}}},
        {"offer to an empty slot", 's', {{"t", "offer"}, {"to", 3}, {"sdp", sdp}}, 's',
         {{"t", "error"}, {"code", "no-guest"}, {"slot", 3}}},
        {"remove an empty slot", 's', {{"t", "remove"}, {"slot", 4}}, 's',
         {{"t", "error"}, {"code", "no-guest"}, {"slot", 4}}},
    };
    for (const RelayCase& c : cases) {
        SCOPED_TRACE(c.what);
        Room r;
        r.h.say(r.who(c.from), c.message);
        // All three connections are looked at, so a message that reaches its recipient and also
        // leaks to another one fails. With '-' no letter matches and all three must be silent.
        for (const char x : {'s', '1', '2'}) {
            if (x != c.to) {
                EXPECT_EQ(r.h.pending(r.who(x)), 0u) << "also reached " << x;
                continue;
            }
            Json got = r.h.take(r.who(x));
            // A null gid in the table means that the row does not say which value the server
            // gives. The received one is overwritten with null so that the rest can be compared
            // whole. Only the name change row has a gid.
            if (c.delivered.contains("gid") && c.delivered["gid"].is_null()) got["gid"] = nullptr;
            EXPECT_EQ(got, c.delivered);
        }
    }
}

// `record` has no `to`: one message from the studio goes to both guests. `remove` names one slot,
// and its guest is told why before the connection is closed.
TEST(SignalingRelay, RecordReachesEveryGuestAndRemoveClosesOne) {
    Room r;
    r.h.say(r.s, {{"t", "record"}, {"on", true}, {"take", "Take\n3"}});
    // The parentheses around Json{...} keep its commas from splitting the macro's arguments. The
    // line break in the take's name is dropped, so "Take\n3" arrives as "Take3".
    for (const ConnId g : {r.g1, r.g2}) EXPECT_EQ(r.h.take(g), (Json{{"t", "record"}, {"on", true}, {"take", "Take3"}}));
    r.h.say(r.s, {{"t", "record"}, {"on", false}});
    // Without a take in the studio's message, the guests get none either, not an empty or null
    // one.
    for (const ConnId g : {r.g1, r.g2}) EXPECT_EQ(r.h.take(g), (Json{{"t", "record"}, {"on", false}}));

    r.h.say(r.s, {{"t", "remove"}, {"slot", 2}});
    EXPECT_EQ(r.h.take(r.g2), (Json{{"t", "bye"}, {"reason", "removed"}}));
    EXPECT_EQ(r.h.closeCode(r.g2), kCloseNormal);
    EXPECT_EQ(r.h.take(r.s)["state"], "left");
    // The slot and its token are free: a new guest takes slot 2.
    Json w;
    // Slot 1 is still Ana's, so slot 2 can only be given if the removal freed it.
    r.h.guest("room-one", "Cy", &w);
    EXPECT_EQ(w["slot"], 2);
}

// Both messages are well formed and allowed for a guest, so having no studio to pass them to is
// not an error: nothing comes back to the sender.
TEST(SignalingRelay, GuestMessagesWithoutAStudioAreDropped) {
    Harness h;
    const ConnId g = h.guest();
    h.say(g, {{"t", "answer"}, {"sdp", "v=0"}});
    h.say(g, {{"t", "progress"}, {"total", 1}, {"acked", 0}});
    EXPECT_EQ(h.pending(g), 0u);
}

TEST(SignalingRelay, GuestDropIsLeftForTheStudio) {
    Room r;
    r.h.drop(r.g1);
    const Json left = r.h.take(r.s);
    EXPECT_EQ(left["state"], "left");
    EXPECT_EQ(left["slot"], 1);
    // The slot is empty as soon as the drop is announced, so an offer to it is answered as for a
    // slot that never had a guest.
    r.h.say(r.s, {{"t", "offer"}, {"to", 1}, {"sdp", "v=0"}});
    EXPECT_EQ(r.h.take(r.s)["code"], "no-guest");
}

// The connection `from` sends `text` as it stands and must get exactly the error `code`. A null
// code marks a message that is accepted.
struct RefusalCase {
    const char* what;
    char from;  // 'n' a connection that has not joined, 's' the studio, '1' a guest
    // Raw text, because broken JSON and invalid UTF-8 have to be sent byte for byte.
    std::string text;
    const char* code;
    int close;  // 0: stays open
};

TEST(SignalingRelay, MalformedOversizedAndForbiddenMessages) {
    // The text around the name adds 22 bytes, so the whole message is 8 bytes below
    // kMaxMessageBytes. The row over the limit is 22 bytes above it.
    const std::string big(kMaxMessageBytes - 30, 'a');
    // One byte past the field's own limit. The whole message must still fit in kMaxMessageBytes,
    // or the answer would be too-big and a closed connection instead of bad-message.
    const std::string longSdp(kSdpMax + 1, 'v');
    const std::string longCandidate(kCandidateMax + 1, 'c');
    // Wrong shapes and ranges give bad-message, and a well-formed message from the wrong role
    // gives not-allowed; both leave the connection open. A bad key or an oversized message also
    // closes it. Slots run from 1 to 4, so 0 and 5 are tried. The total 9007199254740993 is 2^53 +
    // 1, the first whole number a double cannot hold.
    const RefusalCase cases[] = {
        {"not JSON", 'n', "{\"t\":", "bad-message", 0},
        {"not an object", '1', "[1,2]", "bad-message", 0},
        {"no t", 's', "{\"room\":\"room-one\"}", "bad-message", 0},
        {"t not a string", 's', "{\"t\":1}", "bad-message", 0},
        {"unknown t", '1', "{\"t\":\"dance\"}", "bad-message", 0},
        {"invalid UTF-8", '1', "{\"t\":\"name\",\"name\":\"\xff\"}", "bad-message", 0},
        {"over the size limit", '1', "{\"t\":\"name\",\"name\":\"" + std::string(kMaxMessageBytes, 'x') + "\"}",
         "too-big", kCloseTooBig},
        {"just under the size limit", '1', "{\"t\":\"name\",\"name\":\"" + big + "\"}", nullptr, 0},
        {"room too short", 'n', "{\"t\":\"join\",\"room\":\"abc\"}", "bad-room", 0},
        {"room too long", 'n', "{\"t\":\"join\",\"room\":\"" + std::string(kRoomMax + 1, 'r') + "\"}", "bad-room", 0},
        {"room with a slash", 'n', "{\"t\":\"studio\",\"room\":\"room/one\",\"key\":\"key-12345678\"}", "bad-room", 0},
        {"room not a string", 'n', "{\"t\":\"join\",\"room\":123456}", "bad-message", 0},
        {"key too long", 'n', "{\"t\":\"studio\",\"room\":\"room-two\",\"key\":\"" + std::string(kKeyMax + 1, 'k') + "\"}",
         "denied", kClosePolicy},
        {"key with a space", 'n', "{\"t\":\"studio\",\"room\":\"room-two\",\"key\":\"key 12345678\"}", "denied",
         kClosePolicy},
        {"token not a string", 'n', "{\"t\":\"join\",\"room\":\"room-one\",\"token\":5}", "bad-message", 0},
        {"sdp too long", 's', "{\"t\":\"offer\",\"to\":1,\"sdp\":\"" + longSdp + "\"}", "bad-message", 0},
        {"sdp not a string", '1', "{\"t\":\"answer\",\"sdp\":{}}", "bad-message", 0},
        {"candidate too long", '1', "{\"t\":\"ice\",\"candidate\":\"" + longCandidate + "\",\"mline\":0}",
         "bad-message", 0},
        {"candidate without mline", '1', "{\"t\":\"ice\",\"candidate\":\"c\"}", "bad-message", 0},
        {"mline negative", '1', "{\"t\":\"ice\",\"candidate\":\"c\",\"mline\":-1}", "bad-message", 0},
        {"mline fractional", '1', "{\"t\":\"ice\",\"candidate\":\"c\",\"mline\":0.5}", "bad-message", 0},
        {"studio ice without to", 's', "{\"t\":\"ice\",\"candidate\":\"c\",\"mline\":0}", "bad-message", 0},
        {"offer to slot 0", 's', "{\"t\":\"offer\",\"to\":0,\"sdp\":\"v=0\"}", "bad-message", 0},
        {"offer to slot 5", 's', "{\"t\":\"offer\",\"to\":5,\"sdp\":\"v=0\"}", "bad-message", 0},
        {"offer to a text slot", 's', "{\"t\":\"offer\",\"to\":\"1\",\"sdp\":\"v=0\"}", "bad-message", 0},
        {"remove slot as 1e300", 's', "{\"t\":\"remove\",\"slot\":1e300}", "bad-message", 0},
        {"record without on", 's', "{\"t\":\"record\",\"take\":\"T\"}", "bad-message", 0},
        {"record on as 1", 's', "{\"t\":\"record\",\"on\":1}", "bad-message", 0},
        {"progress negative", '1', "{\"t\":\"progress\",\"total\":-1,\"acked\":0}", "bad-message", 0},
        {"progress beyond 2^53", '1', "{\"t\":\"progress\",\"total\":9007199254740993,\"acked\":0}", "bad-message", 0},
        {"name not a string", '1', "{\"t\":\"name\",\"name\":null}", "bad-message", 0},
        {"guest offers", '1', "{\"t\":\"offer\",\"to\":2,\"sdp\":\"v=0\"}", "not-allowed", 0},
        {"guest records", '1', "{\"t\":\"record\",\"on\":true}", "not-allowed", 0},
        {"guest removes", '1', "{\"t\":\"remove\",\"slot\":2}", "not-allowed", 0},
        {"studio answers", 's', "{\"t\":\"answer\",\"sdp\":\"v=0\"}", "not-allowed", 0},
        {"studio names itself", 's', "{\"t\":\"name\",\"name\":\"S\"}", "not-allowed", 0},
        {"studio sends progress", 's', "{\"t\":\"progress\",\"total\":1,\"acked\":1}", "not-allowed", 0},
        {"guest joins again", '1', "{\"t\":\"join\",\"room\":\"room-one\"}", "not-allowed", 0},
        {"studio claims again", 's', "{\"t\":\"studio\",\"room\":\"room-one\",\"key\":\"key-12345678\"}",
         "not-allowed", 0},
        {"offer before joining", 'n', "{\"t\":\"offer\",\"to\":1,\"sdp\":\"v=0\"}", "not-allowed", 0},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        Room r;
        // 'n' is handled here because who() would take it for guest 2. The new connection is a
        // fourth one, so the three joined ones can all be checked for silence below.
        const ConnId who = c.from == 'n' ? r.h.open() : r.who(c.from);
        r.h.sayText(who, c.text);
        // An accepted name reaches the studio and brings its sender no reply. Taking it also
        // empties the studio's queue, which the silence check below needs.
        if (c.code == nullptr) {
            EXPECT_NE(r.h.take(r.s), nullptr);
            EXPECT_EQ(r.h.pending(who), 0u);
        } else {
            EXPECT_EQ(r.h.take(who), (Json{{"t", "error"}, {"code", c.code}}));
        }
        EXPECT_EQ(r.h.closeCode(who), c.close);
        // Nobody else heard anything (a closed guest is "left" for the studio).
        if (c.close == 0)
            for (const ConnId other : {r.s, r.g1, r.g2})
                if (other != who) {
                    EXPECT_EQ(r.h.pending(other), 0u);
                }
    }
}

// Text and binary errors share one count per connection, and kErrorsInARow of them without a good
// message between them close it.
TEST(SignalingRelay, BinaryFramesAndTenErrorsInARowClose) {
    Room r;
    for (int i = 0; i < kErrorsInARow - 1; ++i) r.h.sayText(r.g1, "nope");
    r.h.say(r.g1, {{"t", "progress"}, {"total", 1}, {"acked", 0}});  // a good one starts the count again
    // Without the restart, these would have taken the count past the limit. With it, the count
    // stands one short again and the connection is still open.
    for (int i = 0; i < kErrorsInARow - 1; ++i) r.h.core.receivedBinary(r.g1);
    EXPECT_FALSE(r.h.isClosed(r.g1));
    // This is the error that reaches the limit. It is valid JSON that a guest may not send, so
    // refusals by role count like unreadable text.
    r.h.sayText(r.g1, "{\"t\":\"offer\",\"to\":2,\"sdp\":\"\"}");
    EXPECT_EQ(r.h.closeCode(r.g1), kClosePolicy);
    // The last error is still answered before the connection closes.
    EXPECT_EQ(r.h.sent[r.g1].back(), (Json{{"t", "error"}, {"code", "not-allowed"}}));
    // The studio hears the one good message and then the departure, and nothing of the errors
    // between them.
    EXPECT_EQ(r.h.take(r.s)["t"], "progress");
    EXPECT_EQ(r.h.take(r.s)["state"], "left");
}

}  // namespace
}  // namespace tq::server::test
