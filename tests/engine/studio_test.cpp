/*
 * Drives a Studio with signalling text, channel data and times chosen by hand, then compares what
 * it did with exact lists of strings. The peers and the piece sink are fakes that write down each
 * call, and the fixture gathers the messages sent to the server and the log lines. Most tests seat
 * a guest with a joined message, empty the peers' list with take(), act, and read the list again.
 * A peer is named by its slot and its serial, so events from an earlier peer in the same slot can
 * be played back and seen to be dropped.
 */
#include "engine/studio.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tq::engine;

// Two different guest ids, for putting another guest in a slot or a false id in a piece header.
const std::string kAna = "aaaaaaaaaaaaaaaa";
const std::string kBea = "bbbbbbbbbbbbbbbb";

// The media side as a list of what it was asked to do.
struct FakePeers : Peers {
    std::vector<std::string> calls;
    bool channelOpen = true;
    // Only the number of servers is recorded, not their addresses.
    void setIce(const std::vector<IceServer>& s) override { calls.push_back("ice-servers " + std::to_string(s.size())); }
    // The serial is left out of the recorded line, so expected lists stay fixed; tests read it
    // from the roster instead.
    void open(int slot, uint64_t, const std::string& name) override {
        calls.push_back("open " + std::to_string(slot) + " " + name);
    }
    void close(int slot) override { calls.push_back("close " + std::to_string(slot)); }
    void setAnswer(int slot, const std::string& sdp) override {
        calls.push_back("answer " + std::to_string(slot) + " " + sdp);
    }
    void addCandidate(int slot, const std::string& c, int mline) override {
        calls.push_back("candidate " + std::to_string(slot) + " " + c + " " + std::to_string(mline));
    }
    // The text is recorded before the result is given, so it would be listed even with channelOpen
    // false.
    bool sendText(int slot, const std::string& text) override {
        calls.push_back("text " + std::to_string(slot) + " " + text);
        return channelOpen;
    }
    // Hands over the list and leaves it empty, so the next check sees only the calls made since
    // this one.
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

struct FakeSink : PieceSink {
    std::vector<std::string> pieces;
    AckFn lastAck;
    Json lastAckObject;
    // Keeps the acknowledge function beyond the call, so a test can use it later, when the guest
    // has been replaced or the studio destroyed. The bytes are read by their length, as they carry
    // no closing zero.
    void onPiece(int slot, const Piece& p, const AckFn& ack) override {
        pieces.push_back(std::to_string(slot) + " " + p.gid + " " + p.take + " " + std::to_string(p.off) + " " +
                         std::string(reinterpret_cast<const char*>(p.data), p.size));
        lastAck = ack;
        lastAckObject = ackOf(p);
    }
};

// The values go into the JSON unescaped, so they must hold no quotes or backslashes.
std::string guestMsg(int slot, const std::string& gid, const char* name, const char* state) {
    return "{\"t\":\"guest\",\"slot\":" + std::to_string(slot) + ",\"gid\":\"" + gid + "\",\"name\":\"" + name +
           "\",\"state\":\"" + state + "\"}";
}

// Four letters, the header's length in two bytes with the low one first, the header, then the
// data. With "{}" and "x" that is T Q P 1, 2, 0, {, }, x: nine bytes. A header over 65535 bytes
// would not fit the length.
std::vector<uint8_t> piece(const std::string& header, const std::string& bytes) {
    std::vector<uint8_t> m{'T', 'Q', 'P', '1', static_cast<uint8_t>(header.size()), static_cast<uint8_t>(header.size() >> 8)};
    m.insert(m.end(), header.begin(), header.end());
    m.insert(m.end(), bytes.begin(), bytes.end());
    return m;
}

// The studio is declared last because members are destroyed in reverse order: the fakes and the
// lists its callbacks write to must still exist while it goes.
struct Fixture : ::testing::Test {
    FakePeers peers;
    FakeSink sink;
    std::vector<std::string> sent, logs;
    std::unique_ptr<Studio> studio = std::make_unique<Studio>(peers, sink, [this](const std::string& l) { logs.push_back(l); });
    void SetUp() override {
        // Stands in for the server connection; returning true reports each message as sent.
        studio->signalingUp([this](const std::string& t) {
            sent.push_back(t);
            return true;
        });
    }
    // A new joined message changes the serial, so a test that needs the old one must read it
    // beforehand.
    uint64_t serial(int slot) const { return studio->roster().at(slot).serial; }
    // A guest in `slot` whose offer went out and was answered.
    void connect(int slot, const std::string& gid, const char* name, double now = 0) {
        // This must come first: it puts the guest in the roster, where the next line looks up the
        // serial.
        studio->fromServer(guestMsg(slot, gid, name, "joined"), now);
        studio->localOffer(slot, serial(slot), "v=0 offer");
        studio->fromServer("{\"t\":\"answer\",\"from\":" + std::to_string(slot) + ",\"sdp\":\"v=0 answer\"}", now);
    }
};

using StudioFlow = Fixture;

TEST_F(StudioFlow, AJoinedGuestGetsAnOfferAndItsAnswer) {
    studio->fromServer("{\"t\":\"welcome\",\"role\":\"studio\",\"ice\":[{\"urls\":\"stun:h:3478\"}],\"guests\":[]}", 0);
    studio->fromServer(guestMsg(2, kAna, "Ana", "joined"), 0);
    // The ICE servers from the welcome are handed over before the first peer is opened.
    EXPECT_EQ(peers.take(), (std::vector<std::string>{"ice-servers 1", "open 2 Ana"}));
    studio->localOffer(2, serial(2), "v=0 offer");
    studio->localCandidate(2, serial(2), "candidate:1", 0);
    EXPECT_EQ(sent, (std::vector<std::string>{"{\"t\":\"offer\",\"to\":2,\"sdp\":\"v=0 offer\"}",
                                              "{\"t\":\"ice\",\"to\":2,\"candidate\":\"candidate:1\",\"mline\":0}"}));
    // Candidates before the answer wait for it, in order; after it they go straight in.
    studio->fromServer("{\"t\":\"ice\",\"from\":2,\"candidate\":\"c1\",\"mline\":0}", 1);
    studio->fromServer("{\"t\":\"ice\",\"from\":2,\"candidate\":\"c2\",\"mline\":1}", 1);
    EXPECT_TRUE(peers.take().empty());
    studio->fromServer("{\"t\":\"answer\",\"from\":2,\"sdp\":\"v=0 answer\"}", 1);
    studio->fromServer("{\"t\":\"ice\",\"from\":2,\"candidate\":\"c3\",\"mline\":2}", 1);
    // An empty candidate is not passed on: the list below ends with c3.
    studio->fromServer("{\"t\":\"ice\",\"from\":2,\"candidate\":\"\",\"mline\":0}", 1);
    EXPECT_EQ(peers.take(), (std::vector<std::string>{"answer 2 v=0 answer", "candidate 2 c1 0", "candidate 2 c2 1",
                                                      "candidate 2 c3 2"}));
}

TEST_F(StudioFlow, EveryJoinedIsAFreshPeerAndLateEventsOfTheOldOneAreDropped) {
    connect(1, kAna, "Ana");
    const uint64_t old = serial(1);
    peers.take();
    sent.clear();
    // Same guest and same slot, yet the old peer is closed and a new one opened, with the new
    // name.
    studio->fromServer(guestMsg(1, kAna, "Ana B", "joined"), 5);
    EXPECT_EQ(peers.take(), (std::vector<std::string>{"close 1", "open 1 Ana B"}));
    studio->localOffer(1, old, "v=0 stale");
    studio->localCandidate(1, old, "candidate:stale", 0);
    const std::vector<uint8_t> p = piece("{}", "x");
    studio->channelBinary(1, old, p.data(), p.size());
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(sink.pieces.empty());
    // Candidates held for the old peer are not given to the new one.
    studio->fromServer("{\"t\":\"ice\",\"from\":1,\"candidate\":\"new\",\"mline\":0}", 6);
    studio->fromServer("{\"t\":\"answer\",\"from\":1,\"sdp\":\"v=0 answer\"}", 6);
    // There is no "text" line here either, so the stale piece was dropped without even a refusal.
    EXPECT_EQ(peers.take(), (std::vector<std::string>{"answer 1 v=0 answer", "candidate 1 new 0"}));
}

TEST_F(StudioFlow, AnOfferNobodyAnswersIsDroppedAndOfferedAgainOnTheNextJoined) {
    studio->fromServer(guestMsg(3, kAna, "Ana", "joined"), 100);
    studio->localOffer(3, serial(3), "v=0 offer");
    // The ticks fall 29, 30 and 31 after the joined at 100. The list is read once after all three,
    // so it shows a single close but not which tick made it.
    studio->tick(129);
    studio->tick(130);
    studio->tick(131);
    EXPECT_EQ(peers.take(), (std::vector<std::string>{"open 3 Ana", "close 3"}));
    EXPECT_EQ(logs.back(), "invitado 3: no contesta a la oferta, se cierra");
    // A late answer finds nothing to answer; the next joined offers again.
    studio->fromServer("{\"t\":\"answer\",\"from\":3,\"sdp\":\"v=0 late\"}", 132);
    EXPECT_TRUE(peers.take().empty());
    studio->fromServer(guestMsg(3, kAna, "Ana", "joined"), 140);
    // No second "close" comes before this open, as the slot's peer was already closed.
    EXPECT_EQ(peers.take(), (std::vector<std::string>{"open 3 Ana"}));
}

TEST_F(StudioFlow, PiecesReachTheSinkAndAcksReturnOnTheGuestsChannel) {
    connect(2, kAna, "Ana");
    peers.take();
    // The header claims Bea's id, but the piece came over Ana's channel. The sink must see Ana's:
    // the id is taken from the guest in the slot, not from the header.
    const std::vector<uint8_t> p = piece("{\"gid\":\"" + kBea + "\",\"take\":\"T1\",\"off\":10,\"seq\":5,\"pi\":1}", "hello");
    studio->channelBinary(2, serial(2), p.data(), p.size());
    ASSERT_EQ(sink.pieces, std::vector<std::string>{"2 " + kAna + " T1 10 hello"});
    sink.lastAck(Json::array({sink.lastAckObject}));
    // The header gave no "prio", and the acknowledgement carries 0 for it.
    EXPECT_EQ(peers.take(), std::vector<std::string>{"text 2 {\"t\":\"ack\",\"acks\":[{\"gid\":\"" + kAna +
                                                     "\",\"take\":\"T1\",\"prio\":0,\"seq\":5,\"pi\":1}]}"});

    // After a reload the acknowledgement goes to the guest's new channel.
    connect(2, kAna, "Ana", 10);
    peers.take();
    sink.lastAck(Json::array({sink.lastAckObject}));
    EXPECT_EQ(peers.take().size(), 1u);
    // Another guest in the slot, or none: dropped.
    connect(2, kBea, "Bea", 20);
    peers.take();
    const AckFn kept = sink.lastAck;
    // The function belongs to Ana's piece, so Bea, now in slot 2, must not receive it.
    kept(Json::array({sink.lastAckObject}));
    EXPECT_TRUE(peers.take().empty());
    studio->fromServer(guestMsg(2, kBea, "Bea", "left"), 30);
    peers.take();
    kept(Json::array({sink.lastAckObject}));
    EXPECT_TRUE(peers.take().empty());
    // A receiver that acknowledges after the studio is gone does nothing.
    studio.reset();
    // Clears whatever the studio's end recorded, so the last check sees only the late
    // acknowledgement. The fake peers outlive the studio and would show a call.
    peers.take();
    kept(Json::array({sink.lastAckObject}));
    EXPECT_TRUE(peers.take().empty());
}

TEST_F(StudioFlow, MalformedPiecesAreRefusedOnTheChannelAndLoggedOnce) {
    connect(1, kAna, "Ana");
    peers.take();
    // The extension holds a path and is refused; seq and pi are valid, so the refusal can name the
    // piece.
    const std::vector<uint8_t> bad = piece("{\"seq\":7,\"pi\":2,\"ext\":\"../x\"}", "data");
    const std::vector<uint8_t> noMagic{'X', 'Q', 'P', '1', 2, 0, '{', '}'};
    // These bytes lack the right first letters too, yet the log expects "too large": size is
    // judged before the magic.
    const std::vector<uint8_t> huge(70000, 'T');
    for (int i = 0; i < 3; ++i) studio->channelBinary(1, serial(1), bad.data(), bad.size());
    studio->channelBinary(1, serial(1), noMagic.data(), noMagic.size());
    studio->channelBinary(1, serial(1), huge.data(), huge.size());
    studio->channelText(1, serial(1), "{\"t\":\"hello\"}");
    studio->channelText(1, serial(1), "{\"t\":\"hello\"}");
    EXPECT_TRUE(sink.pieces.empty());
    const std::string refused = "text 1 {\"t\":\"refused\",\"seq\":7,\"pi\":2,\"why\":\"bad ext\"}";
    // Three refusals for three bad pieces. The other two messages have no readable header to name
    // a piece by, and they get no reply.
    EXPECT_EQ(peers.take(), (std::vector<std::string>{refused, refused, refused}));
    // Repeats of one reason add no line, while a new reason gets its own.
    EXPECT_EQ(logs, (std::vector<std::string>{"invitado 1: Ana entra", "invitado 1: pieza rechazada (bad ext)",
                                              "invitado 1: pieza rechazada (bad magic)",
                                              "invitado 1: pieza rechazada (too large)",
                                              "invitado 1: texto en el canal de piezas, ignorado"}));
}

// The result of fromServer says whether to keep the claim: being replaced, denied or given a bad
// room ends it, while idling, a busy server or unreadable text does not.
TEST_F(StudioFlow, TheServerEndsOrKeepsTheClaim) {
    const struct {
        const char* text;
        bool keep;
    } cases[] = {
        {"{\"t\":\"bye\",\"reason\":\"replaced\"}", false},
        {"{\"t\":\"bye\",\"reason\":\"idle\"}", true},
        {"{\"t\":\"error\",\"code\":\"denied\"}", false},
        {"{\"t\":\"error\",\"code\":\"bad-room\"}", false},
        {"{\"t\":\"error\",\"code\":\"busy\"}", true},
        {"{\"t\":\"error\",\"code\":\"bad-message\"}", true},
        {"not json", true},
    };
    // One studio takes all the rows in turn, and a mismatch prints its text without stopping the
    // rest.
    for (const auto& c : cases) EXPECT_EQ(studio->fromServer(c.text, 0), c.keep) << c.text;
}

TEST_F(StudioFlow, NoGuestAndFailedPeersClose) {
    connect(1, kAna, "Ana");
    connect(2, kBea, "Bea");
    peers.take();
    studio->fromServer("{\"t\":\"error\",\"code\":\"no-guest\",\"slot\":1}", 1);
    // A serial that is not the slot's current one, so this failure must close nothing.
    studio->peerFailed(2, serial(2) + 1, "stale");
    EXPECT_EQ(peers.take(), std::vector<std::string>{"close 1"});
    studio->peerFailed(2, serial(2), "ice failed");
    EXPECT_EQ(peers.take(), std::vector<std::string>{"close 2"});
}

TEST_F(StudioFlow, ProgressAndCommandsPassThrough) {
    std::vector<std::string> progress;
    studio->onProgress([&](int slot, uint64_t total, uint64_t acked) {
        progress.push_back(std::to_string(slot) + " " + std::to_string(total) + " " + std::to_string(acked));
    });
    // No guest has joined in this test; progress is reported for the slot all the same.
    studio->fromServer("{\"t\":\"progress\",\"from\":2,\"total\":100,\"acked\":40}", 0);
    EXPECT_EQ(progress, std::vector<std::string>{"2 100 40"});
    EXPECT_TRUE(studio->record(true, "Take 3"));
    EXPECT_TRUE(studio->remove(2));
    // Slot 7 is refused before anything goes out: the list of sent messages has no remove for it.
    EXPECT_FALSE(studio->remove(7));
    studio->signalingDown();
    // With signalling down the command reports false, and nothing is added to the sent list.
    EXPECT_FALSE(studio->record(false, "Take 3"));
    EXPECT_EQ(sent, (std::vector<std::string>{"{\"t\":\"record\",\"on\":true,\"take\":\"Take 3\"}",
                                              "{\"t\":\"remove\",\"slot\":2}"}));
}

}  // namespace
