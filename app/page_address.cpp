#include "app/page_address.h"

#include <glib.h>

#include <algorithm>

#ifndef TQ_SERVER_HOST
#define TQ_SERVER_HOST ""
#endif

namespace tq::app {

std::string defaultStudioAddress() {
    const std::string host = TQ_SERVER_HOST;
    return host.empty() ? kBundledStudioAddress : "https://" + host + "/call/studio";
}

namespace {

std::string escaped(const std::string& text) {
    gchar* e = g_uri_escape_string(text.c_str(), nullptr, FALSE);
    std::string out(e);
    g_free(e);
    return out;
}

}  // namespace

std::string pageAddress(const std::string& studioURL, const std::string& room, const std::string& key,
                        int64_t nowSeconds) {
    std::string address = studioURL.empty() ? defaultStudioAddress() : studioURL;
    // A query of the setting's own stays and the stamp joins it; a fragment of
    // its own stays last, unless the session's takes its place.
    const std::size_t hash = address.find('#');
    std::string fragment = hash == std::string::npos ? "" : address.substr(hash);
    address.resize(std::min(hash, address.size()));
    address += (address.find('?') == std::string::npos ? "?v=" : "&v=") + std::to_string(nowSeconds);
    if (!room.empty() && !key.empty()) fragment = "#r=" + escaped(room) + "&k=" + escaped(key);
    return address + fragment;
}

}  // namespace tq::app
