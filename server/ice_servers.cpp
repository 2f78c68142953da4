/*
 * Writes the ICE server list as JSON text, computing a TURN credential on each call that includes
 * TURN servers. The user name carries its expiry and is what gets signed, so neither can change
 * without a new credential.
 */
#include "server/ice_servers.h"

#include <glib.h>

#include <nlohmann/json.hpp>

namespace tq::server {

std::string turnCredential(const std::string& secret, const std::string& username) {
    GHmac* hmac = g_hmac_new(G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(secret.data()), secret.size());
    g_hmac_update(hmac, reinterpret_cast<const guchar*>(username.data()), static_cast<gssize>(username.size()));
    guint8 digest[20];
    // Goes in as the room in digest and comes back as the bytes written, 20 for SHA-1.
    gsize length = sizeof digest;
    g_hmac_get_digest(hmac, digest, &length);
    g_hmac_unref(hmac);
    gchar* b64 = g_base64_encode(digest, length);
    std::string out = b64;
    g_free(b64);
    return out;
}

std::string iceServersJson(const IceConfig& config, const std::string& user, int64_t now) {
    nlohmann::json servers = nlohmann::json::array();
    if (!config.stun.empty()) servers.push_back({{"urls", config.stun}});
    if (!config.turn.empty() && !config.secret.empty()) {
        // At time 1000000 with a lifetime of 86400, "studio" becomes "1086400:studio".
        const std::string username = std::to_string(now + config.ttlSeconds) + ":" + user;
        servers.push_back(
            {{"urls", config.turn}, {"username", username}, {"credential", turnCredential(config.secret, username)}});
    }
    // With nothing configured this is "[]", still valid JSON.
    return servers.dump();
}

}  // namespace tq::server
