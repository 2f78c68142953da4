/*
 * Turns an address into the form that may be passed on, or into none. handOverAddress asks
 * openableAddress first, returns an address without the "mailto:" prefix unchanged and sends the
 * rest through cleanMailto. That function cuts the text into fields while it is still escaped,
 * decodes each one, sorts recipients, subject and body into local variables and builds a new
 * address by escaping them again. Nothing is kept between calls.
 */
#include "app/hand_over.h"

#include <glib.h>

#include <cstring>
#include <vector>

#include "app/page_rules.h"

namespace tq::app {

namespace {

// Keeps empty pieces: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece, so
// the result always has at least one element.
std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t to = text.find(at, from);
        parts.push_back(text.substr(from, to == std::string::npos ? std::string::npos : to - from));
        if (to == std::string::npos) return parts;
        // After a separator at the very end `from` equals the size, which find and substr both
        // accept; the last piece is then empty.
        from = to + 1;
    }
}

// Percent-decoded UTF-8 text; none for a broken escape, a NUL or invalid UTF-8.
std::optional<std::string> decoded(const std::string& text) {
    // Only percent escapes are decoded; a '+' stays a '+' and does not become a space.
    gchar* plain = g_uri_unescape_string(text.c_str(), nullptr);
    if (plain == nullptr) return std::nullopt;
    std::optional<std::string> out;
    if (g_utf8_validate(plain, -1, nullptr)) out = plain;
    g_free(plain);
    return out;
}

// With `allowed` null only unreserved characters stay as they are, and FALSE escapes non-ASCII
// bytes too: "a b&c" becomes "a%20b%26c".
std::string escaped(const std::string& text, const char* allowed) {
    gchar* e = g_uri_escape_string(text.c_str(), allowed, FALSE);
    std::string out(e);
    g_free(e);
    return out;
}

// local@domain with dot-atom text on both sides (no quoted local parts, no
// comments, no display names): what a mail program cannot read as anything else.
bool plainAddress(const std::string& a) {
    const std::size_t at = a.find('@');
    // Exactly one '@' with text on each side. This also keeps both parts non-empty, which front()
    // and back() in dotAtom rely on.
    if (at == std::string::npos || at == 0 || at + 1 == a.size() || a.find('@', at + 1) != std::string::npos)
        return false;
    const auto dotAtom = [](const std::string& s, const char* also) {
        if (s.front() == '.' || s.back() == '.' || s.find("..") != std::string::npos) return false;
        for (const char c : s)
            if (!g_ascii_isalnum(c) && c != '.' && std::strchr(also, c) == nullptr) return false;
        return true;
    };
    return dotAtom(a.substr(0, at), "!#$%&'*+/=?^_`{|}~-") && dotAtom(a.substr(at + 1), "-");
}

std::string listed(const std::vector<std::string>& addresses) {
    std::string text;
    for (std::size_t i = 0; i < addresses.size(); ++i) text += (i > 0 ? "," : "") + escaped(addresses[i], "@");
    return text;
}

// Adds the comma-separated recipients of `field` (already decoded) to `to`.
bool addRecipients(const std::string& field, std::vector<std::string>& to) {
    for (std::string r : split(field, ',')) {
        const std::size_t first = r.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        r = r.substr(first, r.find_last_not_of(' ') - first + 1);
        // Recipients before the bad one are already in `to`; cleanMailto drops its lists when this
        // returns false.
        if (!plainAddress(r)) return false;
        to.push_back(r);
    }
    return true;
}

std::optional<std::string> cleanMailto(const std::string& address) {
    const std::string rest = address.substr(std::strlen("mailto:"));
    const std::size_t query = rest.find('?');
    std::vector<std::string> to, cc, bcc;
    std::optional<std::string> subject, body;
    const auto path = decoded(rest.substr(0, query));
    if (!path || !addRecipients(*path, to)) return std::nullopt;
    if (query != std::string::npos) {
        // Fields are separated before decoding, so an escaped "%26" in a subject stays part of its
        // value and cannot start a new field.
        for (const std::string& field : split(rest.substr(query + 1), '&')) {
            const std::size_t eq = field.find('=');
            if (eq == std::string::npos) continue;
            const auto name = decoded(field.substr(0, eq));
            const auto value = decoded(field.substr(eq + 1));
            // Checked before the name is looked at: a field that would be dropped still refuses
            // the whole address when it does not decode.
            if (!name || !value) return std::nullopt;
            if (g_ascii_strcasecmp(name->c_str(), "to") == 0) {
                if (!addRecipients(*value, to)) return std::nullopt;
            } else if (g_ascii_strcasecmp(name->c_str(), "cc") == 0) {
                if (!addRecipients(*value, cc)) return std::nullopt;
            } else if (g_ascii_strcasecmp(name->c_str(), "bcc") == 0) {
                if (!addRecipients(*value, bcc)) return std::nullopt;
            } else if (g_ascii_strcasecmp(name->c_str(), "subject") == 0) {
                // The first subject wins, as does the first body, while repeated "to", "cc" and
                // "bcc" fields add up.
                if (!subject) subject = *value;
            } else if (g_ascii_strcasecmp(name->c_str(), "body") == 0) {
                if (!body) body = *value;
            }
        }
    }
    if (to.empty() && cc.empty() && bcc.empty()) return std::nullopt;
    // A subject is one header line.
    if (subject)
        for (char& c : *subject)
            if (c == '\r' || c == '\n') c = ' ';

    std::string out = "mailto:" + listed(to);
    // The first field written follows a '?', the later ones an '&', whichever fields are present.
    char joint = '?';
    const auto add = [&](const char* name, const std::string& value) {
        out += joint;
        out += name;
        out += '=';
        out += value;
        joint = '&';
    };
    if (!cc.empty()) add("cc", listed(cc));
    if (!bcc.empty()) add("bcc", listed(bcc));
    if (subject) add("subject", escaped(*subject, nullptr));
    if (body) add("body", escaped(*body, nullptr));
    return out;
}

}  // namespace

std::optional<std::string> handOverAddress(const std::string& address) {
    if (!openableAddress(address)) return std::nullopt;
    if (address.compare(0, 7, "mailto:") == 0) return cleanMailto(address);
    return address;
}

}  // namespace tq::app
