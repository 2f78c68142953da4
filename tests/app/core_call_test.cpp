// TQ Call's own call as the core holds it, on a fake call: when it starts and
// stops, the page's "pcm" refused for the rings it writes, "rec" to every
// guest, the guests' upload on the badge and tqGuests, and its recording
// pieces through the real receiver with acknowledgements back to the guest.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "app/app_delegate.h"
#include "app/guest_level.h"
#include "app/main_loop.h"
#include "app/message.h"
#include "call/clock.h"
#include "call/mapping.h"
#include "call/writer.h"
#include "core_support.h"

using namespace tq;

namespace {

// What the fake calls record and answer. It belongs to the fixture rather than to a call, so it
// can still be read after the core has destroyed the call.
struct Calls {
    struct Started {
        std::string studio, room, key;
    };
    std::vector<Started> started;
    std::vector<std::pair<bool, std::string>> records;
    // Calls built minus calls destroyed: 1 after a second start proves that the first call was
    // really let go.
    int alive = 0;
    // The setup last given to the factory. Tests use its callbacks to play the guests' side,
    // reporting progress and delivering pieces.
    app::CallSetup setup;
    app::Json guests = app::Json::array();
};

class FakeCall final : public app::Call {
public:
    explicit FakeCall(Calls& calls) : calls(calls) { ++calls.alive; }
    ~FakeCall() override { --calls.alive; }
    // Always succeeds, so the number of starts shows only when the core decides to call.
    bool start(const std::string& studio, const std::string& room, const std::string& key) override {
        calls.started.push_back({studio, room, key});
        return true;
    }
    void record(bool on, const std::string& take) override { calls.records.emplace_back(on, take); }
    app::Json guests() const override { return calls.guests; }

private:
    Calls& calls;
};

// A started delegate with three stored sessions: s1 and s2 have a room and a key, s3 has neither.
// No session is open yet.
struct Fixture : test::DelegateParts<> {
    Calls made;
    std::unique_ptr<app::AppDelegate> app;

    explicit Fixture(const std::string& studioURL = "https://studio.example/call/studio") {
        // The address and the call factory are both set before the delegate is built from these
        // parts, so it has them from its first step.
        settings.setText("studioURL", studioURL);
        calls = [this](const app::CallSetup& setup) {
            made.setup = setup;
            return std::make_unique<FakeCall>(made);
        };
        app = std::make_unique<app::AppDelegate>(platform(), rings());
        app->start();
        message(R"({"t":"saveSessions","sessions":[{"id":"s1","room":"r1","key":"k1","title":"A"},)"
                R"({"id":"s2","room":"r2","key":"k2","title":"B"},{"id":"s3","title":"Sin sala"}]})");
    }
    ~Fixture() { app.reset(); }
    void message(const std::string& json) { app->didReceiveScriptMessage(*app::JsonMessage::parse(json)); }
    // Opens a session and then plays the page announcing itself, as a loaded page would.
    void open(const std::string& id) {
        message(R"({"t":"open","id":")" + id + R"("})");
        message(R"({"t":"ready"})");
    }
    std::string logText() const {
        std::ifstream in(dir / "log/TQ Call.log");
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
};

// Moves on by one character after each hit, so overlapping hits count too: "aa" is found twice in
// "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(CoreCall, StartsOnlyForAServicePageWithRoomAndKey) {
    const struct {
        const char* studioURL;
        const char* session;
        bool starts;
    } cases[] = {
        {"https://studio.example/call/studio", "s1", true},
        {"http://127.0.0.1:8080/call/studio?x=1", "s1", true},
        {"https://studio.example/call/studio", "s3", false},  // no room or key
        {"", "s1", false},                                    // the bundled page (no server host in tests)
        {"tq-studio://studio/call/studio", "s1", false},
        {"https://studio.example/other/page", "s1", false},
    };
    // A new fixture for each row, so that no call or setting carries over from the row before.
    for (const auto& c : cases) {
        Fixture f(c.studioURL);
        EXPECT_TRUE(f.made.started.empty()) << "nothing before a session opens";
        f.open(c.session);
        EXPECT_EQ(f.made.started.size(), c.starts ? 1u : 0u) << c.studioURL << " " << c.session;
        EXPECT_EQ(f.made.alive, c.starts ? 1 : 0) << c.studioURL << " " << c.session;
        if (c.starts) {
            // The address is passed on whole, including a query such as "?x=1".
            EXPECT_EQ(f.made.started[0].studio, c.studioURL);
            EXPECT_EQ(f.made.started[0].room, "r1");
            EXPECT_EQ(f.made.started[0].key, "k1");
            // Compares pointers: the call must write the very ring the app has mapped, at the
            // index equal to the guest's number, and not a second mapping of it.
            EXPECT_EQ(f.made.setup.guests[1], f.app->audio.guestRing(1));
            EXPECT_EQ(f.made.setup.studio, f.app->audio.studioRing());
        }
    }
}

TEST(CoreCall, StopsWhenGoingHomeOrOpeningAnotherSession) {
    Fixture f;
    f.open("s1");
    f.message(R"({"t":"ready"})");  // a page reload keeps the call
    f.app->loadFailed("x");
    // Two "ready" messages and a failed load have gone by, and still there is only the first
    // start.
    ASSERT_EQ(f.made.started.size(), 1u);
    f.open("s2");
    // Two starts but one call alive: the call of s1 ended when s2 opened.
    EXPECT_EQ(f.made.alive, 1);
    ASSERT_EQ(f.made.started.size(), 2u);
    EXPECT_EQ(f.made.started[1].room, "r2");
    f.message(R"({"t":"open","id":"nope"})");  // not opened: the call stays
    EXPECT_EQ(f.made.alive, 1);
    f.message(R"({"t":"home"})");
    EXPECT_EQ(f.made.alive, 0);
    // This session does open, but without a room and key it gets no call.
    f.open("s3");
    EXPECT_EQ(f.made.alive, 0);
    f.open("s1");
    EXPECT_EQ(f.made.alive, 1);
    // Ends the call while the delegate itself still exists.
    f.app->finish();
    EXPECT_EQ(f.made.alive, 0);
}

TEST(CoreCall, PagePcmIsRefusedForTheCallsRingsWithOneLogLine) {
    Fixture f;
    f.open("s1");
    // Three rounds for two guests make six refusals but only one log line per guest. The 12 base64
    // characters, one of them padding, hold 8 bytes, a whole stereo frame, so the size cannot be
    // the reason for the refusal.
    for (int i = 0; i < 3; ++i)
        for (int g : {1, 2}) f.message(R"({"t":"pcm","g":)" + std::to_string(g) + R"(,"b64":"AAAAAAAAAAA=","sr":48000})");
    // The page may not rename a guest whose ring belongs to the call either.
    f.message(R"({"t":"guest","g":1,"name":"Impostor"})");
    for (int g = 1; g <= 2; ++g) EXPECT_EQ(f.app->audio.guestRing(g)->written.load(), 0u) << g;
    const std::string log = f.logText();
    EXPECT_EQ(count(log, "pcm de la página rechazado: el invitado 1"), 1u) << log;
    EXPECT_EQ(count(log, "pcm de la página rechazado: el invitado 2"), 1u) << log;
    char name[call::kNameBytes] = {};
    // The name is shared memory made of atomics, so it is loaded byte by byte into a plain array
    // before comparing.
    for (int i = 0; i < call::kNameBytes; ++i) name[i] = f.app->audio.guestRing(1)->name[i].load();
    EXPECT_STRNE(name, "Impostor");

    // Without a call of its own the page's voices are written as before.
    f.message(R"({"t":"home"})");
    f.open("s3");
    // The same message as above now reaches the ring, which shows that the refusal depended on the
    // running call.
    f.message(R"({"t":"pcm","g":1,"b64":"AAAAAAAAAAA=","sr":48000})");
    EXPECT_GT(f.app->audio.guestRing(1)->written.load(), 0u);
}

TEST(CoreCall, RecordReachesEveryGuestAndUploadsFeedTheBadgeAndThePage) {
    Fixture f;
    f.open("s1");
    f.message(R"({"t":"rec","on":true,"take":"Toma 3"})");
    f.message(R"({"t":"rec","on":false,"take":"Toma 3"})");
    ASSERT_EQ(f.made.records.size(), 2u);
    EXPECT_EQ(f.made.records[0], std::make_pair(true, std::string("Toma 3")));
    EXPECT_EQ(f.made.records[1], std::make_pair(false, std::string("Toma 3")));

    // The arguments are guest, total and acknowledged bytes. The two guests add up to 250 + 750 =
    // 1000 of 2000, hence the 50% below; the page's own zeros are added to that and do not replace
    // it.
    f.made.setup.progress(1, 1000, 250);
    f.made.setup.progress(2, 1000, 750);
    f.message(R"({"t":"upload","total":0,"acked":0})");  // the page has no upload of its own
    EXPECT_EQ(f.app->upTotal, 2000u);
    EXPECT_EQ(f.app->upAcked, 1000u);
    EXPECT_EQ(f.ui.badges.back(), "50%");
    EXPECT_FALSE(f.app->okToLeaveCall()) << "guests' material still arriving";

    // The call reports a long level and no upload figures. The page gets the level cut to 0.12,
    // with guest 1's total and acknowledged bytes from the progress above merged in.
    f.made.guests = app::Json::parse(R"([{"g":1,"name":"Ana","state":"connected","level":0.123456}])");
    f.page.scripts.clear();
    f.app->sendGuests();
    f.app->sendGuests();  // unchanged: not sent again
    ASSERT_EQ(f.page.scripts.size(), 1u);
    EXPECT_EQ(f.page.scripts[0],
              R"(window.tqGuests&&tqGuests([{"g":1,"name":"Ana","state":"connected","level":0.12,)"
              R"("total":1000,"acked":250}]))");
    f.message(R"({"t":"ready"})");  // a reloaded page gets it again
    f.app->sendGuests();
    EXPECT_EQ(f.page.scripts.back(), f.page.scripts[0]);

    // Once everything is acknowledged the badge is emptied rather than left at 100%.
    f.made.setup.progress(1, 1000, 1000);
    f.made.setup.progress(2, 1000, 1000);
    EXPECT_EQ(f.ui.badges.back(), "");
}

TEST(CoreCall, PiecesLandInTheSessionAndAreAcknowledgedToTheirGuest) {
    Fixture f;
    f.open("s1");
    const std::string bytes = "0123456789";
    // One list per guest, so an acknowledgement sent to the wrong guest would show.
    std::vector<app::Json> acks1, acks2;
    engine::Piece p;
    p.gid = "gA";
    p.take = "Toma 1";
    p.kind = "video";
    p.ext = "webm";
    p.name = "Ana";
    p.seq = 7;
    // The piece only points at these bytes, so the string has to outlive the calls that use it.
    p.data = reinterpret_cast<const uint8_t*>(bytes.data());
    p.size = bytes.size();
    f.made.setup.pieces->onPiece(1, p, [&](const app::Json& a) { acks1.push_back(a); });
    engine::Piece q = p;
    q.gid = "gB";
    q.name = "Luis";
    q.seq = 8;
    f.made.setup.pieces->onPiece(2, q, [&](const app::Json& a) { acks2.push_back(a); });
    // Acknowledgements are held back until this flush, which the end of the test relies on.
    f.app->receiver.flushAcks();
    ASSERT_EQ(acks1.size(), 1u);
    ASSERT_EQ(acks2.size(), 1u);
    // Each acknowledgement message is an array with one entry per piece, so the first index picks
    // the message and the second the entry.
    EXPECT_EQ(acks1[0][0]["gid"], "gA");
    EXPECT_EQ(acks1[0][0]["seq"], 7);
    EXPECT_EQ(acks2[0][0]["gid"], "gB");
    // The two pieces differ in gid, so they go into separate files although the take is the same.
    EXPECT_EQ(f.app->receiver.openFiles().size(), 2u);

    // Taken, then the session changes before the sync: never acknowledged.
    p.off = bytes.size();
    f.made.setup.pieces->onPiece(1, p, [&](const app::Json& a) { acks1.push_back(a); });
    f.message(R"({"t":"home"})");
    f.app->receiver.flushAcks();
    EXPECT_EQ(acks1.size(), 1u);
}

TEST(CoreCall, GuestLevelIsTheRecentPeakAndZeroOnceQuiet) {
    test::ShmName name;
    call::Mapping ring;
    ASSERT_TRUE(ring.open(name.c_str()));
    // A ring that nobody has written yet reads as silence.
    EXPECT_EQ(app::guestLevel(ring.shared, call::monotonicSeconds()), 0);
    call::Writer writer;
    std::vector<float> loud(480, 0.5f), soft(480, 0.01f);
    // Each block is 480 frames at 48000, or 10 ms. One loud and four soft blocks make 50 ms, so
    // the loud one is the oldest still inside the window.
    writer.write(*ring.shared, loud.data(), loud.data(), 480, 48000);
    for (int i = 0; i < 4; ++i) writer.write(*ring.shared, soft.data(), soft.data(), 480, 48000);
    const double now = call::monotonicSeconds();
    EXPECT_FLOAT_EQ(app::guestLevel(ring.shared, now), 0.5f) << "within the last 50 ms";
    // A sixth block pushes the loud one to between 50 and 60 ms back, just outside.
    for (int i = 0; i < 1; ++i) writer.write(*ring.shared, soft.data(), soft.data(), 480, 48000);
    EXPECT_FLOAT_EQ(app::guestLevel(ring.shared, call::monotonicSeconds()), 0.01f) << "the loud block left the window";
    // Moves the time passed in instead of sleeping: the ring still holds the soft blocks, but its
    // last write is now too old to count.
    EXPECT_EQ(app::guestLevel(ring.shared, now + app::kLevelQuietSeconds + 1), 0) << "a quiet writer";
    EXPECT_EQ(app::guestLevel(nullptr, now), 0);
}
