/*
 * Stores a signing key pair as its seed in hex and derives both halves from that seed again on
 * reading, so the same file gives the same pair. Error texts take their system reason from errno,
 * which is therefore cleared before the calls that may set it and before messages that have no
 * system cause.
 */
#include "tools/tq_release/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tq::release {

namespace {

constexpr std::size_t kSeedBytes = crypto_sign_SEEDBYTES;
constexpr std::size_t kHexBytes = 2 * kSeedBytes;

std::string failure(const std::string& path, const char* what) {
    return path + ": " + what + (errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : std::string());
}

}  // namespace

bool makeKey(const std::string& path, KeyPair& key, std::string& error) {
    unsigned char seed[kSeedBytes];
    // Two hex digits per seed byte, the newline and one spare byte. The newline replaces the
    // terminating zero that sodium_bin2hex writes, so the line goes out by length, not as a
    // string.
    char line[kHexBytes + 2];
    randombytes_buf(seed, sizeof seed);
    crypto_sign_seed_keypair(key.publicKey, key.secretKey, seed);
    sodium_bin2hex(line, sizeof line, seed, sizeof seed);
    sodium_memzero(seed, sizeof seed);
    line[kHexBytes] = '\n';
    errno = 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    if (!ok) error = failure(path, errno == EEXIST ? "already exists; a key is never overwritten" : "cannot create");
    if (ok) {
        ok = ::write(fd, line, kHexBytes + 1) == static_cast<ssize_t>(kHexBytes + 1) && ::fsync(fd) == 0;
        // close() stands first so that it runs even after a failed write, and its own failure
        // counts too.
        ok = ::close(fd) == 0 && ok;
        // O_EXCL means this call created the file, so removing the incomplete one cannot hit an
        // older key.
        if (!ok) {
            error = failure(path, "cannot write");
            ::unlink(path.c_str());
        }
    }
    sodium_memzero(line, sizeof line);
    return ok;
}

bool readKey(const std::string& path, KeyPair& key, std::string& error) {
    errno = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = failure(path, "cannot open");
        return false;
    }
    struct stat st{};
    // The spare bytes take line endings and expose a longer text: 65 digits give a length of 65,
    // not 64, and are refused.
    char text[kHexBytes + 8];
    // Stays -1 when a check below refuses the file, so refusals and a failed read share one exit
    // after the close.
    ssize_t length = -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = failure(path, "is not a regular file");
    } else if ((st.st_mode & 077) != 0) {
        errno = 0;
        error = failure(path, "may be read by others; keep it 0600 (chmod 600)");
    } else {
        length = ::read(fd, text, sizeof text);
    }
    ::close(fd);
    if (length < 0) {
        if (error.empty()) error = failure(path, "cannot read");
        return false;
    }
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    unsigned char seed[kSeedBytes];
    std::size_t got = 0;
    const bool ok = length == static_cast<ssize_t>(kHexBytes) &&
                    sodium_hex2bin(seed, sizeof seed, text, kHexBytes, nullptr, &got, nullptr) == 0 &&
                    got == kSeedBytes;
    if (ok) crypto_sign_seed_keypair(key.publicKey, key.secretKey, seed);
    sodium_memzero(seed, sizeof seed);
    sodium_memzero(text, sizeof text);
    errno = 0;
    if (!ok) error = failure(path, "is not a key made by tq-release keygen");
    return ok;
}

std::string publicKeyHex(const KeyPair& key) {
    char hex[2 * crypto_sign_PUBLICKEYBYTES + 1];
    return sodium_bin2hex(hex, sizeof hex, key.publicKey, sizeof key.publicKey);
}

}  // namespace tq::release
