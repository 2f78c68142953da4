/*
 * Keeps one state record per slot and turns each event into an ordered list of open and close
 * actions for the caller. The record changes at once, before the caller acts on the list. A peer
 * goes from none to offering in open(), to connected in answered(), and back to none in close(),
 * which every way of losing a peer shares.
 */
#include "engine/roster.h"

namespace tq::engine {

void Roster::open(int slot, double now, std::vector<RosterAction>& out) {
    // Closing first lists the old peer's close ahead of the new open; a slot without a peer adds
    // no close.
    close(slot, out);
    Slot& s = slots[slot];
    s.peer = PeerState::offering;
    s.serial = nextSerial++;
    s.offeredAt = now;
    out.push_back({RosterAction::Kind::open, slot});
}

void Roster::close(int slot, std::vector<RosterAction>& out) {
    Slot& s = slots[slot];
    if (s.peer == PeerState::none) return;
    s.peer = PeerState::none;
    s.serial = 0;
    out.push_back({RosterAction::Kind::close, slot});
}

std::vector<RosterAction> Roster::welcome(const std::vector<GuestInfo>& guests, double now) {
    std::vector<RosterAction> out;
    bool listed[kSlots + 1] = {};
    for (const GuestInfo& g : guests) {
        if (g.slot < 1 || g.slot > kSlots) continue;
        listed[g.slot] = true;
        Slot& s = slots[g.slot];
        // Compared before the fields below are overwritten: a different gid, or an offer still
        // unanswered, gets a new peer.
        const bool keep = s.present && s.gid == g.gid && s.peer == PeerState::connected;
        s.present = true;
        s.gid = g.gid;
        s.name = g.name;
        if (!keep) open(g.slot, now, out);
    }
    for (int slot = 1; slot <= kSlots; ++slot) {
        if (listed[slot]) continue;
        slots[slot].present = false;
        close(slot, out);
    }
    return out;
}

std::vector<RosterAction> Roster::presence(const GuestInfo& g, bool joined, double now) {
    std::vector<RosterAction> out;
    if (g.slot < 1 || g.slot > kSlots) return out;
    Slot& s = slots[g.slot];
    if (joined) {
        s.present = true;
        s.gid = g.gid;
        s.name = g.name;
        open(g.slot, now, out);
    } else {
        // A `left` for another guest than the slot's (a stale message) changes nothing.
        if (s.present && s.gid != g.gid) return out;
        s.present = false;
        close(g.slot, out);
    }
    return out;
}

std::vector<RosterAction> Roster::lost(int slot) {
    std::vector<RosterAction> out;
    if (slot >= 1 && slot <= kSlots) close(slot, out);
    return out;
}

std::vector<RosterAction> Roster::expire(double now) {
    std::vector<RosterAction> out;
    for (int slot = 1; slot <= kSlots; ++slot) {
        const Slot& s = slots[slot];
        // With a timeout of 10, an offer made at 100 closes from 110 on; a connected peer does not
        // expire.
        if (s.peer == PeerState::offering && now - s.offeredAt >= offerTimeout) close(slot, out);
    }
    return out;
}

// Succeeds once per offer: a second answer finds the slot connected and returns false.
bool Roster::answered(int slot) {
    if (slot < 1 || slot > kSlots || slots[slot].peer != PeerState::offering) return false;
    slots[slot].peer = PeerState::connected;
    return true;
}

bool Roster::current(int slot, uint64_t serial) const {
    return slot >= 1 && slot <= kSlots && serial != 0 && slots[slot].serial == serial;
}

int Roster::ackSlot(int slot, const std::string& gid) const {
    if (slot < 1 || slot > kSlots) return 0;
    const Slot& s = slots[slot];
    return s.present && s.gid == gid && s.peer != PeerState::none ? slot : 0;
}

}  // namespace tq::engine
