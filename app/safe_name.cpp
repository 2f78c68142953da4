#include "app/safe_name.h"

#include <glib.h>

namespace tq::app {
namespace {

// One code point of valid UTF-8 at `i`, or -1 (and i moves by one byte).
gunichar next(std::string_view text, size_t& i) {
    const char* p = text.data() + i;
    const gunichar c = g_utf8_get_char_validated(p, static_cast<gssize>(text.size() - i));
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
        if (c == static_cast<gunichar>(-1)) {
            keeping = false;
            previous = 0;
            first = false;
            continue;
        }
        if (first || !continuesCluster(previous, c)) keeping = keptFirst(c, allowBlank);
        if (keeping) append(out, c);
        previous = c;
        first = false;
    }
    return out;
}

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
    std::string ext = filter(text, false);
    return ext.empty() ? "bin" : ext;
}

}  // namespace tq::app
