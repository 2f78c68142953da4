#include "app/file_claims.h"

#include <glib.h>

#include "app/message.h"
#include "app/safe_name.h"
#include "app/utf8.h"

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

bool ownedBy(const Json& claims, const std::string& name, const Json& owner) {
    const auto it = claims.find(name);
    return it == claims.end() || *it == owner;
}

// "<stem><suffix><ext>" in at most 255 bytes, the stem cut between characters.
std::string fitted(const std::string& stem, const std::string& suffix, const std::string& ext) {
    const size_t fixed = suffix.size() + ext.size();
    const size_t room = fixed < kMaxNameBytes ? kMaxNameBytes - fixed : 0;
    return std::string(utf8Prefix(stem, room)) + suffix + ext;
}

// Uploads own names by their key (a string); movies by {"movie": key}.
std::string claim(const std::string& folder, const std::string& name, const Json& owner) {
    const std::string path = folder + "/" + kClaimsFile;
    Json claims = readClaims(path);

    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    std::string chosen = fitted(stem, "", ext);
    for (int n = 2; !ownedBy(claims, chosen, owner); ++n) chosen = fitted(stem, " (" + std::to_string(n) + ")", ext);
    if (!claims.contains(chosen)) {
        claims[chosen] = owner;
        const std::string text = claims.dump(1, ' ', false, Json::error_handler_t::replace);
        g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
    }
    return chosen;
}

}  // namespace

std::string claimFileName(const std::string& folder, const std::string& name, const std::string& key) {
    return claim(folder, name, Json(key));
}

std::string claimMovieName(const std::string& folder, const std::string& name, const std::string& key) {
    return claim(folder, name, Json{{"movie", key}});
}

}  // namespace tq::app
