/*
 * Rewrites addresses from the web side's form into the form the native libraries take. iceUris()
 * keeps the first STUN server and collects the TURN servers, skipping unusable entries without an
 * error; signalingAddress() derives the WebSocket address from the page's. In ICE entries the host
 * is checked and the user and credential are encoded before joining, so neither can shift where
 * the host begins.
 */
#include "engine/ice_uris.h"

namespace tq::engine {
namespace {

std::string percentEncoded(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so bytes of 0x80 and up index hex[] with 0 to 15; ':' becomes %3A.
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// "host:port[?query]" with nothing that could end the authority early.
bool plainHost(std::string_view rest) {
    if (rest.empty()) return false;
    for (char c : rest)
        if (c == '@' || c == '/' || c == ' ' || static_cast<unsigned char>(c) < 0x21) return false;
    return true;
}

}  // namespace

IceUris iceUris(const std::vector<IceServer>& servers) {
    IceUris out;
    for (const IceServer& s : servers) {
        for (const std::string& url : s.urls) {
            // Cuts at the first colon: "turn:h:3478" gives scheme "turn" and rest "h:3478".
            const auto colon = url.find(':');
            if (colon == std::string::npos) continue;
            const std::string scheme = url.substr(0, colon);
            const std::string_view rest = std::string_view(url).substr(colon + 1);
            if (!plainHost(rest)) continue;
            if (scheme == "stun") {
                if (out.stun.empty()) out.stun = "stun://" + std::string(rest);
            } else if ((scheme == "turn" || scheme == "turns") && !s.username.empty() && !s.credential.empty()) {
                out.turn.push_back(scheme + "://" + percentEncoded(s.username) + ":" + percentEncoded(s.credential) +
                                   "@" + std::string(rest));
            }
        }
    }
    return out;
}

std::string signalingAddress(std::string_view page) {
    std::string scheme;
    std::string_view rest;
    if (page.substr(0, 8) == "https://") {
        scheme = "wss://";
        rest = page.substr(8);
    } else if (page.substr(0, 7) == "http://") {
        scheme = "ws://";
        rest = page.substr(7);
    } else {
        return {};
    }
    const auto cut = rest.find("/call/studio");
    // Position 0 would mean an empty host. Text before the cut is kept, a path prefix included.
    if (cut == std::string_view::npos || cut == 0) return {};
    return scheme + std::string(rest.substr(0, cut)) + "/call/ws";
}

}  // namespace tq::engine
