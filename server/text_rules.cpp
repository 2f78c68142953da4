/*
 * Checks and tidies short texts. Rooms, keys and tokens are accepted or refused whole, byte by
 * byte, since their alphabets are ASCII. Names and takes are repaired instead: cleanText drops
 * control characters and cuts to a length, walking whole UTF-8 sequences so that the cut does not
 * split a character.
 */
#include "server/text_rules.h"

#include "server/limits.h"

namespace tq::server {

namespace {

// The length of the UTF-8 sequence that starts with `lead` (1 for anything odd,
// which valid input never has).
std::size_t sequenceLength(unsigned char lead) {
    // Highest range first, as each test only has a lower bound: lead C3 of "é" (C3 A9) fails the
    // first two and gives 2.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

bool isControl(std::string_view ch) {
    const auto b0 = static_cast<unsigned char>(ch[0]);
    if (ch.size() == 1) return b0 < 0x20 || b0 == 0x7F;
    // U+0080–U+009F are C2 80–C2 9F.
    return ch.size() == 2 && b0 == 0xC2 && static_cast<unsigned char>(ch[1]) <= 0x9F;
}

bool isSpace(char c) { return c == ' '; }

bool isRoomChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

bool isValidRoom(std::string_view room) {
    if (isKeyedRoom(room)) return true;
    if (room.size() < kRoomMin || room.size() > kRoomMax) return false;
    for (const char c : room)
        if (!isRoomChar(c)) return false;
    return true;
}

bool isKeyedRoom(std::string_view room) {
    // The size test comes first, so room[0] is not read from an empty view.
    if (room.size() != 1 + kKeyedRoomChars || room[0] != kKeyedRoomMark) return false;
    for (const char c : room.substr(1))
        if (!isRoomChar(c)) return false;
    return true;
}

bool isValidKey(std::string_view key) {
    if (key.size() < kKeyMin || key.size() > kKeyMax) return false;
    // Printable ASCII without the space. Bytes of UTF-8 sequences fail whether char is signed
    // (negative) or not (above 0x7E).
    for (const char c : key)
        if (c < 0x21 || c > 0x7E) return false;
    return true;
}

bool isValidToken(std::string_view token) {
    if (token.size() != 2 * kTokenBytes) return false;
    for (const char c : token)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string cleanText(std::string_view text, std::size_t maxChars) {
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size() && chars < maxChars;) {
        // A sequence cut off by the end of the text is taken as far as it goes.
        const std::size_t n = std::min(sequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
        const std::string_view ch = text.substr(i, n);
        i += n;
        // Skipped before counting: a, tab, b with maxChars 2 gives "ab".
        if (isControl(ch)) continue;
        out.append(ch);
        ++chars;
    }
    return out;
}

std::string cleanName(std::string_view name) {
    // Controls first, so a name of spaces around a tab still trims to nothing.
    std::string cleaned = cleanText(name, name.size());
    std::size_t b = 0, e = cleaned.size();
    while (b < e && isSpace(cleaned[b])) ++b;
    while (e > b && isSpace(cleaned[e - 1])) --e;
    // Cut only after trimming, so leading spaces do not use up kNameMax. The cut can end on a
    // space, which the loop below removes: "Anna Maria" cut to 5 would be "Anna " and becomes
    // "Anna".
    std::string out = cleanText(std::string_view(cleaned).substr(b, e - b), kNameMax);
    while (!out.empty() && isSpace(out.back())) out.pop_back();
    return out.empty() ? "Guest" : out;
}

std::string cleanTake(std::string_view take) { return cleanText(take, kTakeMax); }

}  // namespace tq::server
