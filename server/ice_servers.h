// The "ice" array a participant gets in its welcome: the STUN addresses, and
// the TURN addresses with credentials in coturn's shared-secret scheme
// (use-auth-secret): username "<expiry>:<user>", credential base64 of
// HMAC-SHA1(secret, username). The secret itself never leaves the server.
// Without a secret the TURN addresses are left out (they would refuse us).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tq::server {

struct IceConfig {
    std::vector<std::string> stun;
    std::vector<std::string> turn;
    std::string secret;
    int64_t ttlSeconds = 86400;
};

// coturn's credential for `username` under `secret`.
std::string turnCredential(const std::string& secret, const std::string& username);

// The array as JSON text, for `user` ("studio" or a gid) at Unix time `now`.
std::string iceServersJson(const IceConfig& config, const std::string& user, int64_t now);

}  // namespace tq::server
