/*
 * Builds each outgoing message as a JSON object and dumps it to one string, leaving the sending to
 * the caller. The ordered JSON type keeps the fields in the order written here, with "t" first.
 * Optional fields are left out when they have no value, not sent as null.
 */
#include "server/replies.h"

#include <nlohmann/json.hpp>

namespace tq::server::reply {

using Json = nlohmann::ordered_json;

std::string error(Error code) { return Json{{"t", "error"}, {"code", errorCode(code)}}.dump(); }

std::string noGuest(int slot) {
    return Json{{"t", "error"}, {"code", errorCode(Error::noGuest)}, {"slot", slot}}.dump();
}

std::string bye(const char* reason) { return Json{{"t", "bye"}, {"reason", reason}}.dump(); }

std::string studioWelcome(const std::string& room, const std::string& ice, const std::vector<GuestInfo>& guests) {
    // Made an array from the start, so a room without guests sends [] and not null.
    Json list = Json::array();
    for (const GuestInfo& g : guests) list.push_back({{"slot", g.slot}, {"gid", g.gid}, {"name", g.name}});
    // The ice text is parsed so that it nests as JSON and not as a quoted string; text that is not
    // valid JSON makes parse throw.
    return Json{{"t", "welcome"}, {"role", "studio"}, {"room", room}, {"ice", Json::parse(ice)}, {"guests", list}}
        .dump();
}

std::string guestWelcome(int slot, const std::string& gid, const std::string& token, const std::string& ice,
                         bool studio) {
    return Json{{"t", "welcome"}, {"role", "guest"}, {"slot", slot},           {"gid", gid},
                {"token", token}, {"ice", Json::parse(ice)}, {"studio", studio}}
        .dump();
}

std::string studioPresent(bool present) { return Json{{"t", "studio"}, {"present", present}}.dump(); }

// Signaling also sends "joined" for a rename, with the new name.
std::string guest(const GuestInfo& g, bool joined) {
    return Json{{"t", "guest"}, {"slot", g.slot}, {"gid", g.gid}, {"name", g.name}, {"state", joined ? "joined" : "left"}}
        .dump();
}

std::string offer(const std::string& sdp) { return Json{{"t", "offer"}, {"sdp", sdp}}.dump(); }

std::string answer(int from, const std::string& sdp) {
    return Json{{"t", "answer"}, {"from", from}, {"sdp", sdp}}.dump();
}

std::string ice(int from, const std::string& candidate, std::optional<int> mline) {
    Json j{{"t", "ice"}};
    // Slots start at 1, so 0 is free to mean no sender.
    if (from != 0) j["from"] = from;
    j["candidate"] = candidate;
    if (mline) j["mline"] = *mline;
    return j.dump();
}

std::string record(bool on, const std::optional<std::string>& take) {
    Json j{{"t", "record"}, {"on", on}};
    if (take) j["take"] = *take;
    return j.dump();
}

std::string progress(int from, uint64_t total, uint64_t acked) {
    return Json{{"t", "progress"}, {"from", from}, {"total", total}, {"acked", acked}}.dump();
}

}  // namespace tq::server::reply
