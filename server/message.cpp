/*
 * Turns one JSON text into an Incoming or an error code. parseMessage checks the size, parses,
 * looks up the kind from "t" and hands the object to read, which fills just the members that kind
 * uses. The small readers throw Refused on the first bad field and parseMessage catches it, so no
 * half-filled message gets out; a bad room or key is returned directly instead, because those
 * carry their own codes.
 */
#include "server/message.h"

#include <nlohmann/json.hpp>

#include "server/limits.h"
#include "server/text_rules.h"

namespace tq::server {

namespace {

using Json = nlohmann::json;

// Why a field could not be read: the message is refused with bad-message.
struct Refused {};

const Json* field(const Json& o, const char* name) {
    const auto it = o.find(name);
    return it == o.end() ? nullptr : &*it;
}

std::string text(const Json& o, const char* name, std::size_t maxBytes) {
    const Json* f = field(o, name);
    if (f == nullptr || !f->is_string()) throw Refused{};
    const auto& s = f->get_ref<const std::string&>();
    if (s.size() > maxBytes) throw Refused{};
    return s;
}

// Absent and null differ: a missing field gives nullopt, but one present as null or as a number
// reaches text and is refused.
std::optional<std::string> optionalText(const Json& o, const char* name, std::size_t maxBytes) {
    if (field(o, name) == nullptr) return std::nullopt;
    return text(o, name, maxBytes);
}

// A whole number in [lo, hi]; 1.0 counts, 1.5 does not.
int64_t whole(const Json& o, const char* name, int64_t lo, int64_t hi) {
    const Json* f = field(o, name);
    if (f == nullptr || !f->is_number()) throw Refused{};
    int64_t v = 0;
    // The library counts an unsigned number as an integer too, so this test has to come first: a
    // value above the int64_t range is refused while still unsigned instead of wrapping to a
    // negative. hi must not be negative, or the cast would make it huge.
    if (f->is_number_unsigned()) {
        const uint64_t u = f->get<uint64_t>();
        if (u > static_cast<uint64_t>(hi)) throw Refused{};
        v = static_cast<int64_t>(u);
    } else if (f->is_number_integer()) {
        v = f->get<int64_t>();
    } else {
        const double d = f->get<double>();
        // The negated range test would also catch NaN, and it runs before the cast to int64_t,
        // which is undefined for a double out of range. With 1 to 4 allowed, 2.0 passes, 2.5 is
        // cut to 2 by the cast and differs, and 1e300 stops at the range.
        if (!(d >= static_cast<double>(lo) && d <= static_cast<double>(hi)) || d != static_cast<double>(static_cast<int64_t>(d)))
            throw Refused{};
        v = static_cast<int64_t>(d);
    }
    if (v < lo || v > hi) throw Refused{};
    return v;
}

int slotField(const Json& o, const char* name) { return static_cast<int>(whole(o, name, 1, kSlots)); }

// Bytes counts in progress: exact in a JavaScript number.
constexpr int64_t kMaxSafe = (int64_t{1} << 53) - 1;

bool kindOf(const std::string& t, Kind& kind) {
    static const std::pair<const char*, Kind> kinds[] = {
        {"studio", Kind::studio}, {"join", Kind::join},   {"name", Kind::name},
        {"offer", Kind::offer},   {"answer", Kind::answer}, {"ice", Kind::ice},
        {"record", Kind::record}, {"remove", Kind::remove}, {"progress", Kind::progress}};
    for (const auto& [name, k] : kinds)
        if (t == name) {
            kind = k;
            return true;
        }
    return false;
}

Parsed read(const Json& o, Kind kind) {
    Incoming m;
    m.kind = kind;
    switch (kind) {
    case Kind::studio:
    case Kind::join: {
        // A room over the byte limit is bad-message; one within it that breaks the room rules is
        // bad-room.
        m.room = text(o, "room", kRoomMax * 4);
        if (!isValidRoom(m.room)) return {std::nullopt, Error::badRoom};
        if (kind == Kind::studio) {
            const Json* key = field(o, "key");
            // A missing or malformed key gives denied, not bad-message, so Signaling closes the
            // connection at once.
            if (key == nullptr || !key->is_string() || !isValidKey(key->get_ref<const std::string&>()))
                return {std::nullopt, Error::denied};
            m.key = key->get<std::string>();
        } else {
            const auto name = optionalText(o, "name", kMaxMessageBytes);
            m.name = cleanName(name.value_or(""));
            m.token = optionalText(o, "token", 256);
        }
        break;
    }
    case Kind::name: m.name = cleanName(text(o, "name", kMaxMessageBytes)); break;
    case Kind::offer:
        m.slot = slotField(o, "to");
        m.sdp = text(o, "sdp", kSdpMax);
        break;
    case Kind::answer: m.sdp = text(o, "sdp", kSdpMax); break;
    case Kind::ice:
        // The slot stays 0 without "to"; Signaling refuses that from a studio and ignores the slot
        // from a guest.
        if (field(o, "to") != nullptr) m.slot = slotField(o, "to");
        m.candidate = text(o, "candidate", kCandidateMax);
        // The end of candidates may come without an m-line.
        if (field(o, "mline") != nullptr || !m.candidate.empty())
            m.mline = static_cast<int>(whole(o, "mline", 0, kMaxMline));
        break;
    case Kind::record: {
        const Json* on = field(o, "on");
        if (on == nullptr || !on->is_boolean()) throw Refused{};
        m.on = on->get<bool>();
        const auto take = optionalText(o, "take", kMaxMessageBytes);
        if (take) m.take = cleanTake(*take);
        break;
    }
    case Kind::remove: m.slot = slotField(o, "slot"); break;
    case Kind::progress:
        m.total = static_cast<uint64_t>(whole(o, "total", 0, kMaxSafe));
        m.acked = static_cast<uint64_t>(whole(o, "acked", 0, kMaxSafe));
        break;
    }
    return {std::move(m), Error::none};
}

}  // namespace

Parsed parseMessage(std::string_view textIn) {
    if (textIn.size() > kMaxMessageBytes) return {std::nullopt, Error::tooBig};
    // With exceptions off, broken JSON yields a discarded value, which is no object and fails the
    // next test.
    const Json o = Json::parse(textIn, nullptr, false);
    if (!o.is_object()) return {std::nullopt, Error::badMessage};
    const Json* t = field(o, "t");
    Kind kind;
    if (t == nullptr || !t->is_string() || !kindOf(t->get_ref<const std::string&>(), kind))
        return {std::nullopt, Error::badMessage};
    try {
        return read(o, kind);
    } catch (const Refused&) {
        return {std::nullopt, Error::badMessage};
    }
}

}  // namespace tq::server
