// tq-release as the maker runs it: a key that only its owner reads and that
// no output shows, a signed package placed where tq-studio-server offers it
// (checked with the streaming verification TQ Call does), and the packages
// and keys it refuses without leaving anything in the releases folder.
#include <glib.h>
#include <gtest/gtest.h>

#include "tests/support/files.h"
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "server/releases.h"

namespace {

namespace fs = std::filesystem;

// The status stays -1 when the tool could not be started or was ended by a signal, so it never
// passes for one of the tool's own exit codes.
struct ToolRun {
    int status = -1;
    std::string out, err;
};

// tq-release with `args`, under a umask that would make files readable by all.
ToolRun release(const std::vector<std::string>& args) {
    // The array only points into `args`, which outlives the call, and ends with the null that
    // g_spawn_sync needs.
    std::vector<const char*> argv{TQ_RELEASE};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    ToolRun r;
    gchar *out = nullptr, *err = nullptr;
    gint wait = 0;
    // Runs in the child just before the tool starts, so the test's own umask does not change. With
    // umask 0 nothing is masked off: a key file with narrow permissions gets them from the tool
    // itself.
    const auto permissive = [](gpointer) { umask(0); };
    // The wait status is only read after a successful start, and the exit code only if the tool
    // ended by itself.
    if (g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_DEFAULT, permissive, nullptr, &out,
                     &err, &wait, nullptr) &&
        WIFEXITED(wait))
        r.status = WEXITSTATUS(wait);
    // Both pointers are still null when the start failed, and a std::string must not be made from
    // null.
    r.out = out != nullptr ? out : "";
    r.err = err != nullptr ? err : "";
    g_free(out);
    g_free(err);
    return r;
}

using tq::test::readFile;
using tq::test::writeFile;

// The order of a directory listing is not specified, so the names are sorted before they are
// compared with a list.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Each test works in a temporary folder of its own with an empty releases folder. `key` is only a
// path at first: the tests create the file with keygen.
class ReleaseTool : public ::testing::Test {
protected:
    void SetUp() override {
        // sodium_init() returns 1 when the library was already set up, which is fine here; only a
        // negative value is a failure.
        ASSERT_GE(sodium_init(), 0);
        gchar* d = g_dir_make_tmp("tq-release-XXXXXX", nullptr);
        dir = d;
        g_free(d);
        key = dir + "/tq-release.key";
        releases = dir + "/releases";
        fs::create_directories(releases);
    }
    void TearDown() override {
        // The error_code form does not throw, so a folder that cannot be removed does not fail the
        // test.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Builds a real package with dpkg-deb and returns its path. The file is named with hyphens, as
    // in tq-call-1.4.0.deb, so the name tq-call_1.4.0_amd64.deb in the releases folder must come
    // from the tool.
    std::string deb(const std::string& package, const std::string& version) {
        const std::string tree = dir + "/tree-" + package + "-" + version;
        writeFile(tree + "/DEBIAN/control", "Package: " + package + "\nVersion: " + version +
                                                "\nArchitecture: amd64\nMaintainer: Tarquel <studio@tarquel.example>\n"
                                                "Description: test\n");
        writeFile(tree + "/usr/share/doc/" + package + "/README", "release " + version + "\n");
        const std::string path = dir + "/" + package + "-" + version + ".deb";
        // --root-owner-group records the files as root's, so the build does not need to run as
        // root.
        const char* argv[] = {"dpkg-deb", "--root-owner-group", "--build", tree.c_str(), path.c_str(), nullptr};
        gint wait = 0;
        // An EXPECT, because ASSERT can only be used in functions that return nothing. The path is
        // returned even when the build failed.
        EXPECT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                                 static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                                 nullptr, nullptr, nullptr, nullptr, &wait, nullptr) &&
                    g_spawn_check_wait_status(wait, nullptr));
        return path;
    }

    std::string dir, key, releases;
};

TEST_F(ReleaseTool, KeygenWritesAKeyOnlyItsOwnerReadsAndNeverShowsIt) {
    const ToolRun made = release({"keygen", key});
    ASSERT_EQ(made.status, 0) << made.err;
    // Two hex digits per byte of the public key and a line end, and nothing else, so the output
    // can be used as it is.
    ASSERT_EQ(made.out.size(), 2 * crypto_sign_PUBLICKEYBYTES + 1) << made.out;
    const std::string publicHex = made.out.substr(0, made.out.size() - 1);
    EXPECT_EQ(fs::status(key).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // The key file starts with the seed in hex. Both outputs are searched for it, since a secret
    // in an error message leaks as well.
    const std::string seed = readFile(key).substr(0, 2 * crypto_sign_SEEDBYTES);
    EXPECT_EQ(made.out.find(seed), std::string::npos);
    EXPECT_EQ(made.err.find(seed), std::string::npos);
    EXPECT_NE(made.err.find("-DTQ_UPDATE_PUBLIC_KEY="), std::string::npos) << made.err;
    EXPECT_EQ(release({"public", key}).out, made.out);

    // Never over an existing key, nor through a symlink to where none is yet.
    const std::string before = readFile(key);
    const ToolRun again = release({"keygen", key});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(again.out.empty());
    EXPECT_EQ(readFile(key), before);
    // A link to a file that does not exist: a check that follows links would find nothing there,
    // and a plain write would create the target.
    fs::create_symlink(dir + "/elsewhere.key", dir + "/link.key");
    EXPECT_EQ(release({"keygen", dir + "/link.key"}).status, 1);
    EXPECT_FALSE(fs::exists(dir + "/elsewhere.key"));
    // A missing argument is a usage error with status 2, apart from the 1 of a refused key path.
    EXPECT_EQ(release({"keygen"}).status, 2);
}

TEST_F(ReleaseTool, SignPlacesWhatTheServerOffersAndTqCallVerifies) {
    const ToolRun made = release({"keygen", key});
    ASSERT_EQ(made.status, 0);
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    // Only the hex digits are passed on, without the line end after them.
    ASSERT_EQ(sodium_hex2bin(publicKey, sizeof publicKey, made.out.data(), 2 * sizeof publicKey, nullptr, nullptr,
                             nullptr),
              0);
    const std::string package = deb("tq-call", "1.4.0");
    const ToolRun signedRun = release({"sign", key, package, releases});
    ASSERT_EQ(signedRun.status, 0) << signedRun.err;
    const std::string name = "tq-call_1.4.0_amd64.deb";
    EXPECT_EQ(signedRun.out, releases + "/" + name + "\n" + releases + "/" + name + ".sig\n");
    EXPECT_EQ(namesIn(releases), (std::vector<std::string>{name, name + ".sig"}));  // no temporaries
    const std::string bytes = readFile(releases + "/" + name);
    // The package is placed unchanged; the signature is a file of its own beside it.
    EXPECT_EQ(bytes, readFile(package));

    // The streaming verification, fed in pieces as a download arrives.
    const std::string signature = readFile(releases + "/" + name + ".sig");
    ASSERT_EQ(signature.size(), crypto_sign_BYTES);
    crypto_sign_state state;
    crypto_sign_init(&state);
    // The size of the pieces does not change the result. A package of 2500 bytes would go in as
    // 1000, 1000 and 500, the min keeping the last piece inside the buffer.
    for (std::size_t at = 0; at < bytes.size(); at += 1000)
        crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()) + at,
                           std::min<std::size_t>(1000, bytes.size() - at));
    EXPECT_EQ(crypto_sign_final_verify(&state, reinterpret_cast<unsigned char*>(const_cast<char*>(signature.data())),
                                       publicKey),
              0);

    // The server's own lookup reads the folder that sign has just filled, so the file names of
    // both sides have to agree.
    const auto offered = tq::server::newestRelease(releases);
    ASSERT_TRUE(offered.has_value());
    EXPECT_EQ(offered->version, "1.4.0");
    EXPECT_EQ(offered->file, name);
}

TEST_F(ReleaseTool, RefusalsPlaceNothing) {
    ASSERT_EQ(release({"keygen", key}).status, 0);
    const std::string good = deb("tq-call", "1.4.0");
    writeFile(dir + "/not-a-package.deb", "just text");
    const struct {
        const char* what;
        // A function, so that the preparation runs inside the loop, after the releases folder was
        // emptied. Made earlier, the first release of "released before" would be gone again.
        std::function<std::string()> package;  // prepares and names the package
        const char* says;
        std::vector<std::string> left;  // what the folder holds afterwards
    } cases[] = {
        {"another product", [&] { return deb("tq-plugins", "1.4.0"); }, "offers tq-call only", {}},
        {"Debian revision", [&] { return deb("tq-call", "1.4.0-1"); }, "dot-separated numbers", {}},
        {"not a package", [&] { return dir + "/not-a-package.deb"; }, "not a Debian package", {}},
        {"released before",
         [&] {
             // This first signing succeeds. The one in the loop repeats it and must be refused,
             // leaving the first pair of files in place.
             EXPECT_EQ(release({"sign", key, good, releases}).status, 0);
             return good;
         },
         "already released",
         {"tq-call_1.4.0_amd64.deb", "tq-call_1.4.0_amd64.deb.sig"}},
        {"key others may read",
         [&] {
             // The key stays readable by the group afterwards, so this row has to be last: a later
             // row would be refused for the key and not for its own reason.
             fs::permissions(key, fs::perms::group_read, fs::perm_options::add);
             return good;
         },
         "may be read by others",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(releases);
        fs::create_directories(releases);
        const std::string package = c.package();
        const ToolRun r = release({"sign", key, package, releases});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // The whole listing is compared, so a temporary file or a package without its signature
        // fails the row too.
        EXPECT_EQ(namesIn(releases), c.left);
    }
}

}  // namespace
