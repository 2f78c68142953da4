#include "engine/roster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tq::engine;

const std::string kAna = "aaaaaaaaaaaaaaaa";
const std::string kBea = "bbbbbbbbbbbbbbbb";

// One step of a script: `op` is "join", "leave", "welcome", "answer", "lost"
// or "expire"; the actions it gives, as "open1 close2".
struct Step {
    std::string op;
    int slot;
    std::string gid;
    double now;
    std::string actions;
};

struct Case {
    const char* what;
    std::vector<Step> steps;
};

std::string text(const std::vector<RosterAction>& actions) {
    std::string s;
    for (const RosterAction& a : actions) {
        if (!s.empty()) s += ' ';
        s += (a.kind == RosterAction::Kind::open ? "open" : "close") + std::to_string(a.slot);
    }
    return s;
}

std::vector<RosterAction> run(Roster& r, const Step& s) {
    const GuestInfo g{s.slot, s.gid, "Name"};
    if (s.op == "join") return r.presence(g, true, s.now);
    if (s.op == "leave") return r.presence(g, false, s.now);
    if (s.op == "welcome") return r.welcome(s.slot ? std::vector<GuestInfo>{g} : std::vector<GuestInfo>{}, s.now);
    if (s.op == "answer") return r.answered(s.slot) ? std::vector<RosterAction>{} : std::vector<RosterAction>{{RosterAction::Kind::close, 0}};
    if (s.op == "lost") return r.lost(s.slot);
    return r.expire(s.now);
}

TEST(Roster, PresenceOpensAndClosesPeers) {
    const Case cases[] = {
        {"every joined opens a fresh peer", {{"join", 1, kAna, 0, "open1"}, {"join", 1, kAna, 1, "close1 open1"}}},
        {"left closes it", {{"join", 2, kAna, 0, "open2"}, {"leave", 2, kAna, 1, "close2"}, {"leave", 2, kAna, 2, ""}}},
        {"a stale left for another guest changes nothing",
         {{"join", 2, kBea, 0, "open2"}, {"leave", 2, kAna, 1, ""}, {"answer", 2, "", 1, ""}}},
        {"an unanswered offer closes after the timeout, the next joined offers again",
         {{"join", 1, kAna, 0, "open1"}, {"expire", 0, "", 29.9, ""}, {"expire", 0, "", 30, "close1"},
          {"answer", 1, "", 31, "close0"}, {"join", 1, kAna, 40, "open1"}}},
        {"an answered offer never expires", {{"join", 1, kAna, 0, "open1"}, {"answer", 1, "", 1, ""}, {"expire", 0, "", 99, ""}}},
        {"a second answer is not taken", {{"join", 1, kAna, 0, "open1"}, {"answer", 1, "", 1, ""}, {"answer", 1, "", 2, "close0"}}},
        {"an answer for an empty slot is not taken", {{"answer", 3, "", 0, "close0"}}},
        {"a lost peer closes once", {{"join", 4, kAna, 0, "open4"}, {"lost", 4, "", 1, "close4"}, {"lost", 4, "", 2, ""}}},
        {"welcome keeps the same guest's answered peer",
         {{"join", 1, kAna, 0, "open1"}, {"answer", 1, "", 1, ""}, {"welcome", 1, kAna, 2, ""}}},
        {"welcome offers again to a guest whose offer was pending",
         {{"join", 1, kAna, 0, "open1"}, {"welcome", 1, kAna, 2, "close1 open1"}}},
        {"welcome with another guest in the slot offers afresh",
         {{"join", 1, kAna, 0, "open1"}, {"answer", 1, "", 1, ""}, {"welcome", 1, kBea, 2, "close1 open1"}}},
        {"welcome without the guest closes its peer",
         {{"join", 3, kAna, 0, "open3"}, {"answer", 3, "", 1, ""}, {"welcome", 0, "", 2, "close3"}}},
    };
    for (const Case& c : cases) {
        Roster r(30);
        for (const Step& s : c.steps) EXPECT_EQ(text(run(r, s)), s.actions) << c.what << ": " << s.op << " at " << s.now;
    }
}

TEST(Roster, EachPeerHasItsOwnSerial) {
    Roster r(30);
    r.presence({1, kAna, "Ana"}, true, 0);
    const uint64_t first = r.at(1).serial;
    EXPECT_TRUE(r.current(1, first));
    r.presence({1, kAna, "Ana"}, true, 1);
    EXPECT_FALSE(r.current(1, first));
    EXPECT_TRUE(r.current(1, r.at(1).serial));
    EXPECT_FALSE(r.current(2, r.at(1).serial));
    r.presence({1, kAna, "Ana"}, false, 2);
    EXPECT_FALSE(r.current(1, 0));
}

TEST(Roster, AcknowledgementsGoToTheSameGuestsCurrentPeer) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int slot;
        std::string gid;
        int to;
    } cases[] = {
        {"the guest's own peer", {{"join", 2, kAna, 0, ""}}, 2, kAna, 2},
        {"after a reload, the new peer", {{"join", 2, kAna, 0, ""}, {"leave", 2, kAna, 1, ""}, {"join", 2, kAna, 2, ""}}, 2, kAna, 2},
        {"the guest left", {{"join", 2, kAna, 0, ""}, {"leave", 2, kAna, 1, ""}}, 2, kAna, 0},
        {"the slot has another guest now", {{"join", 2, kAna, 0, ""}, {"join", 2, kBea, 1, ""}}, 2, kAna, 0},
        {"the peer was lost", {{"join", 2, kAna, 0, ""}, {"lost", 2, "", 1, ""}}, 2, kAna, 0},
        {"a slot out of range", {{"join", 2, kAna, 0, ""}}, 5, kAna, 0},
    };
    for (const auto& c : cases) {
        Roster r(30);
        for (const Step& s : c.steps) run(r, s);
        EXPECT_EQ(r.ackSlot(c.slot, c.gid), c.to) << c.what;
    }
}

}  // namespace
