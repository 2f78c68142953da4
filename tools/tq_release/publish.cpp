/*
 * Takes the release's name from the package's control fields, refuses names that the server would
 * not offer or that are taken, and then builds both files under temporary names. The package is
 * signed while it is being copied, and the copy is read back and verified before a signature file
 * is made. Only then are both files made readable and linked to their final names. Each step runs
 * only if the earlier ones succeeded, while the temporaries are removed on either outcome.
 */
#include "tools/tq_release/publish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/releases.h"
#include "tools/tq_release/package_fields.h"

namespace tq::release {

namespace {

std::string failure(const std::string& path, const char* what) {
    return path + ": " + what + (errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : std::string());
}

// write() may take fewer bytes than asked, so the loop goes on with the rest; an error or a write
// of nothing ends it.
bool writeAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A hidden temporary file in `folder`; its path in `path`, or -1.
int makeTemporary(const std::string& folder, std::string& path) {
    // mkostemp replaces the X's in this string, so afterwards it holds the real name. The file
    // lies in the target folder itself because a hard link cannot cross file systems.
    path = folder + "/.tq-release-XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) path.clear();
    return fd;
}

// Streams `fd` through `state` (and into `copy` when not -1).
bool stream(int fd, crypto_sign_state& state, int copy) {
    // Pieces of 64 KiB keep memory use the same for a package of any size.
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) return false;
        if (n == 0) return true;
        // The bytes signed and the bytes copied come from the same read, so a package that changes
        // during the run cannot make the two differ.
        crypto_sign_update(&state, buffer.data(), static_cast<unsigned long long>(n));
        if (copy >= 0 && !writeAll(copy, buffer.data(), static_cast<std::size_t>(n))) return false;
    }
}

// The signed copy: `temp` holds the package as signed, `signature` its signature.
bool signedCopy(const KeyPair& key, const std::string& deb, const std::string& temp, int out,
                unsigned char* signature, std::string& error) {
    errno = 0;
    const int in = ::open(deb.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = failure(deb, "cannot open");
        return false;
    }
    crypto_sign_state state;
    crypto_sign_init(&state);
    bool ok = stream(in, state, out) && ::fsync(out) == 0;
    ::close(in);
    if (!ok) {
        error = failure(temp, "cannot copy the package");
        return false;
    }
    crypto_sign_final_create(&state, signature, nullptr, key.secretKey);
    // Read back what will be served and check it the way TQ Call will.
    const int back = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    // Creating the signature finished the first state, so the second pass has to begin with a
    // fresh one.
    crypto_sign_init(&state);
    ok = back >= 0 && stream(back, state, -1) && crypto_sign_final_verify(&state, signature, key.publicKey) == 0;
    if (back >= 0) ::close(back);
    if (!ok) error = failure(temp, "the copy does not verify");
    return ok;
}

}  // namespace

bool publish(const KeyPair& key, const std::string& deb, const std::string& folder, Placed& placed,
             std::string& error) {
    const auto fields = readPackageFields(deb, error);
    if (!fields) return false;
    if (fields->package != "tq-call") {
        error = deb + ": package \"" + fields->package + "\"; the update endpoint offers tq-call only";
        return false;
    }
    placed.version = fields->version;
    placed.package = "tq-call_" + fields->version + "_" + fields->architecture + ".deb";
    placed.signature = placed.package + ".sig";
    // The finished name is parsed by the server's own function and must give the same version
    // back, so an unsuitable version is refused before anything is written.
    if (server::packageVersion(placed.package) != fields->version) {
        error = deb + ": version \"" + fields->version + "\" (architecture \"" + fields->architecture +
                "\"): the server offers only versions of dot-separated numbers (1 to 9 digits each)";
        return false;
    }
    const std::string target = folder + "/" + placed.package, targetSig = folder + "/" + placed.signature;
    struct stat st{};
    // lstat also finds a symlink whose target is gone, and either name being taken is enough to
    // refuse.
    if (::lstat(target.c_str(), &st) == 0 || ::lstat(targetSig.c_str(), &st) == 0) {
        errno = 0;
        error = target + ": already released; a release is never replaced (give the package a new version)";
        return false;
    }

    std::string temp, tempSig;
    errno = 0;
    const int out = makeTemporary(folder, temp);
    if (out < 0) {
        error = failure(folder, "cannot write in the releases folder");
        return false;
    }
    unsigned char signature[crypto_sign_BYTES];
    bool ok = signedCopy(key, deb, temp, out, signature, error);
    // close() comes first so that the descriptor is released even after a failure; an error it
    // reports fails the release as well.
    ok = ::close(out) == 0 && ok;
    int sigOut = -1;
    if (ok) {
        sigOut = makeTemporary(folder, tempSig);
        ok = sigOut >= 0 && writeAll(sigOut, signature, sizeof signature) && ::fsync(sigOut) == 0;
        if (sigOut >= 0) ok = ::close(sigOut) == 0 && ok;
        if (!ok) error = failure(folder, "cannot write the signature");
    }
    // Readable by the server, whatever the umask made of the temporaries.
    if (ok && (::chmod(temp.c_str(), 0644) != 0 || ::chmod(tempSig.c_str(), 0644) != 0)) {
        error = failure(folder, "cannot make the release readable");
        ok = false;
    }
    // link() never replaces: a release that appeared meanwhile stays as it was.
    if (ok && ::link(temp.c_str(), target.c_str()) != 0) {
        error = failure(target, "cannot place the package");
        ok = false;
    }
    // If the signature cannot be placed, the package is taken away again; left there, it would
    // make the next attempt stop at the check for an existing release.
    if (ok && ::link(tempSig.c_str(), targetSig.c_str()) != 0) {
        error = failure(targetSig, "cannot place the signature");
        ::unlink(target.c_str());
        ok = false;
    }
    ::unlink(temp.c_str());
    // The name is empty when no signature temporary was created. After a successful link, removing
    // the temporary name leaves the file under its final one.
    if (!tempSig.empty()) ::unlink(tempSig.c_str());
    if (ok) {
        // Syncing the folder makes the new names themselves durable, as the earlier fsync calls
        // covered only the contents.
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return ok;
}

}  // namespace tq::release
