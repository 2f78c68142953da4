/*
 * Turns user text into file names by keeping or dropping whole user-perceived characters. filter()
 * decides on the first code point of each cluster and applies that decision to the marks and
 * joined parts that follow. safeName() trims and shortens the result, and the folder, extension
 * and recording names build on these two. No state is kept between calls.
 */
#include "app/safe_name.h"

#include <glib.h>

#include <algorithm>

#include "app/utf8.h"

namespace tq::app {
namespace {

// One code point of valid UTF-8 at `i`, or -1 (and i moves by one byte).
gunichar next(std::string_view text, size_t& i) {
    const char* p = text.data() + i;
    const gunichar c = g_utf8_get_char_validated(p, static_cast<gssize>(text.size() - i));
    // The two values mean invalid and incomplete. Both advance by one byte, so decoding picks up
    // again at the next valid sequence and the loops always progress.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
        ++i;
        return static_cast<gunichar>(-1);
    }
    i += static_cast<size_t>(g_utf8_next_char(p) - p);
    return c;
}

bool isMark(gunichar c) {
    const auto t = g_unichar_type(c);
    return t == G_UNICODE_SPACING_MARK || t == G_UNICODE_ENCLOSING_MARK || t == G_UNICODE_NON_SPACING_MARK;
}

// Extends a user-perceived character: combining marks, variation selectors,
// and what follows a zero-width joiner.
bool continuesCluster(gunichar previous, gunichar c) {
    return isMark(c) || c == 0x200D || previous == 0x200D || (c >= 0xFE00 && c <= 0xFE0F);
}

// Judges only a code point that opens a cluster. Symbols, controls and other punctuation, "/"
// among them, fall to the default and are dropped.
bool keptFirst(gunichar c, bool allowBlank) {
    if (c > 0xFFFF) return false;  // its first UTF-16 unit is a surrogate
    if (c == '-' || c == '.' || c == '_') return true;
    if (c == ' ') return allowBlank;
    switch (g_unichar_type(c)) {
        case G_UNICODE_LOWERCASE_LETTER: case G_UNICODE_MODIFIER_LETTER: case G_UNICODE_OTHER_LETTER:
        case G_UNICODE_TITLECASE_LETTER: case G_UNICODE_UPPERCASE_LETTER:
        case G_UNICODE_SPACING_MARK: case G_UNICODE_ENCLOSING_MARK: case G_UNICODE_NON_SPACING_MARK:
        case G_UNICODE_DECIMAL_NUMBER: case G_UNICODE_LETTER_NUMBER: case G_UNICODE_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

void append(std::string& out, gunichar c) {
    // A bare buffer is enough: GLib writes at most 6 bytes, adds no terminator and returns the
    // length.
    char buf[6];
    out.append(buf, static_cast<size_t>(g_unichar_to_utf8(c, buf)));
}

// The kept characters of `text`, whole clusters at a time.
std::string filter(std::string_view text, bool allowBlank) {
    std::string out;
    size_t i = 0;
    bool keeping = false;
    gunichar previous = 0;
    bool first = true;
    while (i < text.size()) {
        const gunichar c = next(text, i);
        // Resetting `previous` and clearing `first` makes a mark right after a bad byte continue
        // the dropped cluster, so it is dropped too.
        if (c == static_cast<gunichar>(-1)) {
            keeping = false;
            previous = 0;
            first = false;
            continue;
        }
        // "e" followed by U+0301 keeps both. A heart, U+2665, is a symbol, so the U+FE0F after it
        // goes as well. A mark at the very start has nothing to follow and is judged itself.
        if (first || !continuesCluster(previous, c)) keeping = keptFirst(c, allowBlank);
        if (keeping) append(out, c);
        previous = c;
        first = false;
    }
    return out;
}

// Code points above 0xFFFF never open a kept cluster but can continue one, for example after a
// joiner, so they still need counting as two.
size_t utf16Units(gunichar c) { return c > 0xFFFF ? 2 : 1; }

}  // namespace

std::string safeName(std::string_view text) {
    std::string kept = filter(text, true);
    // Tabs never survive the filter; only blanks are left to trim.
    const auto begin = kept.find_first_not_of(' ');
    if (begin == std::string::npos) return "Invitado";
    kept = kept.substr(begin, kept.find_last_not_of(' ') - begin + 1);

    std::string out;
    size_t units = 0, i = 0;
    while (i < kept.size()) {
        const gunichar c = next(kept, i);
        // Checked before adding, so a pair is never split: at 59 units a two-unit code point would
        // make 61 and the name ends at 59.
        if (units + utf16Units(c) > 60) break;
        units += utf16Units(c);
        append(out, c);
    }
    return out;
}

std::string safeFolderName(std::string_view text) {
    std::string name = safeName(text);
    if (name == "." || name == "..") return "Invitado";
    return name;
}

std::string safeExtension(std::string_view text) {
    const std::string kept = filter(text, false);
    if (kept.empty()) return "bin";
    std::string ext;
    size_t i = 0;
    // Counts code points, not bytes, so the result can take up to 64 bytes.
    for (int n = 0; n < 16 && i < kept.size(); ++n) append(ext, next(kept, i));
    return ext;
}

std::string recordingFileName(std::string_view guest, std::string_view take, bool info, std::string_view extension) {
    std::string name = safeName(guest), part = safeName(take);
    const std::string ext = safeExtension(extension);
    const std::string tail = std::string(info ? " - info" : "") + "." + ext;
    // Cannot wrap: the tail is at most 7 + 1 + 64 = 72 bytes, which leaves at least 164. For "mp4"
    // without info it is 255 - 16 - 4 - 3 = 232.
    const size_t room = kMaxNameBytes - kSuffixRoom - tail.size() - 3;  // 3: " - "
    if (name.size() + part.size() > room) {
        // Each keeps its own length up to half the room; a short one leaves the rest to the other.
        const size_t half = room / 2;
        // With room 232 and half 116, a name of 180 and a take of 100 give the name 132. If both
        // are 180, the name gets 116. The inner min keeps the unsigned subtraction from wrapping
        // when the take alone exceeds the room.
        const size_t forName = part.size() < half ? room - part.size() : std::max(half, room - std::min(room, part.size()));
        auto cut = [](std::string& text, size_t bytes) {
            text = std::string(utf8Prefix(text, bytes));
            while (!text.empty() && text.back() == ' ') text.pop_back();
        };
        cut(name, forName);
        // Uses the name's real length after its cut, so bytes it did not need go to the take: a
        // name of 90 leaves 142 of 232.
        cut(part, room - name.size());
    }
    return name + " - " + part + tail;
}

}  // namespace tq::app
