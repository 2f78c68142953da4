// TQ Call's window on a real WebKit view under the tests' own Xvfb, with
// fixture pages from a loopback HTTP server: the "tq" channel both ways,
// start-up of the real program, the navigation rule and the addresses handed
// to the desktop, load failures, time-outs and their retry, the error page,
// refused downloads, a killed page process, the page's alert, confirm and
// logo chooser, dialogs closed without a button, and the window's frame
// across runs.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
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

// How a dialog is left without a button.
enum class Dismissal { none, escape, closeButton };

// Escape pressed in `dialog`, as the keyboard delivers it.
void pressEscape(GtkWidget* dialog) {
    GdkDisplay* display = gtk_widget_get_display(dialog);
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(dialog)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = GDK_KEY_Escape;
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Escape, &keys, &n) && n > 0)
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// Answers the next modal dialog that opens: notes its texts and buttons, then
// takes `answer` (a button index, or for a file chooser, files to choose), or
// leaves it by `dismissal`.
struct DialogAnswerer {
    int answer = 0;
    Dismissal dismissal = Dismissal::none;
    std::vector<std::string> files;  // one file at most here
    std::string title, text;
    std::vector<std::string> buttons;
    bool selectMultiple = false;
    std::vector<std::string> accepted;  // of a few file names, those the chooser's filter shows
    bool answered = false;
    guint source = 0;

    DialogAnswerer() { source = g_timeout_add(50, poll, this); }
    ~DialogAnswerer() {
        if (!answered) g_source_remove(source);
    }
    static gboolean poll(gpointer self) {
        auto* a = static_cast<DialogAnswerer*>(self);
        GList* windows = gtk_window_list_toplevels();
        GtkWidget* found = nullptr;
        for (GList* w = windows; w != nullptr; w = w->next)
            if (GTK_IS_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
        g_list_free(windows);
        if (found == nullptr) return G_SOURCE_CONTINUE;
        const char* title = gtk_window_get_title(GTK_WINDOW(found));
        a->title = title != nullptr ? title : "";
        if (GTK_IS_FILE_CHOOSER(found)) {
            // The chooser takes the selection asynchronously; answer once it holds it.
            auto* chooser = GTK_FILE_CHOOSER(found);
            a->selectMultiple = gtk_file_chooser_get_select_multiple(chooser);
            if (GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser)) {
                a->accepted.clear();
                for (const char* name : {"a.png", "b.jpg", "c.jpeg", "d.webp", "e.gif", "f.svg", "g.txt"}) {
                    GtkFileFilterInfo info{GTK_FILE_FILTER_DISPLAY_NAME, nullptr, nullptr, name, nullptr};
                    if (gtk_file_filter_filter(filter, &info)) a->accepted.push_back(name);
                }
            }
            if (!a->files.empty()) {
                gchar* selected = gtk_file_chooser_get_filename(chooser);
                const bool ready = selected != nullptr && a->files[0] == selected;
                g_free(selected);
                if (!ready) {
                    gtk_file_chooser_select_filename(chooser, a->files[0].c_str());
                    return G_SOURCE_CONTINUE;
                }
            }
            a->answered = true;
            gtk_dialog_response(GTK_DIALOG(found), a->files.empty() ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_ACCEPT);
            return G_SOURCE_REMOVE;
        }
        a->answered = true;
        gchar* text = nullptr;
        g_object_get(found, "text", &text, nullptr);
        a->text = text != nullptr ? text : "";
        g_free(text);
        // The buttons, in the order they are shown, wherever the dialog keeps them.
        std::vector<std::string> shown;
        std::function<void(GtkWidget*)> collect = [&](GtkWidget* w) {
            if (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) != nullptr)
                shown.push_back(gtk_button_get_label(GTK_BUTTON(w)));
            else if (GTK_IS_CONTAINER(w))
                gtk_container_forall(GTK_CONTAINER(w), [](GtkWidget* child, gpointer f) {
                    (*static_cast<std::function<void(GtkWidget*)>*>(f))(child);
                }, &collect);
        };
        collect(found);
        a->buttons.insert(a->buttons.begin(), shown.rbegin(), shown.rend());
        if (a->dismissal == Dismissal::escape)
            pressEscape(found);
        else if (a->dismissal == Dismissal::closeButton)
            gtk_window_close(GTK_WINDOW(found));  // what the window manager's close button sends
        else
            gtk_dialog_response(GTK_DIALOG(found), a->answer);
        return G_SOURCE_REMOVE;
    }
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
    int status = -1;
    waitpid(pid, &status, 0);
    g_spawn_close_pid(pid);
    ASSERT_TRUE(announced);
    const auto lines = logLinesOf(log);
    EXPECT_EQ(lines[0], "== TQ Call 0.10 ==");
    EXPECT_EQ(lines[1], "web: fixture up");
    EXPECT_EQ(server.requests("/studio"), 1);
    // SIGTERM quits as the menu does: a clean end that keeps the window's frame.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(app::Settings(home + "/config/TQ Call/settings.ini").has("TQCallMain"));
}

namespace {

// The desktop's default handler for https and mailto addresses, in the
// scratch home: a script noting each address it is given in `noted`.
void installAddressRecorder(const std::string& folder, const std::string& noted) {
    const std::string script = folder + "/open-address";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << noted << "'\n";
    g_chmod(script.c_str(), 0700);
    const std::string apps = std::string(g_get_user_data_dir()) + "/applications";
    g_mkdir_with_parents(apps.c_str(), 0700);
    std::ofstream(apps + "/tq-test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Opener\nNoDisplay=true\nExec=" << script
        << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n";
    g_mkdir_with_parents(g_get_user_config_dir(), 0700);
    std::ofstream(std::string(g_get_user_config_dir()) + "/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=tq-test-opener.desktop\n"
           "x-scheme-handler/mailto=tq-test-opener.desktop\n";
}

}  // namespace

TEST_F(ShellWindow, NavigationRule) {
    const std::string handed = dir / "handed";
    installAddressRecorder(dir.path(), handed);
    start(server.address("/studio"));
    ASSERT_TRUE(titleHas("sessions "));
    const std::string otherPort = std::to_string(test::closedPort());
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
        // Another origin on the page's host: another port, another scheme.
        {pageOnLoad, "http://127.0.0.1:" + otherPort + "/studio", dropped},
        {pageOnLoad, "https://127.0.0.1:" + std::to_string(server.port) + "/studio", dropped},
        {userScript, "https://127.0.0.1:" + otherPort + "/user", handedOver},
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
        if (c.outcome == dropped) {
            EXPECT_TRUE(logged("navegación descartada: " + c.target)) << c.target;
        }
        // Handed over: the desktop's handler gets the address, the view stays.
        if (c.outcome == handedOver) {
            EXPECT_TRUE(test::waitUntil([&] {
                return test::readFile(handed).find(c.target + "\n") != std::string::npos;
            })) << c.target;
        }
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

    // After the page announced itself: a failure (its server gone) shows the
    // error page and no retry follows. The server comes back at once, so a
    // retry would load the page again (counting log lines cannot tell: the
    // log folds a repeated failure into a count written later).
    late.stop();
    pageRuns("location.href = '/gone'");
    ASSERT_TRUE(test::waitUntil([&] { return bodyText().find("Can't open the studio page") != std::string::npos; }));
    test::FixtureServer again(fixturePages(), port);
    ASSERT_TRUE(again.ok());
    test::waitUntil([] { return false; }, app::AppDelegate::kRetryMs / 1000 + 3);
    EXPECT_NE(bodyText().find("Can't open the studio page"), std::string::npos) << bodyText();
}

// A server that takes the connection and never answers: after the time-out
// the load counts as failed and is retried; a load that finished is left alone.
TEST_F(ShellWindow, LoadThatNeverFinishesFailsAfterTheTimeOut) {
    auto silent = std::make_unique<test::SilentServer>();
    ASSERT_NE(silent->port, 0u);
    const unsigned port = silent->port;
    start("http://127.0.0.1:" + std::to_string(port) + "/studio");
    const std::string timedOut = "error al cargar: the page did not finish loading in 20 seconds";
    ASSERT_TRUE(test::waitUntil([&] { return logCount(timedOut) == 1; }, app::AppDelegate::kLoadTimeoutMs / 1000 + 30));
    ASSERT_TRUE(test::waitUntil([&] { return bodyText().find("Can't open the studio page") != std::string::npos; }))
        << bodyText();
    EXPECT_NE(bodyText().find("the page did not finish loading"), std::string::npos);
    EXPECT_FALSE(shell->app->pageReady);

    silent.reset();
    test::FixtureServer late(fixturePages(), port);
    ASSERT_TRUE(late.ok());
    ASSERT_TRUE(titleHas("sessions ")) << title();
    const int failures = logCount(timedOut);
    test::waitUntil([] { return false; }, app::AppDelegate::kLoadTimeoutMs / 1000 + 3);
    EXPECT_EQ(logCount(timedOut), failures);
    EXPECT_NE(title().find("sessions "), std::string::npos) << title();
}

// An attachment or a download link: refused with one log line, no file saved.
TEST_F(ShellWindow, PageDownloadsAreRefused) {
    server.attachment("/report", "secret", "report.txt");
    start(server.address("/studio"));
    ASSERT_TRUE(titleHas("sessions "));
    const struct {
        std::string script, address;
    } cases[] = {
        {"location.href = '/report'", server.address("/report")},
        {"document.body.insertAdjacentHTML('beforeend', '<a id=d download=saved.txt href=/studio>x</a>');"
         "document.getElementById('d').click()",
         server.address("/studio")},
    };
    for (const auto& c : cases) {
        pageRuns(c.script);
        EXPECT_TRUE(logged("descarga rechazada: " + c.address)) << c.script;
        EXPECT_EQ(logCount("descarga rechazada: " + c.address), 1) << c.script;
    }
    EXPECT_NE(title().find("sessions "), std::string::npos) << title();
    for (const char* folder : {g_get_home_dir(), g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)}) {
        if (folder == nullptr) continue;
        for (const char* name : {"report.txt", "saved.txt"})
            EXPECT_FALSE(g_file_test((std::string(folder) + "/" + name).c_str(), G_FILE_TEST_EXISTS))
                << folder << "/" << name;
    }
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

TEST_F(ShellWindow, AlertAndConfirmDialogs) {
    start(server.address("/studio"));
    ASSERT_TRUE(titleHas("sessions "));
    const struct {
        const char* script;
        int answer;
        const char* result;
        std::vector<std::string> buttons;
    } cases[] = {
        {"String(confirm('¿Borrar <b>todo</b>?'))", 0, "true", {"Aceptar", "Cancelar"}},
        {"String(confirm('¿Borrar <b>todo</b>?'))", 1, "false", {"Aceptar", "Cancelar"}},
        {"String(alert('¿Borrar <b>todo</b>?'))", 0, "undefined", {"OK"}},
    };
    for (const auto& c : cases) {
        DialogAnswerer answerer;
        answerer.answer = c.answer;
        EXPECT_EQ(test::evaluateForText(view(), c.script), c.result) << c.script;
        EXPECT_EQ(answerer.text, "¿Borrar <b>todo</b>?");
        EXPECT_EQ(answerer.buttons, c.buttons) << c.script;
    }
}

// Answers an update check at once with a newer version; notes downloads,
// which succeed at once.
class OfferingUpdates final : public app::Updates {
public:
    void fetchLatest(std::function<void(std::optional<std::string>)> done) override {
        done(R"({"version":"0.11","url":"https://dl.example/tq.deb"})");
    }
    void download(const std::string& address, const std::string&, std::function<void(std::string)> done) override {
        downloads.push_back(address);
        done("/nonexistent/TQ Call 0.11.deb");  // "opened": no further dialog to answer
    }
    void openPackage(const std::string&) override {}
    std::vector<std::string> downloads;
};

// Escape or the close button on a dialog takes the choice that does nothing:
// the page's confirm answers false, the update offer downloads and skips
// nothing, the quit guard keeps TQ Call running and the leave guard keeps the
// session open.
TEST_F(ShellWindow, ClosingADialogTakesTheCancellingChoice) {
    start(server.address("/studio"));
    ASSERT_TRUE(titleHas("sessions "));
    pageRuns(R"(tq({t: 'saveSessions', sessions: [{id: 's1', room: 'sala1', key: 'k1', title: 'Prueba'}]});
                tq({t: 'open', id: 's1'}))");
    ASSERT_TRUE(titleHas("takeStart 0")) << title();
    shell->app->recording = true;
    OfferingUpdates updates;
    int updateQuits = 0;
    app::UpdateCheck offer({shell->window, shell->settings, shell->app->log, &updates, [] { return false; },
                            [&] { ++updateQuits; }});
    for (const Dismissal how : {Dismissal::escape, Dismissal::closeButton}) {
        SCOPED_TRACE(how == Dismissal::escape ? "Escape" : "close button");
        {
            DialogAnswerer answerer;
            answerer.dismissal = how;
            EXPECT_EQ(test::evaluateForText(view(), "String(confirm('¿Borrar «Prueba»?'))"), "false");
            EXPECT_EQ(answerer.text, "¿Borrar «Prueba»?");
        }
        {
            DialogAnswerer answerer;
            answerer.dismissal = how;
            offer.check(true);
            EXPECT_EQ(answerer.text, "A new version of TQ Call is available (0.11)");
            EXPECT_TRUE(updates.downloads.empty());
            EXPECT_EQ(shell->settings.text("skipVersion"), "");
            EXPECT_EQ(updateQuits, 0);
        }
        {
            DialogAnswerer answerer;
            answerer.dismissal = how;
            gtk_window_close(shell->window.window());  // the main window's close button: the quit guard
            ASSERT_TRUE(test::waitUntil([&] { return answerer.answered; }));
            EXPECT_EQ(answerer.text, "Recording in progress");
            EXPECT_FALSE(quitAsked);
        }
        {
            DialogAnswerer answerer;
            answerer.dismissal = how;
            shell->app->menuAction("homeMenu");  // the leave guard
            EXPECT_EQ(answerer.buttons, (std::vector<std::string>{"Stay", "Leave anyway"}));
            EXPECT_TRUE(shell->app->sessions.isOpen());
        }
    }
}

TEST_F(ShellWindow, LogoChooser) {
    start(server.address("/studio"));
    ASSERT_TRUE(titleHas("sessions "));
    const std::string logo = dir / "logo.png";
    std::ofstream(logo) << "not really a png";
    const struct {
        bool multiple;
        std::vector<std::string> files;
        const char* chosen;
    } cases[] = {
        {false, {logo}, "logo.png"},
        {true, {logo}, "logo.png"},
        {false, {}, ""},
    };
    for (const auto& c : cases) {
        pageRuns(std::string("document.body.innerHTML = '<input id=f type=file") + (c.multiple ? " multiple" : "") +
                 ">'");
        DialogAnswerer answerer;
        answerer.files = c.files;
        pageRuns("document.getElementById('f').click()");
        ASSERT_TRUE(test::waitUntil([&] { return answerer.answered; }));
        EXPECT_EQ(answerer.title, "Choose your studio logo");
        EXPECT_EQ(answerer.selectMultiple, c.multiple);
        EXPECT_EQ(answerer.accepted, (std::vector<std::string>{"a.png", "b.jpg", "c.jpeg", "d.webp"}));
        EXPECT_TRUE(test::waitUntil([&] {
            return test::evaluateForText(view(), "[...document.getElementById('f').files].map(f => f.name).join()") ==
                   c.chosen;
        }));
    }
}
