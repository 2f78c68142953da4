// Joining: studio claims, guests' slots, tokens, the full room, replaced
// participants, the held slot and forgotten rooms.
#include <gtest/gtest.h>

#include "server/limits.h"
#include "signaling_harness.h"

namespace tq::server::test {
namespace {

// Both guests join before any claim, so their welcomes say studio false. Harness::guest() has
// already taken each welcome off, which leaves the presence notice as the first message g1 has
// waiting.
TEST(SignalingJoin, StudioIsWelcomedWithTheGuestsAlreadyThere) {
    Harness h;
    Json w1, w2;
    const ConnId g1 = h.guest("room-one", "Ana", &w1);
    h.guest("room-one", "Bo", &w2);
    EXPECT_EQ(w1["slot"], 1);
    EXPECT_EQ(w1["studio"], false);
    EXPECT_EQ(w2["slot"], 2);

    const ConnId s = h.open();
    // The claim is written out because Harness::studio() would take off the very welcome that is
    // checked here.
    h.say(s, {{"t", "studio"}, {"room", "room-one"}, {"key", "key-12345678"}});
    const Json w = h.take(s);
    EXPECT_EQ(w["t"], "welcome");
    EXPECT_EQ(w["role"], "studio");
    EXPECT_EQ(w["room"], "room-one");
    ASSERT_EQ(w["guests"].size(), 2u);
    // Comparing the whole object also pins what a guest entry leaves out: any extra field, such as
    // the token, would fail it.
    EXPECT_EQ(w["guests"][0], (Json{{"slot", 1}, {"gid", w1["gid"]}, {"name", "Ana"}}));
    EXPECT_EQ(w["guests"][1]["gid"], w2["gid"]);
    EXPECT_EQ(h.take(g1), (Json{{"t", "studio"}, {"present", true}}));
}

TEST(SignalingJoin, GuestWelcomeShapeAndPresence) {
    Harness h;
    const ConnId s = h.studio();
    Json w;
    // Control characters are dropped, not turned into spaces, and the outer blanks are trimmed:
    // the tab vanishes and the two words join into "AnaMaría", with the non-ASCII letter intact.
    h.guest("room-one", "  Ana\tMaría  ", &w);
    EXPECT_EQ(w["t"], "welcome");
    EXPECT_EQ(w["role"], "guest");
    EXPECT_EQ(w["slot"], 1);
    EXPECT_EQ(w["studio"], true);
    EXPECT_EQ(w["gid"].get<std::string>().size(), 16u);
    EXPECT_EQ(w["token"].get<std::string>().size(), 32u);
    EXPECT_TRUE(w["ice"].is_array());
    const Json p = h.take(s);
    EXPECT_EQ(p, (Json{{"t", "guest"}, {"slot", 1}, {"gid", w["gid"]}, {"name", "AnaMaría"}, {"state", "joined"}}));
    EXPECT_EQ(p.dump().find(w["token"].get<std::string>()), std::string::npos) << "the token never reaches the studio";
}

TEST(SignalingJoin, TokenGetsTheSameSlotAndGidBackAndReplacesTheOldConnection) {
    Harness h;
    const ConnId s = h.studio();
    Json w;
    const ConnId first = h.guest("room-one", "Ana", &w);
    h.guest("room-one", "Bo");
    // Takes off the "joined" notices for Ana and Bo, so that what the studio holds afterwards can
    // only come from the rejoin.
    h.take(s), h.take(s);

    const ConnId again = h.open();
    // The name differs on purpose: the slot and gid follow the token, not the name.
    h.say(again, {{"t", "join"}, {"room", "room-one"}, {"name", "Ana 2"}, {"token", w["token"]}});
    const Json w2 = h.take(again);
    EXPECT_EQ(w2["slot"], 1);
    EXPECT_EQ(w2["gid"], w["gid"]);
    EXPECT_EQ(w2["token"], w["token"]);
    EXPECT_EQ(h.take(first), (Json{{"t", "bye"}, {"reason", "replaced"}}));
    EXPECT_EQ(h.closeCode(first), kCloseNormal);
    // Only "joined" again (the studio offers afresh), no "left" for the replaced one.
    EXPECT_EQ(h.take(s)["state"], "joined");
    EXPECT_EQ(h.pending(s), 0u);
}

TEST(SignalingJoin, ReloadAfterADropGetsTheSlotBackAndAnUnknownTokenAnotherSlot) {
    Harness h;
    Json w;
    const ConnId g = h.guest("room-one", "Ana", &w);
    h.drop(g);
    // One second short of the hold, so slot 1 has no connection but is not free yet.
    h.pass(kSlotHoldSeconds - 1);
    const ConnId other = h.open();
    // This token is well formed but belongs to no held slot, so its bearer is placed like a
    // newcomer, in the lowest slot that is neither used nor held.
    h.say(other, {{"t", "join"}, {"room", "room-one"}, {"token", "0123456789abcdef0123456789abcdef"}});
    EXPECT_EQ(h.take(other)["slot"], 2) << "slot 1 is still held";
    const ConnId back = h.open();
    h.say(back, {{"t", "join"}, {"room", "room-one"}, {"token", w["token"]}});
    const Json w2 = h.take(back);
    EXPECT_EQ(w2["slot"], 1);
    EXPECT_EQ(w2["gid"], w["gid"]);
}

TEST(SignalingJoin, SlotIsHeldTenMinutesThenFreeButTheTokenKeepsItsGid) {
    Harness h;
    Json w;
    const ConnId g = h.guest("room-one", "Ana", &w);
    h.guest("room-one", "Bo");  // keeps the room alive
    h.drop(g);
    // The hold ends at exactly kSlotHoldSeconds, not after it; the test above stops one second
    // earlier and finds the slot still held.
    h.pass(kSlotHoldSeconds);
    Json newcomer;
    h.guest("room-one", "Eva", &newcomer);
    EXPECT_EQ(newcomer["slot"], 1) << "the lowest free slot";
    EXPECT_NE(newcomer["gid"], w["gid"]) << "a new guest in a freed slot gets a new gid";

    // Ana comes back late: another slot, but her pending pieces still go to her files.
    const ConnId late = h.open();
    // Eva now has slot 1 and Bo's slot 2 is taken, so Ana lands in 3. Her gid must not depend on
    // the slot number, or it would change here.
    h.say(late, {{"t", "join"}, {"room", "room-one"}, {"token", w["token"]}});
    const Json w2 = h.take(late);
    EXPECT_EQ(w2["slot"], 3);
    EXPECT_EQ(w2["gid"], w["gid"]);
    EXPECT_EQ(w2["token"], w["token"]);
}

// The second core shares no state with the first, so a matching gid shows it is worked out from
// what the join carries, not looked up in a table.
TEST(SignalingJoin, TokenKeepsItsGidOnARestartedServer) {
    Json w;
    {
        Harness before;
        before.guest("room-one", "Ana", &w);
    }
    // The new server knows no slot: a token of the server's shape is kept and
    // brings its gid back; any other gets a new token.
    Harness after;
    struct Case {
        const char* what;
        std::string token;
        bool kept;
    } cases[] = {
        {"Ana's token", w["token"], true},
        {"another of that shape", "0123456789abcdef0123456789abcdef", true},
        {"31 digits", std::string(31, 'a'), false},
        {"upper-case digits", "0123456789ABCDEF0123456789ABCDEF", false},
    };
    // Each case stays connected and keeps its slot, so a list longer than kSlots would get "full"
    // instead of a welcome.
    for (const Case& c : cases) {
        const ConnId id = after.open();
        after.say(id, {{"t", "join"}, {"room", "room-one"}, {"token", c.token}});
        const Json back = after.take(id);
        // Comparing two booleans tests both directions: a kept token must come back unchanged, and
        // a rejected one must be replaced.
        EXPECT_EQ(back["token"] == c.token, c.kept) << c.what;
        // Only the first row may give Ana's gid; the other three must differ from it, including
        // the well-formed token that is kept.
        EXPECT_EQ(back["gid"] == w["gid"], c.token == w["token"]) << c.what;
    }
}

TEST(SignalingJoin, FifthGuestIsToldTheRoomIsFull) {
    Harness h;
    // All of these join under the harness's default name and without a token, and each still takes
    // its own slot: equal names do not make guests the same participant.
    for (int i = 0; i < kSlots; ++i) h.guest();
    const ConnId fifth = h.open();
    h.say(fifth, {{"t", "join"}, {"room", "room-one"}});
    EXPECT_EQ(h.take(fifth), (Json{{"t", "error"}, {"code", "full"}}));
    EXPECT_TRUE(h.isClosed(fifth));
}

TEST(SignalingJoin, WrongKeyGetsTheSameAnswerAsAKeyOutsideItsLimits) {
    Harness h;
    h.studio("room-one", "key-12345678");
    const ConnId wrong = h.open();
    h.say(wrong, {{"t", "studio"}, {"room", "room-one"}, {"key", "key-87654321"}});
    const ConnId shortKey = h.open();
    // The key is refused for its form before any room exists, while the claim above fails against
    // a room already bound to another key. The client cannot tell the two apart.
    h.say(shortKey, {{"t", "studio"}, {"room", "room-new"}, {"key", "short"}});
    const ConnId noKey = h.open();
    h.say(noKey, {{"t", "studio"}, {"room", "room-two"}});
    for (const ConnId id : {wrong, shortKey, noKey}) {
        // The whole outbox is compared, so a second message that hinted at the reason would fail
        // too.
        EXPECT_EQ(h.sent[id], (std::vector<Json>{{{"t", "error"}, {"code", "denied"}}}));
        EXPECT_EQ(h.closeCode(id), kClosePolicy);
    }
    EXPECT_EQ(h.core.roomCount(), 1u) << "a refused claim makes no room";
}

// A guest knows its room, never the key: it cannot take a keyed room, not
// before the studio first claims it, nor after the server forgot it. A room
// of the other form keeps its first-claim binding.
TEST(SignalingJoin, KeyedRoomOpensOnlyToItsKey) {
    const std::string keyed = "~S-ot27Rfr6Qu0UB-hnPQ2N";  // of "key-12345678"
    Harness h;
    // A guest may enter a keyed room before its studio does; only the studio's claim is tied to
    // the key.
    const ConnId early = h.guest(keyed);
    const ConnId thief = h.open();
    h.say(thief, {{"t", "studio"}, {"room", keyed}, {"key", "guest-guess-1"}});
    EXPECT_EQ(h.sent[thief], (std::vector<Json>{{{"t", "error"}, {"code", "denied"}}}));
    EXPECT_EQ(h.closeCode(thief), kClosePolicy);
    EXPECT_EQ(h.take(early), nullptr) << "the guest never heard of a studio";

    const ConnId s = h.open();
    h.say(s, {{"t", "studio"}, {"room", keyed}, {"key", "key-12345678"}});
    EXPECT_EQ(h.take(s)["role"], "studio");
    EXPECT_EQ(h.take(early), (Json{{"t", "studio"}, {"present", true}}));

    // Forgotten (everyone gone for 12 hours): still only its key.
    h.drop(s);
    h.drop(early);
    h.pass(kRoomKeepSeconds);
    ASSERT_EQ(h.core.roomCount(), 0u);
    const ConnId later = h.open();
    h.say(later, {{"t", "studio"}, {"room", keyed}, {"key", "guest-guess-1"}});
    EXPECT_EQ(h.take(later), (Json{{"t", "error"}, {"code", "denied"}}));
    EXPECT_EQ(h.core.roomCount(), 0u) << "a refused claim makes no room";
    // Harness::studio() throws away the reply, so a connection left open is the sign that the
    // claim was accepted.
    EXPECT_FALSE(h.isClosed(h.studio(keyed, "key-12345678")));

    const ConnId typed = h.studio("typed-room", "any-key-123");
    EXPECT_FALSE(h.isClosed(typed));
}

TEST(SignalingJoin, SecondClaimWithTheKeyReplacesTheStudio) {
    Harness h;
    const ConnId s1 = h.studio();
    const ConnId g = h.guest();
    // Clears the "joined" notice for the guest, so the next message s1 holds is its bye.
    h.take(s1);
    const ConnId s2 = h.studio();
    EXPECT_EQ(h.take(s1), (Json{{"t", "bye"}, {"reason", "replaced"}}));
    EXPECT_TRUE(h.isClosed(s1));
    // The guest hears the studio is there (for the fresh offer), never that it left.
    EXPECT_EQ(h.take(g), (Json{{"t", "studio"}, {"present", true}}));
    EXPECT_EQ(h.take(g), nullptr);
    // The relay must now lead to the new connection. s2's welcome is already taken off, so the
    // answer is the first thing it holds.
    h.say(g, {{"t", "answer"}, {"sdp", "v=0"}});
    EXPECT_EQ(h.take(s2)["from"], 1);
}

TEST(SignalingJoin, StudioLeavingIsToldToGuestsAndTheRoomKeepsItsKey) {
    Harness h;
    const ConnId s = h.studio();
    const ConnId g = h.guest();
    h.drop(s);
    EXPECT_EQ(h.take(g), (Json{{"t", "studio"}, {"present", false}}));
    const ConnId thief = h.open();
    // The guest is still connected, so the room lives on without a studio and stays bound to the
    // first key.
    h.say(thief, {{"t", "studio"}, {"room", "room-one"}, {"key", "another-key"}});
    EXPECT_EQ(h.take(thief)["code"], "denied");
}

TEST(SignalingJoin, ClaimedRoomIsForgottenTwelveHoursAfterItEmptied) {
    Harness h;
    const ConnId s = h.studio();
    h.drop(s);
    // The two steps add up to exactly kRoomKeepSeconds: the room is there one second before the
    // limit and gone on it.
    h.pass(kRoomKeepSeconds - 1);
    EXPECT_EQ(h.core.roomCount(), 1u);
    h.pass(1);
    EXPECT_EQ(h.core.roomCount(), 0u);
    const ConnId next = h.studio("room-one", "another-key");  // anyone may claim it now
    EXPECT_FALSE(h.isClosed(next));
}

// Without a claim there is no key to remember, so the room lasts only as long as the held slot,
// kSlotHoldSeconds, instead of kRoomKeepSeconds.
TEST(SignalingJoin, UnclaimedRoomGoesWithItsLastHeldSlot) {
    Harness h;
    const ConnId g = h.guest();
    h.drop(g);
    h.pass(kSlotHoldSeconds - 1);
    EXPECT_EQ(h.core.roomCount(), 1u);
    h.pass(1);
    EXPECT_EQ(h.core.roomCount(), 0u);
}

TEST(SignalingJoin, RoomCapSaysBusyButRoomsThatExistStillWork) {
    SignalingConfig config;
    config.maxRooms = 1;
    Harness h(config);
    h.studio("room-one");
    const ConnId other = h.open();
    // A guest's join would create a room just as a claim does, so it counts against the cap. The
    // join to room-one below creates nothing and passes.
    h.say(other, {{"t", "join"}, {"room", "room-two"}});
    EXPECT_EQ(h.take(other), (Json{{"t", "error"}, {"code", "busy"}}));
    EXPECT_TRUE(h.isClosed(other));
    Json w;
    h.guest("room-one", "Ana", &w);
    EXPECT_EQ(w["slot"], 1);
}

TEST(SignalingJoin, GuestJoiningDuringATakeHearsItAfterTheWelcome) {
    Harness h;
    const ConnId s = h.studio();
    // No guest is present to hear this, so the room has to remember the take for whoever joins
    // later.
    h.say(s, {{"t", "record"}, {"on", true}, {"take", "Take 3"}});
    const ConnId g = h.open();
    h.say(g, {{"t", "join"}, {"room", "room-one"}});
    EXPECT_EQ(h.take(g)["t"], "welcome");
    EXPECT_EQ(h.take(g), (Json{{"t", "record"}, {"on", true}, {"take", "Take 3"}}));
}

TEST(SignalingJoin, IceCarriesTurnCredentialsForTheParticipant) {
    SignalingConfig config;
    config.ice = {{"stun:turn.example:3478"}, {"turn:turn.example:3478?transport=udp"}, "s3cret", 3600};
    Harness h(config);
    const ConnId s = h.open();
    h.say(s, {{"t", "studio"}, {"room", "room-one"}, {"key", "key-12345678"}});
    const Json ice = h.take(s)["ice"];
    ASSERT_EQ(ice.size(), 2u);
    // The STUN entry carries urls alone; the username appears only on the TURN entry.
    EXPECT_EQ(ice[0], (Json{{"urls", {"stun:turn.example:3478"}}}));
    // The username is the expiry in Unix seconds, a colon and the participant. With the clock at
    // 1000, unixNow() is 1765991000, and the 3600 second lifetime gives "1765994600:studio"; a
    // guest has its gid in place of "studio".
    EXPECT_EQ(ice[1]["username"], std::to_string(h.clock.unixNow() + 3600) + ":studio");
    Json w;
    h.guest("room-one", "Ana", &w);
    EXPECT_EQ(w["ice"][1]["username"], std::to_string(h.clock.unixNow() + 3600) + ":" + w["gid"].get<std::string>());
    // The shared TURN secret must stay on the server, so the whole welcome is searched for it.
    EXPECT_EQ(w.dump().find("s3cret"), std::string::npos);
}

TEST(SignalingJoin, FirstMessageLateOrSilenceCloses) {
    Harness h;
    const ConnId quiet = h.open();
    const ConnId g = h.guest();
    // The limit applies only to connections that have sent nothing: quiet is closed without any
    // message, while g, opened at the same moment, has already joined.
    h.pass(kFirstMessageSeconds);
    EXPECT_EQ(h.closeCode(quiet), kClosePolicy);
    EXPECT_EQ(h.pending(quiet), 0u);
    EXPECT_FALSE(h.isClosed(g));
    // Together with the step above this makes kIdleSeconds - 1 since g's join, the last second at
    // which silence is still allowed.
    h.pass(kIdleSeconds - kFirstMessageSeconds - 1);
    EXPECT_FALSE(h.isClosed(g));
    h.core.heard(g);  // a pong
    // The pong restarted the count, so another kIdleSeconds - 1 passes without a close. Without
    // it, g would have been closed within this step.
    h.pass(kIdleSeconds - 1);
    EXPECT_FALSE(h.isClosed(g));
    h.pass(1);
    // Unlike the connection that never spoke, a joined guest is told why before it is closed.
    EXPECT_EQ(h.take(g), (Json{{"t", "bye"}, {"reason", "idle"}}));
    EXPECT_EQ(h.closeCode(g), kCloseIdle);
}

}  // namespace
}  // namespace tq::server::test
