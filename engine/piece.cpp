/*
 * Turns one binary message into a checked Piece and builds the JSON text replies. parsePiece()
 * goes from the fixed prefix to the JSON header to the remaining bytes, and stops at the first
 * check that fails. The ids it stores early in the refusal are what refusedMessage() echoes, while
 * ackOf() copies those of an accepted piece for ackMessages() to batch. Nothing is kept between
 * calls.
 */
#include "engine/piece.h"

#include <cmath>
#include <cstring>

#include "engine/limits.h"

namespace tq::engine {
namespace {

bool refuse(PieceRefusal& r, const char* why) {
    r.why = why;
    return false;
}

bool readString(const Json& h, const char* key, std::string& out) {
    auto it = h.find(key);
    if (it == h.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Takes whole numbers however the JSON wrote them: 48000 and 48000.0 both give 48000, while 1.5 or
// a string is refused. A missing key leaves `out` alone.
bool readInt32(const Json& h, const char* key, int32_t& out) {
    auto it = h.find(key);
    if (it == h.end()) return true;
    int64_t v = 0;
    if (it->is_number_unsigned()) {
        // Compared while still unsigned, since a value above INT64_MAX would turn negative in the
        // cast.
        if (it->get<uint64_t>() > INT32_MAX) return false;
        v = static_cast<int64_t>(it->get<uint64_t>());
    } else if (it->is_number_integer()) {
        v = it->get<int64_t>();
    } else if (it->is_number_float()) {
        const double d = it->get<double>();
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 2147483647.0) return false;
        v = static_cast<int64_t>(d);
    } else {
        return false;
    }
    if (v < INT32_MIN || v > INT32_MAX) return false;
    if (v != 0) out = static_cast<int32_t>(v);  // 0 keeps the default, as for a chunk
    return true;
}

bool readOffset(const Json& h, uint64_t& out) {
    auto it = h.find("off");
    return it == h.end() || readWholeNumber(*it, out, double(kPieceOffsetLimit));
}

// One to eight lowercase letters or digits, so a dot or slash is refused: "wav" passes, ".wav"
// does not.
bool validExt(const std::string& ext) {
    if (ext.empty() || ext.size() > 8) return false;
    for (char c : ext)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Invalid UTF-8 becomes the replacement character; the default handler would throw.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

bool parsePiece(const uint8_t* m, std::size_t size, const std::string& gid, Piece& piece, PieceRefusal& refusal) {
    refusal = PieceRefusal{};
    if (size > kMaxPieceBytes) return refuse(refusal, "too large");
    if (size < 6 || std::memcmp(m, "TQP1", 4) != 0) return refuse(refusal, "bad magic");
    // Little-endian length: bytes 2C 01 give 300, so the piece's own bytes begin at 306.
    const std::size_t h = std::size_t(m[4]) | (std::size_t(m[5]) << 8);
    if (h < kMinPieceHeader || h > kMaxPieceHeader || 6 + h > size) return refuse(refusal, "bad header length");

    Json header = Json::parse(m + 6, m + 6 + h, nullptr, false);
    if (header.is_discarded() || !header.is_object()) return refuse(refusal, "bad header");

    // seq and pi first, so every later refusal can name the piece.
    auto seq = header.find("seq");
    auto pi = header.find("pi");
    refusal.seq = seq == header.end() ? Json(0) : *seq;
    refusal.pi = pi == header.end() ? Json(0) : *pi;
    refusal.hasIds = true;

    // Filled locally and moved out only at the end, so a refusal leaves the caller's `piece`
    // unchanged.
    Piece p;
    p.gid = gid;
    if (!readString(header, "take", p.take)) return refuse(refusal, "bad take");
    if (!readString(header, "kind", p.kind)) return refuse(refusal, "bad kind");
    if (!readString(header, "ext", p.ext) || !validExt(p.ext)) return refuse(refusal, "bad ext");
    if (!readString(header, "name", p.name)) return refuse(refusal, "bad name");
    if (!readInt32(header, "sr", p.sr)) return refuse(refusal, "bad sr");
    if (!readInt32(header, "ch", p.ch)) return refuse(refusal, "bad ch");
    if (!readInt32(header, "bits", p.bits)) return refuse(refusal, "bad bits");
    if (!readOffset(header, p.off)) return refuse(refusal, "bad off");
    auto last = header.find("last");
    if (last != header.end()) {
        if (!last->is_boolean()) return refuse(refusal, "bad last");
        p.last = last->get<bool>();
    }
    auto prio = header.find("prio");
    if (prio != header.end()) p.prio = *prio;
    p.seq = refusal.seq;
    p.pi = refusal.pi;
    p.data = m + 6 + h;
    p.size = size - 6 - h;
    // Subtracting keeps the test from wrapping, as adding off and size could; the first half makes
    // sure the difference is positive.
    if (p.off >= kPieceOffsetLimit || p.size >= kPieceOffsetLimit - p.off) return refuse(refusal, "offset past the limit");
    piece = std::move(p);
    return true;
}

Json ackOf(const Piece& p) {
    return Json{{"gid", p.gid}, {"take", p.take}, {"prio", p.prio}, {"seq", p.seq}, {"pi", p.pi}};
}

std::vector<std::string> ackMessages(const Json& acks) {
    std::vector<std::string> out;
    if (!acks.is_array() || acks.empty()) return out;
    // {"t":"ack","acks":[ + items joined by commas + ]}
    static constexpr std::size_t kFrame = sizeof("{\"t\":\"ack\",\"acks\":[]}") - 1;
    std::string items;
    const auto flush = [&] {
        if (!items.empty()) out.push_back("{\"t\":\"ack\",\"acks\":[" + items + "]}");
        items.clear();
    };
    for (const Json& a : acks) {
        const std::string one = dump(a);
        if (kFrame + one.size() > kMaxPieceBytes) continue;  // cannot be sent at all
        // The 1 is for the comma. It is counted even for a first item, where flush() on an empty
        // batch does nothing. With 100 bytes batched, a 50-byte item needs 21 + 100 + 1 + 50 =
        // 172.
        if (kFrame + items.size() + 1 + one.size() > kMaxPieceBytes) flush();
        if (!items.empty()) items += ',';
        items += one;
    }
    flush();
    return out;
}

std::string refusedMessage(const PieceRefusal& r) {
    if (!r.hasIds) return {};
    return dump(Json{{"t", "refused"}, {"seq", r.seq}, {"pi", r.pi}, {"why", r.why}});
}

}  // namespace tq::engine
