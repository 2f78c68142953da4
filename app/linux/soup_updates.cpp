/*
 * Fetches the update answer and downloads signed packages, each on a worker thread of its own. A
 * task opens its own session, does blocking requests through HttpsGet and posts its result to the
 * main loop, where `done` runs. fetchPackage writes to a temporary file, checks the signature and
 * then the version, and only then gives the file its final name. The tasks share `cancel` and use
 * members through `this`, so the destructor cancels and joins them before it releases anything.
 */
#include "app/linux/soup_updates.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>

#include "app/linux/https_get.h"
#include "app/main_loop.h"
#include "app/update_check.h"
#include "update_settings.h"

namespace tq::app {

namespace {

constexpr const char* kDebType = "application/vnd.debian.binary-package";

// The package's own control field Version, or empty.
std::string packageVersion(const std::string& path) {
    // Started without a shell, so the spaces in the package's file name need no quoting.
    const gchar* argv[] = {"/usr/bin/dpkg-deb", "--field", path.c_str(), "Version", nullptr};
    gchar* out = nullptr;
    gint status = -1;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr,
                      &out, nullptr, &status, nullptr))
        return {};
    // Stripping removes the line break after the version, which would make the comparison in
    // fetchPackage fail. The text is copied before `out` is freed.
    std::string version = out != nullptr && g_spawn_check_wait_status(status, nullptr) ? g_strstrip(out) : "";
    g_free(out);
    return version;
}

// Downloads, verifies and places one package; the final path or empty.
std::string fetchPackage(SoupSession* session, const std::string& address, const std::string& version,
                         const std::string& downloads, const std::vector<unsigned char>& key,
                         std::size_t maxBytes, GCancellable* cancel) {
    // A key that did not decode is empty and stops here, before any request. The version is
    // checked before it becomes part of a file name.
    if (key.size() != crypto_sign_PUBLICKEYBYTES || !isUsableVersion(version) || !isHttpsAddress(address)) return {};
    if (g_mkdir_with_parents(downloads.c_str(), 0700) != 0) return {};
    const std::string finalPath = downloads + "/TQ Call " + version + ".deb";
    // g_mkstemp_full replaces the X's in place, so `temp` then holds the real name. It is in the
    // same folder as the final path, which lets the rename put the whole file in place at once.
    std::string temp = downloads + "/.TQ Call " + version + ".deb.XXXXXX";
    // Exclusive creation: an existing name, symlinks included, is never opened.
    const int fd = g_mkstemp_full(temp.data(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return {};

    // libsodium's multi-part form takes the package piece by piece, so it need not fit in memory.
    // Its signatures are not interchangeable with those of the single-part functions, so the
    // signing side must use the same form.
    crypto_sign_state state;
    crypto_sign_init(&state);
    bool ok = false;
    {
        HttpsGet get(session, address, cancel);
        ok = get.read(maxBytes, [&](const unsigned char* data, std::size_t size) {
            crypto_sign_update(&state, data, size);
            // write may take fewer bytes than asked: of 65536 bytes with 40000 written, the next
            // turn writes the other 25536.
            for (std::size_t done = 0; done < size;) {
                const ssize_t n = write(fd, data + done, size - done);
                if (n <= 0) return false;
                done += static_cast<std::size_t>(n);
            }
            return true;
        });
    }
    // close comes first in the condition so that it runs after a failed download too; an error it
    // reports also counts as failure.
    ok = close(fd) == 0 && ok;
    if (ok) {
        std::string signature;
        HttpsGet get(session, address + ".sig", cancel);
        // The limit refuses a longer signature, and the size check below a shorter one.
        ok = get.read(crypto_sign_BYTES, [&](const unsigned char* data, std::size_t size) {
            signature.append(reinterpret_cast<const char*>(data), size);
            return true;
        });
        ok = ok && signature.size() == crypto_sign_BYTES &&
             crypto_sign_final_verify(&state, reinterpret_cast<unsigned char*>(signature.data()), key.data()) == 0;
    }
    // The order matters: dpkg-deb reads the file only after the signature has passed, a signed
    // package of another version is refused, and the rename comes last, so the final name never
    // shows an unchecked file.
    ok = ok && packageVersion(temp) == version && g_rename(temp.c_str(), finalPath.c_str()) == 0;
    if (!ok) g_unlink(temp.c_str());
    return ok ? finalPath : std::string();
}

// Gives an empty key unless the text decodes to exactly the key's length; fetchPackage takes that
// as a refusal.
std::vector<unsigned char> keyFromHex(const std::string& hex) {
    std::vector<unsigned char> key(crypto_sign_PUBLICKEYBYTES);
    std::size_t length = 0;
    if (sodium_hex2bin(key.data(), key.size(), hex.c_str(), hex.size(), nullptr, &length, nullptr) != 0 ||
        length != key.size())
        key.clear();
    return key;
}

}  // namespace

SoupUpdates::SoupUpdates(std::string downloadsFolder)
    : SoupUpdates(std::move(downloadsFolder), TQ_SERVER_HOST, TQ_UPDATE_PUBLIC_KEY, nullptr) {}

// sodium_init returns 1 when it has already run, hence the test for >= 0; if it fails, the key
// stays empty and downloads give no path. `trust` gets a reference of its own, so the caller may
// drop theirs.
SoupUpdates::SoupUpdates(std::string downloadsFolder, std::string serverHost, std::string publicKeyHex,
                         GTlsDatabase* trustDatabase, std::size_t maxPackage)
    : downloads(std::move(downloadsFolder)),
      host(std::move(serverHost)),
      publicKey(sodium_init() >= 0 ? keyFromHex(publicKeyHex) : std::vector<unsigned char>()),
      trust(trustDatabase != nullptr ? static_cast<GTlsDatabase*>(g_object_ref(trustDatabase)) : nullptr),
      maxPackageBytes(maxPackage),
      cancel(g_cancellable_new()) {}

SoupUpdates::~SoupUpdates() {
    // Cancelling first ends blocked requests early, so that the joins do not wait for a whole
    // download.
    g_cancellable_cancel(cancel);
    std::vector<std::thread> running;
    {
        std::lock_guard<std::mutex> guard(lock);
        // The threads are moved out under the lock and joined without it.
        running.swap(workers);
    }
    for (std::thread& t : running) t.join();
    g_clear_object(&trust);
    g_object_unref(cancel);
}

// A finished thread stays in `workers` until the destructor joins it; destroying a joinable
// std::thread would end the process.
void SoupUpdates::run(std::function<void()> work) {
    std::lock_guard<std::mutex> guard(lock);
    workers.emplace_back(std::move(work));
}

void SoupUpdates::fetchLatest(std::function<void(std::optional<std::string> body)> done) {
    if (host.empty()) {
        // Posted like a real answer, so the caller gets `done` the same way in both cases.
        MainLoop::post([done] { done(std::nullopt); });
        return;
    }
    const std::string address = "https://" + host + "/wp-json/tql/v1/latest?product=call";
    run([this, address, done] {
        SoupSession* session = newHttpsSession(trust);
        std::optional<std::string> body;
        {
            HttpsGet get(session, address, cancel);
            std::string text;
            if (get.read(kMaxAnswerBytes, [&](const unsigned char* data, std::size_t size) {
                    text.append(reinterpret_cast<const char*>(data), size);
                    return true;
                }))
                body = std::move(text);
        }
        // The inner block has ended, so the request's stream and message are released before the
        // session.
        g_object_unref(session);
        // Captures only `done` and the result, not `this`, so the posted call does not need this
        // object to be alive.
        MainLoop::post([done, body] { done(body); });
    });
}

void SoupUpdates::download(const std::string& address, const std::string& version,
                           std::function<void(std::string path)> done) {
    // The strings are captured by copy, since the caller's references may be gone while the thread
    // still runs.
    run([this, address, version, done] {
        SoupSession* session = newHttpsSession(trust);
        const std::string path = fetchPackage(session, address, version, downloads, publicKey, maxPackageBytes, cancel);
        g_object_unref(session);
        MainLoop::post([done, path] { done(path); });
    });
}

void SoupUpdates::openPackage(const std::string& path) {
    GAppInfo* app = g_app_info_get_default_for_type(kDebType, FALSE);
    // With no default application for packages nothing is opened and nothing is reported.
    if (app == nullptr) return;
    GFile* file = g_file_new_for_path(path.c_str());
    // A one-element list on the stack; the launch only borrows it, and `file` is released
    // afterwards.
    GList files = {file, nullptr, nullptr};
    g_app_info_launch(app, &files, nullptr, nullptr);
    g_object_unref(file);
    g_object_unref(app);
}

}  // namespace tq::app
