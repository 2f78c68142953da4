/*
 * Answers questions about a room by scanning its slots: conn tells who is connected now, while
 * taken also covers guests who are away.
 */
#include "server/room.h"

namespace tq::server {

bool Room::hasConnections() const {
    if (studio != 0) return true;
    for (const Slot& s : slots)
        if (s.conn != 0) return true;
    return false;
}

bool Room::hasTakenSlots() const {
    for (const Slot& s : slots)
        if (s.taken) return true;
    return false;
}

std::vector<GuestInfo> Room::connectedGuests() const {
    std::vector<GuestInfo> out;
    // Index 0 is slot 1.
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i].conn != 0) out.push_back({static_cast<int>(i + 1), slots[i].gid, slots[i].name});
    return out;
}

}  // namespace tq::server
