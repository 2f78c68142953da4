// Signaling messages between the studio and the web service: the texts the
// studio sends, and the server's messages read with the protocol's limits.
//
// Everything from the server is outside input: a message that breaks a limit
// or has a field of the wrong kind is `invalid` with a reason the caller logs;
// a type the studio has no use for is `ignored`. Plain functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tq::engine {

struct GuestInfo {
    int slot = 0;      // 1..4
    std::string gid;   // 16 hex digits
    std::string name;  // cleaned, never empty
};

struct IceServer {
    std::vector<std::string> urls;
    std::string username;
    std::string credential;
};

struct ServerMessage {
    enum class Type { invalid, ignored, welcome, guest, answer, ice, progress, error, bye };
    Type type = Type::invalid;
    std::string why;  // invalid: what was wrong

    std::vector<GuestInfo> guests;  // welcome: guests present
    std::vector<IceServer> ice;     // welcome
    GuestInfo guest;                // guest
    bool joined = false;            // guest: joined (true) or left
    int from = 0;                   // answer, ice, progress; error "no-guest": its slot
    std::string sdp;                // answer
    std::string candidate;          // ice; empty: end of candidates
    int mline = 0;                  // ice
    uint64_t total = 0, acked = 0;  // progress
    std::string code;               // error
    std::string reason;             // bye
};

ServerMessage parseServerMessage(std::string_view text);

// The studio's messages. Each is one compact JSON object; an empty result
// means the argument broke a limit (an sdp or candidate too long, a slot
// outside 1..4) and nothing may be sent.
std::string claimMessage(std::string_view room, std::string_view key);
std::string offerMessage(int slot, std::string_view sdp);
std::string iceMessage(int slot, std::string_view candidate, int mline);
std::string recordMessage(bool on, std::string_view take);
std::string removeMessage(int slot);

// The protocol's cleaning of names and takes: control characters removed,
// blanks trimmed, cut to `maxChars` characters.
std::string cleanText(std::string_view utf8, std::size_t maxChars);

// A room and a key the server would accept (6-64 of A-Z a-z 0-9 _ -, or "~"
// and 22 of them, a room made from its key; 8-128 printable ASCII), so a bad
// setting is caught before connecting.
bool validRoom(std::string_view room);
bool validKey(std::string_view key);

}  // namespace tq::engine
