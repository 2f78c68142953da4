// The room key and the rejoin tokens are kept only as SHA-256 digests and
// compared in constant time (a keyed room is compared with the one its key
// makes); tokens are drawn from libsodium's random source
// and gids made from them. Call sodiumReady() once before any of these.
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
// The keyed room of `key`: kKeyedRoomMark and the first kKeyedRoomChars
// characters of the base64url SHA-256 of kKeyedRoomLabel and the key.
std::string roomOfKey(std::string_view key);
// Whether `key` is the key of the keyed room `room`, compared in constant time.
bool keyOpensRoom(std::string_view key, std::string_view room);
// `bytes` random bytes as lower-case hex.
std::string randomHex(std::size_t bytes);
// A guest's gid in `room`, made from its rejoin token: 16 hex digits of a
// SHA-256, so the token always brings the same gid back and the gid tells
// nothing of the token.
std::string gidOf(std::string_view room, std::string_view token);

}  // namespace tq::server
