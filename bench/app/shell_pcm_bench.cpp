// One "pcm" message of 480 frames (10 ms at 48 kHz, base64 of 3840 bytes)
// posted by a page script and handled through WebKit's script message path
// up to the ring write, against the headless path's JSON line. Goal: under
// 50 µs of the main process per message. Runs under its own Xvfb.
//
// WebKit path: a burst of messages from the page; the main process's CPU time
// (all its threads: WebKit's message transport and value copy included) over
// the burst, and the wall time, per message. Also the handler alone: the same
// message as a script value of a JavaScriptCore context, read field by field
// up to the ring write.
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "../../tests/app/shell_support.h"
#include "app/base64.h"
#include "app/gtk/script_message.h"
#include "app/gtk/window_app.h"
#include "app/message.h"

using namespace tq;

namespace {

// Divides the timed burst's CPU and wall time; the 200 warm-up messages are not in it.
constexpr int kMessages = 5000;

// The samples are encoded once at load, so a burst pays only for posting: 960 floats are 480
// frames of two channels, 3840 bytes, 5120 base64 characters. The closing log message is posted
// after the last pcm one, so its line in the log marks the burst as handled.
const char* kPage = R"(<!doctype html><title>bench</title><script>
const f = new Float32Array(960);
for (let i = 0; i < f.length; ++i) f[i] = (i % 200) / 200 - 0.5;
const b64 = btoa(String.fromCharCode(...new Uint8Array(f.buffer)));
window.burst = n => {
  for (let i = 0; i < n; ++i) window.webkit.messageHandlers.tq.postMessage({t: 'pcm', g: 2, b64: b64, sr: 48000});
  window.webkit.messageHandlers.tq.postMessage({t: 'log', msg: 'burst done'});
};
window.webkit.messageHandlers.tq.postMessage({t: 'getSessions'});
</script>)";

// User plus system time of all threads in this process; WebKit's separate web process is not
// counted. Only the difference between two readings is meaningful.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Builds the headless counterpart of the page's message, with the same fields and payload size.
// Base64 has no quotes or backslashes, so it goes into the JSON unescaped.
std::string pcmLine() {
    std::vector<float> f(960);
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<float>(i % 200) / 200.0f - 0.5f;
    std::string b64;
    app::base64::encode(f.data(), f.size() * 4, b64);
    return R"({"t":"pcm","g":2,"b64":")" + b64 + R"(","sr":48000})";
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before GTK starts, because GTK connects to the display while initialising.
    test::runUnderOwnDisplay(argc, argv);
    if (!gtk_init_check(&argc, &argv)) return 1;
    // A writable array, since mkdtemp replaces the X's in place.
    char dir[] = "/tmp/tq-shell-bench.XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    const std::string d = dir;
    app::AudioBridge::Names rings;
    // The process id keeps runs at the same time from sharing rings; process 1234 gets
    // /tqbench.1234.0 to /tqbench.1234.4.
    for (int i = 0; i < 5; ++i) rings[i] = "/tqbench." + std::to_string(getpid()) + "." + std::to_string(i);
    const app::Places places{d + "/settings.ini", d + "/sessions.json", d + "/log", d + "/root", d + "/dl"};
    test::FixtureServer server(std::map<std::string, std::string>{{"/bench", kPage}});
    // Stored before the window is built from the same places, so the bench page's address is
    // already in the settings file.
    app::Settings(places.settingsFile).setText("studioURL", server.address("/bench"));

    int status = 0;
    {
        // The enclosing block destroys the window before its rings are unlinked and its directory
        // is removed.
        app::gtk::WindowApp shell(nullptr, places, [] {}, rings);
        shell.start();
        if (!test::waitUntil([&] { return shell.app->pageReady; }, 60)) {
            std::fprintf(stderr, "the bench page did not load\n");
            // Recorded instead of returned, so the cleanup at the end still runs.
            status = 1;
        } else {
            test::evaluateForText(shell.page.view(), "burst(200); 'warm'");
            // Counts from the start of the log on every call, so n is the total of finished
            // bursts: 1 after the warm-up, 2 after the timed one. A log that can't be opened
            // counts as 0.
            auto logHasDone = [&](int n) {
                FILE* f = std::fopen(places.logFile.c_str(), "r");
                int count = 0;
                char line[8192];
                while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr)
                    count += std::string(line).find("web: burst done") != std::string::npos;
                if (f != nullptr) std::fclose(f);
                return count >= n;
            };
            test::waitUntil([&] { return logHasDone(1); }, 60);

            const double cpu0 = cpuSeconds();
            const auto wall0 = std::chrono::steady_clock::now();
            // Returns without waiting for the script, and no callback is given; the end of the
            // burst is seen through the log instead.
            webkit_web_view_evaluate_javascript(shell.page.view(), ("burst(" + std::to_string(kMessages) + ")").c_str(),
                                                -1, nullptr, nullptr, nullptr, nullptr, nullptr);
            test::waitUntil([&] { return logHasDone(2); }, 120);
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
            const double cpu = cpuSeconds() - cpu0;

            // Built outside the timed loop, which then covers parsing and handling but not
            // encoding.
            const std::string line = pcmLine();
            const int lines = 20000;
            const auto json0 = std::chrono::steady_clock::now();
            for (int i = 0; i < lines; ++i) shell.app->didReceiveScriptMessage(*app::JsonMessage::parse(line));
            const double json = std::chrono::duration<double>(std::chrono::steady_clock::now() - json0).count();

            JSCContext* js = jsc_context_new();
            // The parentheses make the last statement an object expression rather than a block, so
            // the evaluation yields the message itself.
            JSCValue* body = jsc_context_evaluate(
                js, ("const f = new Float32Array(960); for (let i = 0; i < 960; ++i) f[i] = (i % 200) / 200 - 0.5;"
                     "({t: 'pcm', g: 2, b64: btoa(String.fromCharCode(...new Uint8Array(f.buffer))), sr: 48000})"),
                -1);
            const auto value0 = std::chrono::steady_clock::now();
            // The same script value is wrapped anew each time, so field reads are timed but
            // WebKit's transport is not.
            for (int i = 0; i < lines; ++i) shell.app->didReceiveScriptMessage(app::gtk::ScriptMessage(body));
            const double value = std::chrono::duration<double>(std::chrono::steady_clock::now() - value0).count();
            g_object_unref(body);
            g_object_unref(js);

            // Seconds become microseconds per message: 0.2 s of CPU over 5000 messages prints as
            // 40.0.
            std::printf("pcm 480 frames, WebKit script message path: %.1f us main-process CPU per message, "
                        "%.1f us wall per message (%d messages)\n",
                        cpu * 1e6 / kMessages, wall * 1e6 / kMessages, kMessages);
            std::printf("pcm 480 frames, headless JSON line path:    %.1f us per message (%d lines)\n",
                        json * 1e6 / lines, lines);
            std::printf("pcm 480 frames, handler on a script value:  %.1f us per message (%d messages)\n",
                        value * 1e6 / lines, lines);
        }
    }
    // Removes the names only; a ring that was never created just makes the call fail, which is
    // ignored.
    for (const auto& n : rings) shm_unlink(n.c_str());
    const std::string remove = "rm -rf '" + d + "'";
    if (std::system(remove.c_str()) != 0) return 1;
    return status;
}
