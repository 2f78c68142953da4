#include "app/file_claims.h"

#include <glib.h>

#include "app/message.h"

namespace tq::app {
namespace {

constexpr const char* kClaimsFile = ".tqcall-files.json";

Json readClaims(const std::string& path) {
    gchar* text = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(path.c_str(), &text, &size, nullptr)) return Json::object();
    Json claims = Json::parse(text, text + size, nullptr, false);
    g_free(text);
    return claims.is_object() ? claims : Json::object();
}

bool ownedBy(const Json& claims, const std::string& name, const std::string& key) {
    const auto it = claims.find(name);
    return it == claims.end() || (it->is_string() && it->get<std::string>() == key);
}

}  // namespace

std::string claimFileName(const std::string& folder, const std::string& name, const std::string& key) {
    const std::string path = folder + "/" + kClaimsFile;
    Json claims = readClaims(path);

    std::string chosen = name;
    if (!ownedBy(claims, name, key)) {
        const auto dot = name.rfind('.');
        const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
        const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
        for (int n = 2;; ++n) {
            chosen = stem + " (" + std::to_string(n) + ")" + ext;
            if (ownedBy(claims, chosen, key)) break;
        }
    }
    if (!claims.contains(chosen)) {
        claims[chosen] = key;
        const std::string text = claims.dump(1, ' ', false, Json::error_handler_t::replace);
        g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
    }
    return chosen;
}

}  // namespace tq::app
