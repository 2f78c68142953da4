// The update check end to end against a loopback HTTPS server with a
// certificate made here (trusted only through the client's test constructor),
// beside a plain http server with the same files: real Debian packages signed
// here with the streaming Ed25519 signature, every way a download must be
// refused without opening anything, and the download's limits at their edges
// (redirect count, package size, a symlink in the way).
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>

#include <filesystem>

#include "app/linux/https_get.h"
#include "app/linux/soup_updates.h"
#include "app/update_check.h"
#include "core_support.h"

using namespace tq;

namespace {

// True only when the program could be started and exited with status 0. The && matters: `status`
// is looked at only after a successful spawn, so a missing tool gives false just like a failing
// one.
bool runQuiet(const std::vector<std::string>& args) {
    // Borrows the strings' own buffers, so `args` has to stay unchanged until the synchronous
    // spawn returns. The closing null marks the end of the list for the spawn call.
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    gint status = -1;
    return g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr,
                        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                 G_SPAWN_STDERR_TO_DEV_NULL),
                        nullptr, nullptr, nullptr, nullptr, &status, nullptr) &&
           g_spawn_check_wait_status(status, nullptr);
}

// Uses libsodium's multi-part calls, which sign a hash of the message (Ed25519ph). A signature
// from the one-shot crypto_sign_detached would not verify in its place, so signer and verifier
// must both use the streaming form.
std::string sign(const std::string& bytes, const unsigned char* secret) {
    crypto_sign_state state;
    crypto_sign_init(&state);
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_final_create(&state, reinterpret_cast<unsigned char*>(signature.data()), nullptr, secret);
    return signature;
}

// The real service, with opening recorded and every reply counted so that the
// test can wait for the last one.
class CountingUpdates final : public app::Updates {
public:
    explicit CountingUpdates(app::Updates& u) : real(u) {}
    void fetchLatest(std::function<void(std::optional<std::string>)> done) override {
        // Counted before the call is passed on, so a reply that comes back at once still finds its
        // own count to take away.
        ++pending;
        real.fetchLatest([this, done](std::optional<std::string> body) {
            // `done` runs before the count drops because it may start the download from inside the
            // reply. The count then goes 1, 2, 1, 0 instead of touching 0 between the two
            // requests, which would let settle() return too early.
            done(body);
            --pending;
        });
    }
    void download(const std::string& address, const std::string& version,
                  std::function<void(std::string)> done) override {
        ++pending;
        real.download(address, version, [this, done](std::string path) {
            done(path);
            --pending;
        });
    }
    // Nothing is really opened; the path is kept so that a test can compare it.
    void openPackage(const std::string& path) override { opened.push_back(path); }
    // Blocks in the default main context until each counted request has been answered. The reply
    // lambdas hold `this`, so this has to finish before the object goes away.
    void settle() {
        while (pending > 0) g_main_context_iteration(nullptr, TRUE);
    }

    app::Updates& real;
    int pending = 0;
    std::vector<std::string> opened;
};

class UpdateClient : public ::testing::Test {
protected:
    // The order matters: the server is started with the paths of a folder and certificate that
    // must exist by then, and its ports are known only once it has printed them. A failed ASSERT
    // here keeps the test body from running, but TearDown still runs.
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey, secretKey);
        std::filesystem::create_directories(dir / "www");
        // The tests connect by IP address, so the certificate needs that address as a subject
        // alternative name. -nodes leaves the key without a passphrase, so nothing has to prompt
        // for one.
        ASSERT_TRUE(runQuiet({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                              "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", dir / "key.pem",
                              "-out", dir / "cert.pem"}));
        const std::string script = std::string(TQ_TEST_SOURCE_DIR) + "/update_server.py";
        const std::string root = dir / "www", cert = dir / "cert.pem", key = dir / "key.pem";
        const gchar* argv[] = {"python3", script.c_str(), root.c_str(), cert.c_str(), key.c_str(), nullptr};
        gint out = -1;
        ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                                             nullptr, nullptr, &server, nullptr, &out, nullptr, nullptr));
        char line[32] = {};
        FILE* f = fdopen(out, "r");
        // Waits for the server's first output line, which carries two port numbers, TLS first and
        // plain http second. No address can be built before this.
        ASSERT_NE(fgets(line, sizeof line, f), nullptr);
        fclose(f);
        unsigned tls = 0, plain = 0;
        ASSERT_EQ(sscanf(line, "%u %u", &tls, &plain), 2) << line;
        host = "127.0.0.1:" + std::to_string(tls);
        plainHost = "127.0.0.1:" + std::to_string(plain);
        trust = g_tls_file_database_new(cert.c_str(), nullptr);
        ASSERT_NE(trust, nullptr);
        // Two hex digits for each key byte plus the closing NUL: 65 characters for a 32-byte key.
        char hex[2 * crypto_sign_PUBLICKEYBYTES + 1];
        keyHex = sodium_bin2hex(hex, sizeof hex, publicKey, sizeof publicKey);
    }
    void TearDown() override {
        // SetUp can fail before the server is spawned, leaving `server` at 0, and kill(0, ...)
        // would signal the test's own process group.
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        g_clear_object(&trust);
    }

    // A package whose control field says `version`, with its signature beside it.
    void package(const std::string& name, const std::string& version) {
        const std::string tree = dir / ("pkg-" + name);
        std::filesystem::create_directories(tree + "/DEBIAN");
        // The version inside the package is independent of the file name and of what latest.json
        // offers. That is how a correctly signed 0.9 can be offered as 0.11.
        test::writeFile(tree + "/DEBIAN/control", "Package: tq-call\nVersion: " + version +
                                                      "\nArchitecture: all\nMaintainer: Tarquel <a@b.example>\n"
                                                      "Description: TQ Call\n");
        const std::string deb = dir / ("www/" + name);
        // Inside this helper a failed ASSERT returns from the helper alone; the calling test
        // carries on. --root-owner-group records root as the files' owner without needing root
        // rights.
        ASSERT_TRUE(runQuiet({"dpkg-deb", "--root-owner-group", "-Zgzip", "--build", tree, deb}));
        test::writeFile(deb + ".sig", sign(test::readFile(deb), secretKey));
    }
    void answer(const std::string& version, const std::string& url) {
        // The values go in without JSON escaping, so they must hold no quotes or backslashes. Each
        // call replaces the previous answer.
        test::writeFile(dir / "www/latest.json", R"({"version":")" + version + R"(","url":")" + url + R"("})");
    }
    std::string at(const std::string& path) const { return "https://" + host + "/" + path; }

    // One requested check, answered "Download and install"; the alerts' messages.
    std::vector<std::string> check(app::Updates& service) {
        CountingUpdates counting(service);
        test::RecordingUi ui;
        app::Settings settings{dir / "settings.ini"};
        app::Log log;
        log.open(dir / "tq.log");
        app::UpdateCheck check({ui, settings, log, &counting, [] { return false; }, [this] { ++quits; }});
        check.check(true);
        // Has to come before the results are read and before the locals above are destroyed, since
        // replies still on their way refer to them.
        counting.settle();
        // Replaced by each check, whereas `quits` keeps adding up over all checks of one test.
        opened = counting.opened;
        std::vector<std::string> messages;
        for (const auto& a : ui.alerts) messages.push_back(a.message);
        return messages;
    }

    test::TempDir dir;
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    std::string keyHex;
    GPid server = 0;
    std::string host;
    std::string plainHost;  // the same files over plain http
    // Owned by the fixture and released in TearDown. Passing null instead makes the client turn
    // down the test certificate.
    GTlsDatabase* trust = nullptr;
    std::vector<std::string> opened;
    int quits = 0;
};

// The text contains the version, so a test expecting this alert has to offer 0.11.
const char* kOffer = "A new version of TQ Call is available (0.11)";
const char* kFailed = "Couldn't download the update";
const char* kCannotCheck = "Couldn't check for updates";

}  // namespace

TEST_F(UpdateClient, SignedPackageOfTheOfferedVersionIsOpened) {
    package("tq.deb", "0.11");
    answer("0.11", at("go/https/tq.deb"));  // an https redirect is followed
    const std::string downloads = dir / "Downloads";
    app::SoupUpdates updates(downloads, host, keyHex, trust);
    // A successful download adds no alert of its own, so the offer stands alone in the list.
    EXPECT_EQ(check(updates), std::vector<std::string>{kOffer});
    const std::string placed = downloads + "/TQ Call 0.11.deb";
    EXPECT_EQ(opened, std::vector<std::string>{placed});
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(test::readFile(placed), test::readFile(dir / "www/tq.deb"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloads), {}), 1);  // no temporary left
    // The log names the address as it was offered, not the one the redirect led to.
    EXPECT_NE(test::readFile(dir / "tq.log").find(" update: downloading " + at("go/https/tq.deb") + "\n"),
              std::string::npos);

    // Together the two checks bracket the running version: 0.11 counts as newer, 0.10 does not.
    answer("0.10", at("tq.deb"));
    EXPECT_EQ(check(updates), std::vector<std::string>{"You're up to date"});
}

TEST_F(UpdateClient, RefusalsOpenNothing) {
    package("tq.deb", "0.11");
    package("old.deb", "0.9");
    package("other.deb", "0.12");
    test::writeFile(dir / "www/bad.deb", test::readFile(dir / "www/tq.deb"));
    // The signature is genuine and made with the right key, but over other.deb's bytes. This shows
    // that the signature is checked against the downloaded content.
    test::writeFile(dir / "www/bad.deb.sig", test::readFile(dir / "www/other.deb.sig"));
    test::writeFile(dir / "www/nosig.deb", test::readFile(dir / "www/tq.deb"));
    // 70 * 1024 is 71680 bytes, above the 65536 allowed for an answer.
    test::writeFile(dir / "www/big.json", std::string(70 * 1024, ' '));
    const struct {
        const char* what;
        std::string version, url;
        std::vector<std::string> alerts;
        bool trusted = true;
        bool key = true;
    } cases[] = {
        // First: TLS sessions resumed in this process would not show the certificate again.
        {"untrusted certificate", "0.11", at("tq.deb"), {kCannotCheck}, false},
        {"404 package", "0.11", at("missing.deb"), {kOffer, kFailed}},
        {"bad signature", "0.11", at("bad.deb"), {kOffer, kFailed}},
        {"missing signature", "0.11", at("nosig.deb"), {kOffer, kFailed}},
        {"older signed package", "0.11", at("old.deb"), {kOffer, kFailed}},
        // A real http server has the package: only the client's rule keeps it out.
        {"redirect to http", "0.11", at("go/http/tq.deb"), {kOffer, kFailed}},
        {"plain http address", "0.11", "http://" + plainHost + "/tq.deb", {kOffer}},
        {"slash in version", "0.11/..", at("tq.deb"), {kCannotCheck}},
        {"no public key", "0.11", at("tq.deb"), {kOffer, kFailed}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        answer(c.version, c.url);
        const std::string downloads = dir / ("dl-" + std::string(c.what));
        app::SoupUpdates updates(downloads, host, c.key ? keyHex : "", c.trusted ? trust : nullptr);
        // The list shows how far each case got: kCannotCheck alone means the answer was rejected,
        // kOffer with kFailed means the download was. The plain http case ends with kOffer alone,
        // the same list as a success, so the two checks below are what tell them apart.
        EXPECT_EQ(check(updates), c.alerts);
        EXPECT_TRUE(opened.empty());
        // Passes when the folder was never created or holds nothing. The exists() test comes first
        // because is_empty() throws on a missing path.
        EXPECT_FALSE(std::filesystem::exists(downloads) && !std::filesystem::is_empty(downloads));
    }
    // The counter is not reset between checks, so this one line covers every case of the loop.
    EXPECT_EQ(quits, 0);

    // An answer over 64 KiB is no answer; so is one from a service with no host.
    std::filesystem::rename(dir / "www/big.json", dir / "www/latest.json");
    app::SoupUpdates updates(dir / "dl", host, keyHex, trust);
    EXPECT_EQ(check(updates), std::vector<std::string>{kCannotCheck});
    app::SoupUpdates noHost(dir / "dl", "", keyHex, trust);
    EXPECT_EQ(check(noHost), std::vector<std::string>{kCannotCheck});
}

// Limits at their edges. A symlink already holding the final name is replaced
// by the package (rename works on the directory entry) and its target stays
// as it was: the name is TQ Call's to fill, and nothing is written through it.
TEST_F(UpdateClient, DownloadLimits) {
    package("tq.deb", "0.11");
    const std::string bytes = test::readFile(dir / "www/tq.deb");
    const std::string outside = dir / "outside.txt";
    test::writeFile(outside, "not TQ Call's");
    // Each "go/https/" prefix stands for one more redirect: n = 2 gives
    // "go/https/go/https/tq.deb".
    const auto redirects = [](int n) {
        std::string path;
        for (int i = 0; i < n; ++i) path += "go/https/";
        return path + "tq.deb";
    };
    // Not truly without a limit: this is the client's own maximum, used where the case is about
    // something other than size.
    const std::size_t unlimited = app::SoupUpdates::kMaxPackageBytes;
    const struct {
        const char* what;
        std::string path;
        std::size_t limit;
        bool linked, placed;
    } cases[] = {
        {"5 redirects", redirects(app::HttpsGet::kMaxRedirects), unlimited, false, true},
        {"6 redirects", redirects(app::HttpsGet::kMaxRedirects + 1), unlimited, false, false},
        {"size at the limit", "tq.deb", bytes.size(), false, true},
        {"one byte over the limit", "tq.deb", bytes.size() - 1, false, false},
        {"symlink at the final name", "tq.deb", unlimited, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        answer("0.11", at(c.path));
        const std::string downloads = dir / ("dl-" + std::string(c.what));
        const std::string placed = downloads + "/TQ Call 0.11.deb";
        // Created up front so that the symlink has somewhere to go and so that counting the
        // entries below works even when nothing was placed; directory_iterator throws on a missing
        // folder.
        std::filesystem::create_directories(downloads);
        if (c.linked) std::filesystem::create_symlink(outside, placed);
        app::SoupUpdates updates(downloads, host, keyHex, trust, c.limit);
        const std::vector<std::string> alerts = c.placed ? std::vector<std::string>{kOffer}
                                                         : std::vector<std::string>{kOffer, kFailed};
        EXPECT_EQ(check(updates), alerts);
        EXPECT_EQ(opened, c.placed ? std::vector<std::string>{placed} : std::vector<std::string>());
        // One entry means the package and no temporary file beside it; zero means a refused
        // download left no partial file behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloads), {}), c.placed ? 1 : 0);
        if (c.placed) {
            // Needed besides the content check, because reading through a link that was still
            // there would follow it to its target.
            EXPECT_FALSE(std::filesystem::is_symlink(placed));
            EXPECT_EQ(test::readFile(placed), bytes);
        }
    }
    EXPECT_EQ(test::readFile(outside), "not TQ Call's");
}
