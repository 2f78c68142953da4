// The room key and the rejoin tokens are kept only as SHA-256 digests and
// compared in constant time; gids and tokens are drawn from libsodium's random
// source. Call sodiumReady() once before any of these.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tq::server {

using Digest = std::array<uint8_t, 32>;

bool sodiumReady();
Digest digestOf(std::string_view secret);
bool sameDigest(const Digest& a, const Digest& b);
// `bytes` random bytes as lower-case hex.
std::string randomHex(std::size_t bytes);

}  // namespace tq::server
