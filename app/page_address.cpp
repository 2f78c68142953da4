#include "app/page_address.h"

#include <glib.h>

#ifndef TQ_SERVER_HOST
#define TQ_SERVER_HOST "tarquel.example"
#endif

namespace tq::app {

std::string defaultStudioAddress() { return std::string("https://") + TQ_SERVER_HOST + "/call/studio"; }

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
    address += "?v=" + std::to_string(nowSeconds);
    if (!room.empty() && !key.empty()) address += "#r=" + escaped(room) + "&k=" + escaped(key);
    return address;
}

}  // namespace tq::app
