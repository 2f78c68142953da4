/*
 * Turns JSON text into a ServerMessage and studio commands into JSON, checking limits in both
 * directions. parseServerMessage() checks the size and shape of the text, picks a branch by the
 * "t" field and fills the result through the small read helpers, which report failure as false.
 * The first failure drops the partly filled message and returns a new one made by invalid(), so a
 * caller sees either a complete message or a reason. The builders check their arguments first and
 * return an empty string for a refusal. Nothing is kept between calls.
 */
#include "engine/signal.h"

#include <cmath>
#include <limits>

#include "engine/json.h"
#include "engine/limits.h"

namespace tq::engine {
namespace {

using Type = ServerMessage::Type;

ServerMessage invalid(std::string why) {
    ServerMessage m;
    m.type = Type::invalid;
    m.why = std::move(why);
    return m;
}

// An integer field: a JSON number with no fraction within [lo, hi].
bool readInt(const Json& o, const char* key, int64_t lo, int64_t hi, int64_t& out) {
    // `hi` must not be negative, because the unsigned branch compares against it as a uint64_t. On
    // false, `out` may already hold the refused value: with lo 1, a 0 is written and then refused
    // by the last line. Callers therefore read into a local and copy it after success.
    auto it = o.find(key);
    if (it == o.end()) return false;
    if (it->is_number_integer()) {
        // Values above the int64_t maximum are stored as unsigned and would turn negative if read
        // as int64_t, so they are compared before the conversion.
        if (it->is_number_unsigned()) {
            const uint64_t u = it->get<uint64_t>();
            if (u > static_cast<uint64_t>(hi)) return false;
            out = static_cast<int64_t>(u);
        } else {
            out = it->get<int64_t>();
        }
    } else if (it->is_number_float()) {
        // A whole number written as a float counts: 2.0 gives 2, while 2.5 is refused. The range
        // is tested before the cast, since casting a double that does not fit an int64_t is
        // undefined.
        const double d = it->get<double>();
        if (!std::isfinite(d) || d != std::floor(d) || d < double(lo) || d > double(hi)) return false;
        out = static_cast<int64_t>(d);
    } else {
        return false;
    }
    return out >= lo && out <= hi;
}

bool readUint64(const Json& o, const char* key, uint64_t& out) {
    auto it = o.find(key);
    return it != o.end() && readWholeNumber(*it, out);
}

// The limit is in bytes, not characters, and `out` is left untouched on failure.
bool readText(const Json& o, const char* key, std::size_t maxBytes, std::string& out) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return false;
    const auto& s = it->get_ref<const std::string&>();
    if (s.size() > maxBytes) return false;
    out = s;
    return true;
}

bool validGid(const std::string& gid) {
    if (gid.size() != 16) return false;
    for (char c : gid)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// A missing name, or one that cleaning leaves empty, becomes "Guest"; a name that is not a string
// fails the whole guest. `g` can be half filled on false, so the caller must discard it.
bool readGuest(const Json& o, GuestInfo& g) {
    int64_t slot = 0;
    if (!readInt(o, "slot", 1, kSlots, slot)) return false;
    if (!readText(o, "gid", 16, g.gid) || !validGid(g.gid)) return false;
    g.slot = static_cast<int>(slot);
    std::string name;
    auto it = o.find("name");
    if (it != o.end()) {
        if (!it->is_string()) return false;
        name = it->get<std::string>();
    }
    g.name = cleanText(name, kMaxNameChars);
    if (g.name.empty()) g.name = "Guest";
    return true;
}

// Entries are appended as they are read, so on false `out` may keep the earlier ones; the caller
// drops the whole message then. "urls" may be one string or an array of strings. The two login
// fields may be absent and stay empty, but a present one must be a string of at most 512 bytes.
bool readIce(const Json& list, std::vector<IceServer>& out) {
    if (!list.is_array()) return false;
    for (const Json& e : list) {
        if (!e.is_object()) return false;
        IceServer s;
        auto urls = e.find("urls");
        if (urls == e.end()) return false;
        if (urls->is_string()) {
            s.urls.push_back(urls->get<std::string>());
        } else if (urls->is_array()) {
            for (const Json& u : *urls) {
                if (!u.is_string()) return false;
                s.urls.push_back(u.get<std::string>());
            }
        } else {
            return false;
        }
        if (e.contains("username") && !readText(e, "username", 512, s.username)) return false;
        if (e.contains("credential") && !readText(e, "credential", 512, s.credential)) return false;
        out.push_back(std::move(s));
    }
    return true;
}

// The sender slot of a relayed message.
bool readFrom(const Json& o, ServerMessage& m) {
    int64_t from = 0;
    if (!readInt(o, "from", 1, kSlots, from)) return false;
    m.from = static_cast<int>(from);
    return true;
}

std::string dump(const Json& j) {
    // Replace, not throw: a caller's text cut inside a character still makes a message.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

ServerMessage parseServerMessage(std::string_view text) {
    if (text.size() > kMaxSignalBytes) return invalid("too big");
    // With exceptions switched off, a syntax error comes back as a discarded value, tested on the
    // next line.
    Json o = Json::parse(text, nullptr, false);
    if (o.is_discarded()) return invalid("not JSON");
    if (!o.is_object()) return invalid("not an object");
    auto t = o.find("t");
    if (t == o.end() || !t->is_string()) return invalid("no type");
    // A reference into `o`, so `o` must stay alive and unchanged while the branches compare it.
    const std::string& type = t->get_ref<const std::string&>();

    ServerMessage m;
    if (type == "welcome") {
        m.type = Type::welcome;
        auto ice = o.find("ice");
        if (ice != o.end() && !readIce(*ice, m.ice)) return invalid("welcome: bad ice");
        auto guests = o.find("guests");
        if (guests != o.end()) {
            if (!guests->is_array()) return invalid("welcome: bad guests");
            // Indexed directly by slot, hence the extra element: index 0 stays unused. readGuest()
            // has limited the slot to 1..kSlots before it is used here. Two guests in slot 2
            // reject the whole welcome.
            bool taken[kSlots + 1] = {};
            for (const Json& g : *guests) {
                GuestInfo info;
                if (!g.is_object() || !readGuest(g, info)) return invalid("welcome: bad guest");
                if (taken[info.slot]) return invalid("welcome: slot twice");
                taken[info.slot] = true;
                m.guests.push_back(std::move(info));
            }
        }
    } else if (type == "guest") {
        m.type = Type::guest;
        if (!readGuest(o, m.guest)) return invalid("guest: bad slot, gid or name");
        std::string state;
        if (!readText(o, "state", 16, state) || (state != "joined" && state != "left"))
            return invalid("guest: bad state");
        m.joined = state == "joined";
    } else if (type == "answer") {
        m.type = Type::answer;
        if (!readFrom(o, m)) return invalid("answer: bad from");
        if (!readText(o, "sdp", kMaxSdpBytes, m.sdp) || m.sdp.empty()) return invalid("answer: bad sdp");
    } else if (type == "ice") {
        m.type = Type::ice;
        if (!readFrom(o, m)) return invalid("ice: bad from");
        // Unlike an empty sdp, an empty candidate passes.
        if (!readText(o, "candidate", kMaxCandidateBytes, m.candidate)) return invalid("ice: bad candidate");
        int64_t mline = 0;
        if (!readInt(o, "mline", 0, kMaxMline, mline)) return invalid("ice: bad mline");
        m.mline = static_cast<int>(mline);
    } else if (type == "progress") {
        m.type = Type::progress;
        if (!readFrom(o, m)) return invalid("progress: bad from");
        if (!readUint64(o, "total", m.total) || !readUint64(o, "acked", m.acked))
            return invalid("progress: bad counts");
    } else if (type == "error") {
        m.type = Type::error;
        if (!readText(o, "code", 64, m.code)) return invalid("error: bad code");
        int64_t slot = 0;
        // The slot is optional here: if it is missing or out of range, `from` stays 0 and the
        // message is still valid.
        if (readInt(o, "slot", 1, kSlots, slot)) m.from = static_cast<int>(slot);
    } else if (type == "bye") {
        m.type = Type::bye;
        if (!readText(o, "reason", 64, m.reason)) return invalid("bye: bad reason");
    } else {
        // An unknown type is not an error, so the server can send new kinds of message without
        // having them reported as invalid.
        m.type = Type::ignored;
    }
    return m;
}

// SignalingClient::start() also calls this just to see whether the result is empty, as its test of
// the settings.
std::string claimMessage(std::string_view room, std::string_view key) {
    if (!validRoom(room) || !validKey(key)) return {};
    return dump(Json{{"t", "studio"}, {"room", room}, {"key", key}});
}

// The limit applies to the sdp before JSON escaping, which lengthens it: each CR LF grows from 2
// bytes to 4. SignalingClient::send() measures the finished text again.
std::string offerMessage(int slot, std::string_view sdp) {
    if (slot < 1 || slot > kSlots || sdp.empty() || sdp.size() > kMaxSdpBytes) return {};
    return dump(Json{{"t", "offer"}, {"to", slot}, {"sdp", sdp}});
}

std::string iceMessage(int slot, std::string_view candidate, int mline) {
    if (slot < 1 || slot > kSlots || candidate.size() > kMaxCandidateBytes || mline < 0 || mline > kMaxMline)
        return {};
    return dump(Json{{"t", "ice"}, {"to", slot}, {"candidate", candidate}, {"mline", mline}});
}

// Has no refusal: a long take is cut, and an empty one is sent as it is.
std::string recordMessage(bool on, std::string_view take) {
    return dump(Json{{"t", "record"}, {"on", on}, {"take", cleanText(take, kMaxTakeChars)}});
}

std::string removeMessage(int slot) {
    if (slot < 1 || slot > kSlots) return {};
    return dump(Json{{"t", "remove"}, {"slot", slot}});
}

std::string cleanText(std::string_view s, std::size_t maxChars) {
    std::string kept;
    kept.reserve(s.size());
    // Read as unsigned so that UTF-8 bytes from 0x80 up pass the test. Control characters vanish
    // without leaving a blank, so "a", tab, "b" becomes "ab". Doing this before the trim also
    // exposes blanks that stood behind a control character.
    for (unsigned char c : s)
        if (c >= 0x20 && c != 0x7f) kept.push_back(static_cast<char>(c));
    const auto blank = [](char c) { return c == ' '; };
    std::size_t b = 0, e = kept.size();
    while (b < e && blank(kept[b])) ++b;
    while (e > b && blank(kept[e - 1])) --e;
    // Cut at `maxChars` characters: count lead bytes, never split one.
    std::size_t chars = 0, i = b;
    // The loop stops at the lead byte of the first character too many, so the last one kept has
    // all its bytes. With maxChars 3, "añob" stops at "b" and keeps "año", 4 bytes. The cut can
    // end on a blank, hence the second trim: "Ana Luz" cut to 4 is "Ana " and then "Ana".
    for (; i < e; ++i) {
        const unsigned char c = static_cast<unsigned char>(kept[i]);
        if ((c & 0xC0) != 0x80) {
            if (chars == maxChars) break;
            ++chars;
        }
    }
    std::string out = kept.substr(b, i - b);
    while (!out.empty() && blank(out.back())) out.pop_back();
    return out;
}

bool validRoom(std::string_view room) {
    const auto roomChars = [](std::string_view text) {
        for (char c : text)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
                return false;
        return true;
    };
    // A keyed room: "~" and 22 characters (the server checks them against the key).
    if (room.size() == 23 && room[0] == '~') return roomChars(room.substr(1));
    // "~" is not among the room characters, so a room starting with it fails here at any length
    // other than 23.
    return room.size() >= 6 && room.size() <= 64 && roomChars(room);
}

// Blanks are allowed. A byte above 0x7e fails whether char is signed or not: as a negative value
// it falls below 0x20.
bool validKey(std::string_view key) {
    if (key.size() < 8 || key.size() > 128) return false;
    for (char c : key)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

}  // namespace tq::engine
