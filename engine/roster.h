// Who is in which slot and what the studio does about it: the server's
// presence messages in, peer connections to open and close out.
//
// Every `joined` opens a fresh peer connection for its slot (closing the one
// before); `left` closes it. An offer that gets no answer within the timeout
// closes its peer; the guest's next `joined` offers again. Each peer gets a
// serial, so a late event of a closed peer is recognised and dropped.
// Main thread only; times are monotonic seconds passed in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/limits.h"
#include "engine/signal.h"

namespace tq::engine {

struct RosterAction {
    enum class Kind { open, close };
    Kind kind;
    int slot;
};

class Roster {
public:
    enum class PeerState { none, offering, connected };
    struct Slot {
        bool present = false;
        std::string gid, name;
        PeerState peer = PeerState::none;
        uint64_t serial = 0;  // of the current peer; 0 when none
        double offeredAt = 0;
    };

    explicit Roster(double offerTimeout) : offerTimeout(offerTimeout) {}

    // The guests present when the studio (re)connects. A slot whose guest
    // (same gid) already has an answered peer keeps it; every other present
    // guest gets a fresh offer; peers of absent slots close.
    std::vector<RosterAction> welcome(const std::vector<GuestInfo>& guests, double now);
    std::vector<RosterAction> presence(const GuestInfo& guest, bool joined, double now);
    // The server says the slot is empty ("no-guest"), or the peer failed.
    std::vector<RosterAction> lost(int slot);
    // Offers unanswered for longer than the timeout.
    std::vector<RosterAction> expire(double now);

    // An answer arrived for `slot`: true when its peer awaits one.
    bool answered(int slot);

    // True when `serial` is the slot's current peer.
    bool current(int slot, uint64_t serial) const;
    // The slot whose current peer acknowledgements for (`slot`, `gid`) go to:
    // the same slot, while the same guest holds it with a peer; else 0.
    int ackSlot(int slot, const std::string& gid) const;

    const Slot& at(int slot) const { return slots[slot]; }

private:
    void open(int slot, double now, std::vector<RosterAction>& out);
    void close(int slot, std::vector<RosterAction>& out);

    double offerTimeout;
    uint64_t nextSerial = 1;
    Slot slots[kSlots + 1];
};

}  // namespace tq::engine
