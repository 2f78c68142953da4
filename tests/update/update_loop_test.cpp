// TQ Call's update loop end to end on loopback. tq-call-update-test is
// tq-call built with this build's release key (made by tq-release keygen) and
// the server address 127.0.0.1:TQ_UPDATE_PORT; it checks a real
// tq-studio-server speaking HTTPS with a certificate made here, whose
// releases folder tq-release fills, and downloads through a relay that can
// cut a reply short.
//
// TQ Call trusts only the system's certificate store: each run of it gets a
// mount namespace of its own in which /etc/ssl/certs holds just this test's
// certificate, so no build of TQ Call knows about it. The downloaded package
// is opened with the desktop's default handler for Debian packages, here a
// script of the test's registered in the run's scratch XDG folders, which
// records what it was given. Each run waits for TQ Call's first, silent
// check, 8 seconds after start.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "tests/support/files.h"
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/log.h"
#include "tests/update/truncating_relay.h"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr int kServerPort = TQ_UPDATE_PORT;
constexpr int kRelayPort = TQ_UPDATE_PORT + 1;

using tq::test::readFile;
using tq::test::writeFile;

// "0.10" → "0.11": the last part plus one.
std::string nextVersion(const std::string& version) {
    const auto dot = version.rfind('.');
    const std::string head = dot == std::string::npos ? "" : version.substr(0, dot + 1);
    return head + std::to_string(std::stoul(version.substr(head.size())) + 1);
}

// Runs a program to its end; its standard output in `out`.
bool run(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    gchar* text = nullptr;
    gint status = -1;
    const bool ok = g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr,
                                 static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                                 nullptr, &text, nullptr, &status, nullptr) &&
                    g_spawn_check_wait_status(status, nullptr);
    if (out != nullptr && text != nullptr) *out = text;
    g_free(text);
    return ok;
}

// Polls until `done` or a generous guard (a broken run fails instead of hanging).
bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 3000; ++i) {
        if (done()) return true;
        g_usleep(50000);
    }
    return done();
}

struct CallRun {
    std::vector<Json> events;
    std::string log;  // what this run added to the log
    bool exited = false;

    std::vector<Json> of(const std::string& kind) const {
        std::vector<Json> out;
        for (const Json& e : events)
            if (e.value("event", "") == kind) out.push_back(e);
        return out;
    }
    std::vector<std::string> alerts() const {
        std::vector<std::string> out;
        for (const Json& e : of("alert")) out.push_back(e.value("message", ""));
        return out;
    }
    bool logged(const std::string& line) const { return log.find(" " + line + "\n") != std::string::npos; }
};

class UpdateLoop : public ::testing::Test {
protected:
    void SetUp() override {
        gchar* d = g_dir_make_tmp("tq-update-XXXXXX", nullptr);
        dir = d;
        g_free(d);
        const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
        ASSERT_TRUE(run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert}));
        // The system store TQ Call's runs see: this certificate only.
        writeFile(dir + "/certs/ca-certificates.crt", readFile(cert));
        fs::create_directories(releases());
        // Links in update answers go through the relay.
        const std::string port = std::to_string(kServerPort), base = "https://127.0.0.1:" + std::to_string(kRelayPort),
                          folder = releases();
        const char* argv[] = {TQ_STUDIO_SERVER, "--listen", "127.0.0.1", "--port", port.c_str(),
                              "--tls-certificate", cert.c_str(), "--tls-key", key.c_str(),
                              "--releases", folder.c_str(), "--base", base.c_str(), nullptr};
        server = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
        ASSERT_NE(server, nullptr);
        GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(server));
        gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
        g_object_unref(out);
        const std::string first = line != nullptr ? line : "";
        g_free(line);
        ASSERT_NE(first.find("listening on https://127.0.0.1:" + port), std::string::npos) << first;
        relay = std::make_unique<tq::test::TruncatingRelay>(kRelayPort, kServerPort);
        ASSERT_TRUE(relay->listening());
        ASSERT_TRUE(run({TQ_RELEASE, "keygen", dir + "/other.key"}));
    }

    void TearDown() override {
        relay.reset();
        if (server != nullptr) {
            g_subprocess_send_signal(server, SIGTERM);
            g_subprocess_wait(server, nullptr, nullptr);
            g_object_unref(server);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string releases() const { return dir + "/releases"; }

    // A tq-call package whose control field says `version`, with 256 KiB of
    // payload so that a cut lands inside its body.
    std::string makeDeb(const std::string& version) {
        const std::string tree = dir + "/tree-" + std::to_string(++made);
        std::string payload(256 * 1024, '\0');
        std::mt19937 random(made);
        for (char& c : payload) c = static_cast<char>(random());
        writeFile(tree + "/usr/share/tq-call/payload", payload);
        writeFile(tree + "/DEBIAN/control", "Package: tq-call\nVersion: " + version +
                                                "\nArchitecture: amd64\nMaintainer: Tarquel <studio@tarquel.example>\n"
                                                "Description: TQ Call\n");
        const std::string deb = dir + "/tq-call-" + std::to_string(made) + ".deb";
        EXPECT_TRUE(run({"dpkg-deb", "--root-owner-group", "-Znone", "--build", tree, deb}));
        return deb;
    }

    // tq-release sign; the placed package's path.
    std::string release(const std::string& key, const std::string& deb, const std::string& folder) {
        std::string out;
        EXPECT_TRUE(run({TQ_RELEASE, "sign", key, deb, folder}, &out)) << deb;
        return out.substr(0, out.find('\n'));
    }

    // A scratch home whose downloads folder is "Downloads" and whose default
    // handler for Debian packages is a script that records its arguments.
    std::string makeHome(const std::string& name) {
        const std::string home = dir + "/" + name;
        writeFile(home + "/config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
        writeFile(home + "/config/mimeapps.list",
                  "[Default Applications]\napplication/vnd.debian.binary-package=tq-test-installer.desktop\n");
        writeFile(home + "/data/applications/tq-test-installer.desktop",
                  "[Desktop Entry]\nType=Application\nName=Test installer\nExec=" + home +
                      "/installer %f\nMimeType=application/vnd.debian.binary-package;\n");
        writeFile(home + "/installer", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + home + "/opened\n");
        chmod((home + "/installer").c_str(), 0755);
        return home;
    }

    // One run of TQ Call answering alerts with `answer`, until `settled` (or
    // its own end); then its input ends and it quits.
    CallRun runCall(const std::string& home, int answer, const std::function<bool(const CallRun&)>& settled) {
        const std::string events = home + "/events.jsonl", logFile = home + "/state/TQ Call/TQ Call.log";
        fs::remove(events);
        const std::size_t logStart = readFile(logFile).size();
        const std::string answerText = std::to_string(answer), certs = dir + "/certs";
        std::vector<std::string> args = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                         "mount --bind \"$0\" /etc/ssl/certs && exec \"$@\"", certs};
        for (const std::string a : {TQ_CALL_TEST_BUILD, "--headless", "--events"}) args.push_back(a);
        for (const std::string& a : {events, std::string("--answer"), answerText}) args.push_back(a);
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);

        GSubprocessLauncher* launcher = g_subprocess_launcher_new(
            static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE));
        const char* runtime = g_getenv("XDG_RUNTIME_DIR");
        const std::vector<std::string> env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                              "XDG_DATA_HOME=" + home + "/data", "XDG_STATE_HOME=" + home + "/state",
                                              "XDG_CACHE_HOME=" + home + "/cache",
                                              "XDG_RUNTIME_DIR=" + std::string(runtime != nullptr ? runtime : "/tmp"),
                                              "LANGUAGE=en", "LANG=C.UTF-8",
                                              "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"};
        std::vector<const char*> envp;
        for (const auto& e : env) envp.push_back(e.c_str());
        envp.push_back(nullptr);
        g_subprocess_launcher_set_environ(launcher, const_cast<gchar**>(envp.data()));
        GSubprocess* call = g_subprocess_launcher_spawnv(launcher, argv.data(), nullptr);
        g_object_unref(launcher);
        CallRun result;
        if (call == nullptr) {
            ADD_FAILURE() << "tq-call did not start";
            return result;
        }
        const auto read = [&] {
            std::istringstream lines(readFile(events));
            result.events.clear();
            for (std::string line; std::getline(lines, line);) result.events.push_back(Json::parse(line, nullptr, false));
            const std::string log = readFile(logFile);
            result.log = log.size() > logStart ? log.substr(logStart) : "";
        };
        const bool done = waitFor([&] {
            result.exited = g_subprocess_get_identifier(call) == nullptr;
            read();
            return result.exited || settled(result);
        });
        EXPECT_TRUE(done) << "TQ Call never got there; events so far: " << result.events.size();
        g_output_stream_close(g_subprocess_get_stdin_pipe(call), nullptr, nullptr);
        g_subprocess_wait(call, nullptr, nullptr);
        g_object_unref(call);
        read();
        return result;
    }

    std::string dir;
    GSubprocess* server = nullptr;
    std::unique_ptr<tq::test::TruncatingRelay> relay;
    int made = 0;
    const std::string current = tq::app::kVersion;
    const std::string next = nextVersion(current);
    const std::string offer = "A new version of TQ Call is available (" + next + ")";
};

const char* kFailed = "Couldn't download the update";

bool anyAlert(const CallRun& r) { return !r.of("alert").empty(); }

TEST_F(UpdateLoop, OfferedReleaseIsDownloadedAndOpened) {
    const std::string placed = release(TQ_RELEASE_KEY, makeDeb(next), releases());
    ASSERT_EQ(placed, releases() + "/tq-call_" + next + "_amd64.deb");
    const std::string home = makeHome("home");
    const CallRun r = runCall(home, 0, [](const CallRun& r) { return !r.of("quit").empty(); });

    ASSERT_EQ(r.alerts(), std::vector<std::string>{offer});
    const Json alert = r.of("alert")[0];
    EXPECT_EQ(alert["informative"], "You have " + current +
                                        ". The installer will be downloaded and opened; TQ Call will quit to update.");
    EXPECT_EQ(alert["buttons"], (Json{"Download and install", "Not now", "Skip this version"}));
    const std::string downloaded = home + "/Downloads/TQ Call " + next + ".deb";
    ASSERT_EQ(r.of("openPackage").size(), 1u);
    EXPECT_EQ(r.of("openPackage")[0]["path"], downloaded);
    EXPECT_EQ(r.of("quit").size(), 1u);
    EXPECT_EQ(readFile(downloaded), readFile(placed));
    EXPECT_EQ(std::distance(fs::directory_iterator(home + "/Downloads"), {}), 1);  // no temporary left
    EXPECT_TRUE(r.logged("update: latest " + next)) << r.log;
    EXPECT_TRUE(r.logged("update: downloading https://127.0.0.1:" + std::to_string(kRelayPort) + "/releases/tq-call_" +
                         next + "_amd64.deb"))
        << r.log;
    // The handler runs on its own after TQ Call has gone.
    EXPECT_TRUE(waitFor([&] { return fs::exists(home + "/opened"); }));
    EXPECT_EQ(readFile(home + "/opened"), downloaded + "\n");
}

// Each refusal against the same server and relay that deliver a good release
// above: the offer, then the download alert, and nothing in Downloads or opened.
TEST_F(UpdateLoop, RefusedDownloadsLeaveNothing) {
    const std::string misnamed = dir + "/misnamed";
    fs::create_directories(misnamed);
    const struct {
        const char* what;
        std::function<void()> place;
        bool cut = false;
    } cases[] = {
        {"signed with another key", [&] { release(dir + "/other.key", makeDeb(next), releases()); }},
        {"package of another version under the offered name",
         [&] {
             const std::string later = nextVersion(next);
             const std::string signedLater = release(TQ_RELEASE_KEY, makeDeb(later), misnamed);
             const std::string name = releases() + "/tq-call_" + next + "_amd64.deb";
             fs::rename(signedLater, name);
             fs::rename(signedLater + ".sig", name + ".sig");
         }},
        {"download cut short", [&] { release(TQ_RELEASE_KEY, makeDeb(next), releases()); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(releases());
        fs::create_directories(releases());
        c.place();
        const std::string deb = releases() + "/tq-call_" + next + "_amd64.deb";
        ASSERT_TRUE(fs::exists(deb + ".sig"));
        relay->cutAfter(c.cut ? fs::file_size(deb) / 2 : 0);
        const std::string home = makeHome("home-" + std::to_string(&c - cases));
        const CallRun r = runCall(home, 0, [](const CallRun& r) { return r.alerts().size() == 2 || !r.of("quit").empty(); });
        EXPECT_EQ(r.alerts(), (std::vector<std::string>{offer, kFailed}));
        EXPECT_TRUE(r.of("openPackage").empty());
        EXPECT_TRUE(r.logged("update: downloading https://127.0.0.1:" + std::to_string(kRelayPort) +
                             "/releases/tq-call_" + next + "_amd64.deb"))
            << r.log;
        EXPECT_TRUE(!fs::exists(home + "/Downloads") || fs::is_empty(home + "/Downloads"));
        EXPECT_FALSE(fs::exists(home + "/opened"));
    }
    relay->cutAfter(0);
}

TEST_F(UpdateLoop, SkippedVersionStaysSkipped) {
    release(TQ_RELEASE_KEY, makeDeb(next), releases());
    const std::string home = makeHome("home");
    const CallRun skipped = runCall(home, 2, anyAlert);
    EXPECT_EQ(skipped.alerts(), std::vector<std::string>{offer});
    EXPECT_NE(readFile(home + "/config/TQ Call/settings.ini").find("skipVersion=" + next + "\n"), std::string::npos);

    // Next start: the same answer, checked and kept quiet.
    const CallRun again = runCall(home, 0, [&](const CallRun& r) { return r.logged("update: latest " + next); });
    EXPECT_TRUE(again.alerts().empty());
    EXPECT_FALSE(fs::exists(home + "/Downloads"));

    // A newer release is offered again; "Not now" leaves it at that.
    const std::string later = nextVersion(next);
    release(TQ_RELEASE_KEY, makeDeb(later), releases());
    const CallRun newer = runCall(home, 1, anyAlert);
    EXPECT_EQ(newer.alerts(), std::vector<std::string>{"A new version of TQ Call is available (" + later + ")"});
    EXPECT_FALSE(fs::exists(home + "/Downloads"));
}

}  // namespace
