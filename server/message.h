// One signaling message from a participant, parsed and checked: the JSON
// object's "t", each field of the right kind and inside its limit, texts
// cleaned. Anything else is an error with the code the protocol gives it
// (too-big, bad-message, bad-room, denied); fields the type does not use are
// ignored. Roles are not checked here (that is the signaling core's part).
//
// Pure function of its input: the fuzz target drives it directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/errors.h"

namespace tq::server {

enum class Kind { studio, join, name, offer, answer, ice, record, remove, progress };

struct Incoming {
    Kind kind = Kind::studio;
    std::string room;       // studio, join
    std::string key;        // studio
    std::string name;       // join, name: cleaned
    std::optional<std::string> token;  // join
    int slot = 0;           // offer, ice (studio's "to"), remove: 1–4, 0 when absent (a guest's ice)
    std::string sdp;        // offer, answer
    std::string candidate;  // ice ("" ends the candidates)
    std::optional<int> mline;  // ice
    bool on = false;           // record
    std::optional<std::string> take;  // record: cleaned
    uint64_t total = 0, acked = 0;    // progress
};

struct Parsed {
    std::optional<Incoming> message;
    Error error = Error::none;
};

Parsed parseMessage(std::string_view text);

}  // namespace tq::server
