/*
 * Wraps libsodium for hashing, comparing and random text. Keyed room names and gids are both made
 * by joining a label or room to a secret, hashing that with digestOf and cutting it short, so
 * equal input gives equal output with nothing stored.
 */
#include "server/secrets.h"

#include <sodium.h>

#include <vector>

#include "server/limits.h"

namespace tq::server {

// sodium_init returns 1 when already set up, so calling this again still succeeds.
bool sodiumReady() { return sodium_init() >= 0; }

Digest digestOf(std::string_view secret) {
    Digest d{};
    crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
    return d;
}

bool sameDigest(const Digest& a, const Digest& b) { return sodium_memcmp(a.data(), b.data(), a.size()) == 0; }

std::string roomOfKey(std::string_view key) {
    std::string input(kKeyedRoomLabel);
    input += key;
    const Digest d = digestOf(input);
    char text[sodium_base64_ENCODED_LEN(sizeof d, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(text, sizeof text, d.data(), d.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return kKeyedRoomMark + std::string(text, kKeyedRoomChars);
}

bool keyOpensRoom(std::string_view key, std::string_view room) {
    const std::string made = roomOfKey(key);
    // sodium_memcmp reads the same count from both sides, so the lengths must match first.
    return room.size() == made.size() && sodium_memcmp(made.data(), room.data(), made.size()) == 0;
}

std::string gidOf(std::string_view room, std::string_view token) {
    std::string input(room);
    input += '/';  // never in a room
    input += token;
    const Digest d = digestOf(input);
    // 16 digits from 8 bytes, plus the terminator sodium_bin2hex writes, which pop_back drops.
    std::string hex(17, '\0');
    sodium_bin2hex(hex.data(), hex.size(), d.data(), 8);
    hex.pop_back();
    return hex;
}

std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
    hex.pop_back();
    return hex;
}

}  // namespace tq::server
