// TQ Call's cost of showing its guests' cameras: four test guests, in a
// process of their own (their encoders are not TQ Call's), each sending a
// camera of one colour at 640x480 and 30 frames a second (--size 1280x720 for
// larger) into the window's call engine, while the call screen shows all four
// tiles (and with --program also the switcher picture, full screen). Over
// --seconds (20) after 5 s of warm-up it reports TQ Call's CPU (all of its
// threads: decoding, conversion, painting), its resident memory, the X
// server's CPU (Xvfb composites and scales the pictures in software here; a
// desktop's X server or compositor does it on the GPU) and each tile's
// painted rate. Runs under its own Xvfb display. --screenshot FILE keeps a
// PNG of the main window with the four guests (before --program covers it);
// --pattern NAME gives every camera videotestsrc's pattern NAME instead of a colour.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "../../tests/app/guests_call.h"
#include "../../tests/app/recordings_support.h"
#include "../../tests/app/shell_support.h"
#include "app/gtk/window_app.h"
#include "test_guest.h"

using namespace tq;
using Json = nlohmann::json;

namespace {

const uint32_t kColours[5] = {0, 0x20c040, 0x2040d0, 0xd02020, 0xd0c020};

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// User and system time of process `pid` in seconds (0 when unreadable).
double cpuOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = all.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(all.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stoull(f);
        if (i == 15) stime = std::stoull(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The Xvfb serving this display, or 0.
int xServer() {
    const char* display = std::getenv("DISPLAY");
    if (!display) return 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline");
        std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string first = cmd.substr(0, cmd.find('\0'));
        if (first.size() >= 4 && first.compare(first.size() - 4, 4, "Xvfb") == 0 &&
            cmd.find(std::string(display) + '\0') != std::string::npos)
            return std::stoi(name);
    }
    return 0;
}

long rssKiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

void runFor(double seconds) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(static_cast<guint>(seconds * 1000), [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
    }, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
}

// One JSON text a line on `fd`.
void writeLine(int fd, const Json& m) {
    const std::string line = m.dump() + "\n";
    for (size_t done = 0; done < line.size();) {
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Calls `each` with every line that arrives on `fd`, on the main loop.
void readLines(int fd, std::function<void(const Json&)> each) {
    GIOChannel* channel = g_io_channel_unix_new(fd);
    auto* fn = new std::function<void(const Json&)>(std::move(each));
    g_io_add_watch_full(channel, G_PRIORITY_DEFAULT, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), [](GIOChannel* c, GIOCondition, gpointer p) -> gboolean {
        gchar* line = nullptr;
        const GIOStatus status = g_io_channel_read_line(c, &line, nullptr, nullptr, nullptr);
        if (line) {
            const Json m = Json::parse(line, nullptr, false);
            g_free(line);
            if (m.is_object()) (*static_cast<std::function<void(const Json&)>*>(p))(m);
        }
        return status == G_IO_STATUS_NORMAL || status == G_IO_STATUS_AGAIN;
    }, fn, [](gpointer p) { delete static_cast<std::function<void(const Json&)>*>(p); });
    g_io_channel_unref(channel);
}

// The guests' process: four test guests; the studio's offers and candidates
// come on standard input, their answers and candidates go to standard output.
// `pattern` empty: each guest one colour; else videotestsrc's pattern of that name.
int guestsProcess(int width, int height, const std::string& pattern) {
    gst_init(nullptr, nullptr);
    std::map<int, std::unique_ptr<engine::test::TestGuest>> guests;
    for (int g = 1; g <= 4; ++g)
        guests[g] = std::make_unique<engine::test::TestGuest>(
            engine::test::toneSource(220.0 * g),
            [g](const std::string& sdp) { writeLine(1, {{"t", "answer"}, {"from", g}, {"sdp", sdp}}); },
            [g](const std::string& c, int mline) {
                writeLine(1, {{"t", "ice"}, {"from", g}, {"candidate", c}, {"mline", mline}});
            },
            pattern.empty() ? engine::test::colourSource(kColours[g], width, height, 30)
                            : "videotestsrc is-live=true pattern=" + pattern + " ! video/x-raw,width=" +
                                  std::to_string(width) + ",height=" + std::to_string(height) + ",framerate=30/1");
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    readLines(0, [&](const Json& m) {
        const auto guest = guests.find(m.value("to", 0));
        if (guest == guests.end()) return;
        if (m["t"] == "offer") guest->second->takeOffer(m["sdp"]);
        if (m["t"] == "ice") guest->second->addCandidate(m["candidate"], m["mline"]);
    });
    g_io_add_watch(g_io_channel_unix_new(0), G_IO_HUP, [](GIOChannel*, GIOCondition, gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
    }, loop);
    g_main_loop_run(loop);
    guests.clear();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int width = 640, height = 480;
    double seconds = 20;
    bool program = false;
    std::string screenshot, pattern;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) std::sscanf(argv[++i], "%dx%d", &width, &height);
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--program") == 0) program = true;
        else if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) screenshot = argv[++i];
        else if (std::strcmp(argv[i], "--pattern") == 0 && i + 1 < argc) pattern = argv[++i];
        else if (std::strcmp(argv[i], "--guests-process") == 0) return guestsProcess(width, height, pattern);
    }
    test::runUnderOwnDisplay(argc, argv);
    if (!gtk_init_check(&argc, &argv)) return 1;

    // The guests' process: this program again.
    std::vector<std::string> args = {argv[0], "--size", std::to_string(width) + "x" + std::to_string(height)};
    if (!pattern.empty()) args.insert(args.end(), {"--pattern", pattern});
    args.emplace_back("--guests-process");
    std::vector<char*> list;
    for (auto& a : args) list.push_back(a.data());
    list.push_back(nullptr);
    GPid guestsPid = 0;
    int toGuests = -1, fromGuests = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, list.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &guestsPid,
                                  &toGuests, &fromGuests, nullptr, &error)) {
        std::fprintf(stderr, "guests: %s\n", error->message);
        return 1;
    }

    test::TempDir dir;
    app::Places places{dir / "config/settings.ini", dir / "data/sessions.json", dir / "state/TQ Call.log",
                       dir / "root", dir / "dl"};
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(TQ_STUDIO_PAGE)) {
        const std::string name = entry.path().filename();
        files[name == "index.html" ? "/call/studio" : "/" + name] = test::readFile(entry.path());
    }
    test::FixtureServer server(files);
    app::Settings(places.settingsFile).setText("studioURL", server.address("/call/studio"));
    test::GuestsCall* call = nullptr;
    auto shell = std::make_unique<app::gtk::WindowApp>(
        nullptr, places, [] {}, app::AudioBridge::ringNames(), [&](const app::CallSetup& setup) {
            auto made = std::make_unique<test::GuestsCall>(setup, [&](int, const Json& m) { writeLine(toGuests, m); });
            call = made.get();
            return made;
        });
    readLines(fromGuests, [&](const Json& m) {
        if (call) call->fromGuest(m);
    });
    shell->start();
    WebKitWebView* page = shell->page.view();
    const auto says = [&](const std::string& script, const std::string& value) {
        return test::waitUntil([&] { return test::evaluateForText(page, script) == value; }, 60);
    };
    if (!says("document.body.dataset.screen", "home")) return 1;
    test::evaluateForText(page, "tq.post({t: 'saveSessions', sessions: [{id: 's1', room: 'roomroomroom', key: "
                                "'keykeykeykey', title: 'Bench'}]}); tq.post({t: 'open', id: 's1'}); 'ok'");
    if (!says("document.body.dataset.screen", "call") || !call) return 1;
    for (int g = 1; g <= 4; ++g) call->presence(g, "joined");
    if (!test::waitUntil(
            [&] {
                for (int g = 1; g <= 4; ++g)
                    if (shell->video.painted("call", g) == 0) return false;
                return true;
            },
            120)) {
        std::fprintf(stderr, "the four tiles never showed\n");
        return 1;
    }
    if (!screenshot.empty()) {
        runFor(1);
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(shell->window.window()));
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                     gdk_window_get_height(window));
        if (!shot || !gdk_pixbuf_save(shot, screenshot.c_str(), "png", nullptr, nullptr))
            std::fprintf(stderr, "no screenshot in %s\n", screenshot.c_str());
        if (shot) g_object_unref(shot);
    }
    if (program) {
        shell->settings.setText("hdmiScreen", shell->displays.screens().at(0).name);
        shell->app->applyProgram();
        test::waitUntil([&] { return shell->video.painted("hdmi", 4) > 0; }, 60);
    }
    runFor(5);

    const int x = xServer();
    uint64_t painted[5], shown[5];
    for (int g = 1; g <= 4; ++g) painted[g] = shell->video.painted("call", g), shown[g] = shell->video.painted("hdmi", g);
    const double cpu0 = cpuSeconds(), x0 = x ? cpuOf(x) : 0, t0 = g_get_monotonic_time() / 1e6;
    runFor(seconds);
    const double wall = g_get_monotonic_time() / 1e6 - t0, cpu = cpuSeconds() - cpu0, xcpu = x ? cpuOf(x) - x0 : 0;
    std::printf("four guests at %dx%d, 30 fps; %.1f s%s\n", width, height, wall,
                program ? ", with the switcher picture full screen (1600x1000)" : "");
    std::printf("TQ Call: CPU %.1f %% of one core, resident memory %.1f MiB\n", 100 * cpu / wall, rssKiB() / 1024.0);
    if (x) std::printf("Xvfb:    CPU %.1f %% of one core\n", 100 * xcpu / wall);
    for (int g = 1; g <= 4; ++g) {
        std::printf("tile %d: %.1f pictures/s", g, (shell->video.painted("call", g) - painted[g]) / wall);
        if (program) std::printf(", switcher %.1f pictures/s", (shell->video.painted("hdmi", g) - shown[g]) / wall);
        std::printf("\n");
    }
    std::fflush(stdout);
    shell.reset();
    // Its standard input may be held open by the web processes TQ Call started, so no end of input is awaited.
    kill(guestsPid, SIGTERM);
    close(toGuests);
    close(fromGuests);
    int status = 0;
    waitpid(guestsPid, &status, 0);
    return 0;
}
