// The messages the server sends, as JSON text. Relayed fields are rebuilt from
// the checked message, never copied from the sender's text, so nothing a
// participant adds reaches another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/errors.h"

namespace tq::server {

struct GuestInfo {
    int slot;
    std::string gid;
    std::string name;
};

namespace reply {

std::string error(Error code);
std::string noGuest(int slot);
std::string bye(const char* reason);
// `ice` is JSON text (iceServersJson).
std::string studioWelcome(const std::string& room, const std::string& ice, const std::vector<GuestInfo>& guests);
std::string guestWelcome(int slot, const std::string& gid, const std::string& token, const std::string& ice,
                         bool studio);
std::string studioPresent(bool present);
std::string guest(const GuestInfo& g, bool joined);
std::string offer(const std::string& sdp);
std::string answer(int from, const std::string& sdp);
// `from` 0: to a guest (no "from").
std::string ice(int from, const std::string& candidate, std::optional<int> mline);
std::string record(bool on, const std::optional<std::string>& take);
std::string progress(int from, uint64_t total, uint64_t acked);

}  // namespace reply
}  // namespace tq::server
