// The update service on Linux: HTTPS with libsoup 3 and the session's default
// TLS checks, on worker threads (one per transfer, each with its own session).
//
// A download is accepted only when
// - every address, redirects included, is https (at most 5 redirects);
// - the package answers 200 within kMaxPackageBytes, and its signature (the
//   package's address plus ".sig", 64 bytes) is the maker's streaming Ed25519
//   signature of the whole file (crypto_sign_init/update/final_verify, that is
//   Ed25519ph) under the build's public key: without a key nothing is accepted;
// - the package's own control field Version equals the offered version, so an
//   older signed package cannot come back as an update.
// It is written to a fresh temporary file in the downloads folder (created
// exclusively, so never through a symlink) and renamed to "TQ Call
// <version>.deb" only after all checks pass; otherwise it is removed. The
// rename replaces whatever has that name, a symlink included, as a directory
// entry: a link's target is never written.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/platform.h"

typedef struct _GTlsDatabase GTlsDatabase;
typedef struct _GCancellable GCancellable;

namespace tq::app {

class SoupUpdates final : public Updates {
public:
    static constexpr std::size_t kMaxAnswerBytes = 64 * 1024;
    static constexpr std::size_t kMaxPackageBytes = std::size_t(512) << 20;

    // The shipped client: the build's server host and public key; trusts only
    // the system's certificate store.
    explicit SoupUpdates(std::string downloads);
    // Tests: their own host ("127.0.0.1:port"), public key (hex), a trust
    // database holding the certificate of their own server, and a package
    // size limit small enough to serve.
    SoupUpdates(std::string downloads, std::string host, std::string publicKeyHex, GTlsDatabase* trust,
                std::size_t maxPackageBytes = kMaxPackageBytes);
    // Cancels running transfers and waits for their threads.
    ~SoupUpdates() override;
    SoupUpdates(const SoupUpdates&) = delete;
    SoupUpdates& operator=(const SoupUpdates&) = delete;

    void fetchLatest(std::function<void(std::optional<std::string> body)> done) override;
    void download(const std::string& address, const std::string& version,
                  std::function<void(std::string path)> done) override;
    void openPackage(const std::string& path) override;

private:
    void run(std::function<void()> work);

    std::string downloads;
    std::string host;
    std::vector<unsigned char> publicKey;  // empty: no key configured
    GTlsDatabase* trust;                   // null: the system's store
    std::size_t maxPackageBytes;
    GCancellable* cancel;
    std::mutex lock;
    std::vector<std::thread> workers;
};

}  // namespace tq::app
