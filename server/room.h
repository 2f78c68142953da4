// One room in memory: the studio's key digest once a studio claimed it, the
// studio's connection, four guest slots and the take being recorded.
//
// A slot is taken from a guest's first join until the studio removes it or
// its holder has been away kSlotHoldSeconds; while taken it keeps its gid and
// the digest of its rejoin token, so a guest who comes back gets both again.
// The gid is made from the token, so a token that outlived its slot still
// brings it back, in another slot.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/limits.h"
#include "server/replies.h"
#include "server/secrets.h"

namespace tq::server {

using ConnId = uint64_t;

struct Slot {
    bool taken = false;
    std::string gid;
    Digest token{};
    std::string name;
    ConnId conn = 0;         // 0 while its guest is away
    double droppedAt = 0;    // when its guest went away
};

struct Room {
    bool claimed = false;
    Digest key{};
    ConnId studio = 0;
    std::array<Slot, kSlots> slots;
    bool recording = false;
    std::optional<std::string> take;
    double emptySince = 0;  // when its last connection left

    // Slot number 1–4.
    Slot& slot(int n) { return slots[static_cast<std::size_t>(n - 1)]; }
    bool hasConnections() const;
    bool hasTakenSlots() const;
    std::vector<GuestInfo> connectedGuests() const;
};

}  // namespace tq::server
