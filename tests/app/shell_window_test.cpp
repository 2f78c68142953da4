// TQ Call's window on a real WebKit view under the tests' own Xvfb, with
// fixture pages from a loopback HTTP server: the "tq" channel both ways,
// start-up of the real program, the navigation rule, load failures and their retry, the error page, a killed page process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "../call/shm_name.h"
#include "app/gtk/window_app.h"
#include "recordings_support.h"
#include "shell_support.h"

using namespace tq;

namespace {

// Notes every callback in the title; announces itself like the studio page.
const char* kStudio = R"(<!doctype html><meta charset="utf-8"><title></title><body><script>
const tq = m => window.webkit.messageHandlers.tq.postMessage(m);
const seen = [];
const note = s => { seen.push(s); document.title = seen.join(' | '); };
window.tqSessions = s => note('sessions ' + JSON.stringify(s));
window.tqSetTakeStart = n => note('takeStart ' + n);
window.tqProgramState = b => note('program ' + b);
tq({t: 'log', msg: 'fixture up'});
tq(location.hash.startsWith('#r=') ? {t: 'ready'} : {t: 'getSessions'});
</script>)";

// Goes where its query says as soon as it loads: no user gesture.
const char* kGo = R"(<!doctype html><title>go</title><script>
location.href = new URLSearchParams(location.search).get('to');
</script>)";

std::map<std::string, std::string> fixturePages() { return {{"/studio", kStudio}, {"/go", kGo}}; }

std::vector<std::string> logLinesOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 20 ? line.substr(20) : line);
    return lines;
}

class ShellWindow : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ShmName in1, in2, in3, in4, out;
    app::Places places{dir / "config/settings.ini", dir / "data/sessions.json", dir / "state/TQ Call.log",
                       dir / "root", dir / "dl"};
    test::FixtureServer server{fixturePages()};
    std::unique_ptr<app::gtk::WindowApp> shell;
    bool quitAsked = false;

    void start(const std::string& studioURL) {
        ASSERT_TRUE(server.ok());
        app::Settings(places.settingsFile).setText("studioURL", studioURL);
        shell = std::make_unique<app::gtk::WindowApp>(
            nullptr, places, [this] { quitAsked = true; },
            app::AudioBridge::Names{in1.c_str(), in2.c_str(), in3.c_str(), in4.c_str(), out.c_str()});
        shell->start();
    }
    void TearDown() override { shell.reset(); }

    WebKitWebView* view() { return shell->page.view(); }
    std::string title() {
        const char* t = webkit_web_view_get_title(view());
        return t != nullptr ? t : "";
    }
    std::string uri() {
        const char* u = webkit_web_view_get_uri(view());
        return u != nullptr ? u : "";
    }
    bool titleHas(const std::string& text) {
        return test::waitUntil([&] { return title().find(text) != std::string::npos; });
    }
    int logCount(const std::string& message) {
        int n = 0;
        for (const auto& line : logLinesOf(places.logFile)) n += line == message;
        return n;
    }
    bool logged(const std::string& message) {
        return test::waitUntil([&] { return logCount(message) > 0; });
    }
    // Runs `script` in the page like the page's own code.
    void pageRuns(const std::string& script) { test::evaluateForText(view(), script + ";'ok'"); }
    std::string bodyText() { return test::evaluateForText(view(), "document.body ? document.body.innerText : ''"); }
};

}  // namespace

TEST_F(ShellWindow, PageMessagesAndCallbacks) {
    start(server.address("/studio"));
    EXPECT_STREQ(gtk_window_get_title(shell->window.window()), "TQ Call");
    ASSERT_TRUE(titleHas(R"(sessions {"sessions":[],"brand":{}})")) << title();
    EXPECT_TRUE(shell->app->pageReady);

    pageRuns(R"(tq({t: 'saveSessions', sessions: [{id: 's1', room: 'sala1', key: 'k1', title: 'Prueba'}]});
                tq({t: 'open', id: 's1'}))");
    ASSERT_TRUE(titleHas("takeStart 0 | program false")) << title();
    EXPECT_NE(uri().find("#r=sala1&k=k1"), std::string::npos) << uri();

    pageRuns("tq({t: 'rec', on: true, take: 'Toma 1'}); tq('a text body'); tq([1, 2]); tq({t: 42})");
    ASSERT_TRUE(logged("REC Toma 1"));
    EXPECT_EQ(std::string(gtk_window_get_title(shell->window.window())).rfind("TQ Call — ", 0), 0u);
}

TEST_F(ShellWindow, ProgramStartsWithItsLogAndPage) {
    const std::string home = dir / "home";
    app::Settings(home + "/config/TQ Call/settings.ini").setText("studioURL", server.address("/studio"));
    const std::string env = "env HOME=" + home + " XDG_CONFIG_HOME=" + home + "/config XDG_DATA_HOME=" + home +
                            "/data XDG_STATE_HOME=" + home + "/state LANGUAGE=es ";
    GPid pid = 0;
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv((env + TQ_CALL_BINARY).c_str(), nullptr, &argv, nullptr));
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                              nullptr, &pid, nullptr));
    g_strfreev(argv);
    const std::string log = home + "/state/TQ Call/TQ Call.log";
    const bool announced = test::waitUntil([&] { return logLinesOf(log).size() >= 2; }, 60);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    g_spawn_close_pid(pid);
    ASSERT_TRUE(announced);
    const auto lines = logLinesOf(log);
    EXPECT_EQ(lines[0], "== TQ Call 0.10 ==");
    EXPECT_EQ(lines[1], "web: fixture up");
    EXPECT_EQ(server.requests("/studio"), 1);
}

TEST_F(ShellWindow, NavigationRule) {
    start(server.address("/studio"));
    ASSERT_TRUE(titleHas("sessions "));
    enum How { pageOnLoad, viewLoad, userScript };
    enum Outcome { dropped, handedOver, followed };
    // pageOnLoad: the fixture's own script, no user gesture. viewLoad: a load
    // asked of the view (WebKit stops a web page from opening file: itself).
    // userScript: WebKit counts a script run through its API as a user gesture.
    const struct {
        How how;
        std::string target;
        Outcome outcome;
    } cases[] = {
        {pageOnLoad, "http://127.0.0.2:" + std::to_string(server.port) + "/studio", dropped},
        {pageOnLoad, "https://elsewhere.example/", dropped},
        {pageOnLoad, "smb://x/y", dropped},
        {pageOnLoad, "tq-custom://127.0.0.1/x", dropped},
        {viewLoad, "file:///etc/hostname", dropped},
        {userScript, "https://elsewhere.example/user", handedOver},
        {pageOnLoad, "about:blank", followed},
    };
    for (const auto& c : cases) {
        gchar* escaped = g_uri_escape_string(c.target.c_str(), nullptr, FALSE);
        const std::string go = server.address("/go") + "?to=" + escaped;
        g_free(escaped);
        const std::string before = c.how == pageOnLoad ? go : uri();
        if (c.how == pageOnLoad)
            webkit_web_view_load_uri(view(), go.c_str());
        else if (c.how == viewLoad)
            webkit_web_view_load_uri(view(), c.target.c_str());
        else
            pageRuns("location.href = '" + c.target + "'");
        if (c.outcome == followed) {
            EXPECT_TRUE(test::waitUntil([&] { return uri() == c.target; })) << uri();
            continue;
        }
        if (c.outcome == dropped) EXPECT_TRUE(logged("navegación descartada: " + c.target)) << c.target;
        // Handed over: the system is asked (no handler here), the view stays.
        if (c.outcome == handedOver) test::waitUntil([] { return false; }, 2);
        EXPECT_EQ(logCount("navegación descartada: " + c.target), c.outcome == dropped ? 1 : 0) << c.target;
        EXPECT_TRUE(test::waitUntil([&] { return uri() == before; })) << c.target << " " << uri();
    }
}

TEST_F(ShellWindow, LoadFailureShowsTheErrorPageAndRetriesUntilAnnounced) {
    const unsigned port = test::closedPort();
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/studio";
    start(address);
    ASSERT_TRUE(test::waitUntil([&] { return bodyText().find("Can't open the studio page") != std::string::npos; }))
        << bodyText();
    EXPECT_FALSE(shell->app->pageReady);

    test::FixtureServer late(fixturePages(), port);
    ASSERT_TRUE(late.ok());
    ASSERT_TRUE(titleHas("sessions ")) << title();

    // After the page announced itself: a failure shows the error page, no retry follows.
    const std::string gone = "http://127.0.0.1:" + std::to_string(test::closedPort()) + "/gone";
    pageRuns("location.href = '" + gone + "'");
    ASSERT_TRUE(test::waitUntil([&] { return bodyText().find("Can't open the studio page") != std::string::npos; }));
    const int loads = late.requests("/studio");
    test::waitUntil([] { return false; }, app::AppDelegate::kRetryMs / 1000 + 3);
    EXPECT_EQ(late.requests("/studio"), loads);
    EXPECT_NE(bodyText().find("Can't open the studio page"), std::string::npos);
}

TEST_F(ShellWindow, ErrorPageShowsMarkupAsText) {
    start(server.address("/studio"));
    ASSERT_TRUE(titleHas("sessions "));
    shell->app->loadFailed("<b id=x>bold</b><img src=y onerror=\"tq({t:'log',msg:'ran'})\">");
    ASSERT_TRUE(test::waitUntil([&] { return bodyText().find("<b id=x>bold</b>") != std::string::npos; }))
        << bodyText();
    EXPECT_EQ(test::evaluateForText(view(), "String(document.querySelectorAll('b, img').length)"), "0");
    EXPECT_EQ(logCount("web: ran"), 0);
}

TEST_F(ShellWindow, KilledPageProcessReloads) {
    start(server.address("/studio"));
    ASSERT_TRUE(titleHas("sessions "));
    webkit_web_view_terminate_web_process(view());
    EXPECT_TRUE(logged("la página se cerró: recargando"));
    EXPECT_TRUE(test::waitUntil([&] { return server.requests("/studio") == 2 && shell->app->pageReady; }));
}

// Quitting (no recording) keeps the window's frame; the next run opens at that size.
TEST_F(ShellWindow, QuitKeepsTheWindowFrame) {
    start(server.address("/studio"));
    ASSERT_TRUE(titleHas("sessions "));
    gtk_window_resize(shell->window.window(), 1000, 700);
    ASSERT_TRUE(test::waitUntil([&] {
        int w = 0, h = 0;
        gtk_window_get_size(shell->window.window(), &w, &h);
        return w == 1000 && h == 700;
    }));
    shell->app->menuAction("terminate");
    EXPECT_TRUE(quitAsked);
    shell.reset();
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(app::Settings(places.settingsFile).text("TQCallMain").c_str(), "%d %d %d %d", &x, &y, &w,
                          &h),
              4);
    EXPECT_EQ(w, 1000);
    EXPECT_EQ(h, 700);

    start(server.address("/studio"));
    gtk_window_get_default_size(shell->window.window(), &w, &h);
    EXPECT_EQ(w, 1000);
    EXPECT_EQ(h, 700);
}
