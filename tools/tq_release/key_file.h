// The release signing key on disk: one line, the hex of the 32-byte Ed25519
// seed, in a file only its owner may read. The seed is never printed or
// logged; buffers holding it are wiped before they go.
#pragma once

#include <sodium.h>

#include <string>

namespace tq::release {

struct KeyPair {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];  // libsodium's form: seed and public key
    KeyPair() = default;
    ~KeyPair() { sodium_memzero(secretKey, sizeof secretKey); }
    KeyPair(const KeyPair&) = delete;
    KeyPair& operator=(const KeyPair&) = delete;
};

// A new key pair, its seed written to `path` (created 0600; an existing file
// or symlink there is never touched). False with `error` set.
bool makeKey(const std::string& path, KeyPair& key, std::string& error);

// The key pair at `path`; refuses a file that is not regular or that others may read.
bool readKey(const std::string& path, KeyPair& key, std::string& error);

// Lower-case hex, the form TQ Call's build takes (TQ_UPDATE_PUBLIC_KEY).
std::string publicKeyHex(const KeyPair& key);

}  // namespace tq::release
