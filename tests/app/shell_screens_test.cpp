// TQ Call's window with two real monitors (Xorg on the dummy driver): the
// menu bar's Outputs menu, the page's program window landing on the chosen
// monitor, what a program page may do (not speak on the "tq" channel,
// replace itself, show TQ Call's dialogs), and the monitor unplugged and
// plugged again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../call/shm_name.h"
#include "app/gtk/window_app.h"
#include "recordings_support.h"
#include "shell_support.h"
#include "xorg_display.h"

using namespace tq;

namespace {

// Notes every callback in the title; opens and closes its program pictures
// like the studio page.
const char* kStudio = R"(<!doctype html><meta charset="utf-8"><title></title><body><script>
const tq = m => window.webkit.messageHandlers.tq.postMessage(m);
const seen = [];
const note = s => { seen.push(s); document.title = seen.join(' | '); };
const pictures = {};
window.tqProgramState = b => note('program ' + b);
window.tqOpenProgram = n => {
  note('open ' + n);
  if (!pictures[n] || pictures[n].closed) pictures[n] = window.open('/program#' + n);
};
window.tqCloseProgram = n => {
  note('close ' + n);
  if (pictures[n]) pictures[n].close();
  pictures[n] = null;
};
tq(location.hash.startsWith('#r=') ? {t: 'ready'} : {t: 'getSessions'});
</script>)";

// Says in its title which picture it is and whether it reaches the page that
// opened it; tries to speak on the "tq" channel.
const char* kProgram = R"(<!doctype html><meta charset="utf-8"><title></title><body><script>
try { window.webkit.messageHandlers.tq.postMessage({t: 'log', msg: 'picture ' + location.hash}); } catch (e) {}
document.title = 'picture ' + location.hash + (window.opener && window.opener.tqOpenProgram ? ' opener' : ' no-opener');
</script>)";

// Answers the next message dialog with `answer`, noting its buttons in the
// order shown; false when none opened within `seconds`.
struct MessageDialogAnswer {
    int answer = 0;
    std::vector<std::string> buttons;
    bool answered = false;
    guint source = 0;

    explicit MessageDialogAnswer(int a) : answer(a) { source = g_timeout_add(50, poll, this); }
    ~MessageDialogAnswer() {
        if (!answered) g_source_remove(source);
    }
    static gboolean poll(gpointer self) {
        auto* a = static_cast<MessageDialogAnswer*>(self);
        GList* windows = gtk_window_list_toplevels();
        GtkWidget* found = nullptr;
        for (GList* w = windows; w != nullptr; w = w->next)
            if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
                found = GTK_WIDGET(w->data);
        g_list_free(windows);
        if (found == nullptr) return G_SOURCE_CONTINUE;
        std::vector<std::string> packed;  // GTK packs them last first
        collectButtons(found, packed);
        a->buttons.assign(packed.rbegin(), packed.rend());
        a->answered = true;
        gtk_dialog_response(GTK_DIALOG(found), a->answer);
        return G_SOURCE_REMOVE;
    }
    static void collectButtons(GtkWidget* w, std::vector<std::string>& labels) {
        if (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) != nullptr) {
            labels.emplace_back(gtk_button_get_label(GTK_BUTTON(w)));
        } else if (GTK_IS_CONTAINER(w)) {
            gtk_container_forall(
                GTK_CONTAINER(w),
                [](GtkWidget* child, gpointer list) {
                    collectButtons(child, *static_cast<std::vector<std::string>*>(list));
                },
                &labels);
        }
    }
};

class ShellScreens : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ShmName in1, in2, in3, in4, out;
    app::Places places{dir / "config/settings.ini", dir / "data/sessions.json", dir / "state/TQ Call.log",
                       dir / "root", dir / "dl"};
    test::FixtureServer server{{{"/studio", kStudio}, {"/program", kProgram}}};
    std::unique_ptr<app::gtk::WindowApp> shell;
    GtkWidget* bar = nullptr;

    void SetUp() override {
        if (!test::ownXorg->ok()) GTEST_SKIP() << test::ownXorg->reason();
        ASSERT_TRUE(server.ok());
        ASSERT_EQ(gdk_display_get_n_monitors(gdk_display_get_default()), 2);
    }
    void TearDown() override {
        if (bar != nullptr) gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));  // a menu still open
        shell.reset();
        if (test::ownXorg->ok()) test::ownXorg->secondMonitor(true);
    }

    // TQ Call on the first monitor, with `hdmiScreen` chosen.
    void start(const std::string& hdmiScreen) {
        app::Settings settings(places.settingsFile);
        settings.setText("studioURL", server.address("/studio"));
        settings.setText("TQCallMain", "0 0 1280 860");
        settings.setText("hdmiScreen", hdmiScreen);
        shell = std::make_unique<app::gtk::WindowApp>(
            nullptr, places, [] {},
            app::AudioBridge::Names{in1.c_str(), in2.c_str(), in3.c_str(), in4.c_str(), out.c_str()});
        shell->start();
    }
    // A session open in the page, which then announces itself inside it.
    void openSession() {
        ASSERT_TRUE(test::waitUntil([&] { return shell->app->pageReady; }));
        test::evaluateForText(shell->page.view(), R"(
            tq({t: 'saveSessions', sessions: [{id: 's1', room: 'sala1', key: 'k1', title: 'Prueba'}]});
            tq({t: 'open', id: 's1'}); 'ok')");
    }
    static std::string titleOf(WebKitWebView* view) {
        const char* t = view != nullptr ? webkit_web_view_get_title(view) : nullptr;
        return t != nullptr ? t : "";
    }
    bool titleHas(WebKitWebView* view, const std::string& text) {
        return test::waitUntil([&] { return !titleOf(view).empty() && titleOf(view).find(text) != std::string::npos; });
    }
    WebKitWebView* page() { return shell->page.view(); }

    // The menu bar's Outputs menu, opened as a click on it would: its items
    // as "[x] title" (checked), "title" or "-" (separator), headings in
    // parentheses.
    std::vector<std::string> openOutputsMenu(GtkWidget** menuOut = nullptr) {
        GList* rows = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(shell->window.window()))));
        for (GList* r = rows; r != nullptr; r = r->next)
            if (GTK_IS_MENU_BAR(r->data)) bar = GTK_WIDGET(r->data);
        g_list_free(rows);
        GtkWidget* menu = nullptr;
        GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
        for (GList* t = tops; t != nullptr; t = t->next)
            if (std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(t->data))) == "Outputs") {
                gtk_menu_shell_select_item(GTK_MENU_SHELL(bar), GTK_WIDGET(t->data));
                menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data));
            }
        g_list_free(tops);
        EXPECT_TRUE(test::waitUntil([&] { return menu != nullptr && gtk_widget_get_mapped(menu); }, 10));
        if (menuOut != nullptr) *menuOut = menu;
        return itemsOf(menu);
    }
    static std::vector<std::string> itemsOf(GtkWidget* menu) {
        std::vector<std::string> items;
        GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* c = children; c != nullptr; c = c->next) {
            GtkWidget* item = GTK_WIDGET(c->data);
            if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
                items.push_back("-");
                continue;
            }
            std::string title = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
            if (!gtk_widget_get_sensitive(item)) title = "(" + title + ")";
            if (GTK_IS_CHECK_MENU_ITEM(item) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)))
                title = "[x] " + title;
            items.push_back(title);
        }
        g_list_free(children);
        return items;
    }
    static GtkWidget* itemAt(GtkWidget* menu, size_t index) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
        auto* item = GTK_WIDGET(g_list_nth_data(children, static_cast<guint>(index)));
        g_list_free(children);
        return item;
    }

    // The program window's place on the X screen.
    static GdkRectangle frameOf(GtkWindow* window) {
        GdkRectangle r{0, 0, 0, 0};
        GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
        if (w != nullptr) {
            gdk_window_get_origin(w, &r.x, &r.y);
            r.width = gdk_window_get_width(w);
            r.height = gdk_window_get_height(w);
        }
        return r;
    }
    static bool wmStateHas(GtkWindow* window, const char* state) {
        GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
        if (w == nullptr) return false;
        GdkAtom type;
        gint format = 0, length = 0;
        guchar* data = nullptr;
        if (!gdk_property_get(w, gdk_atom_intern_static_string("_NET_WM_STATE"), gdk_atom_intern_static_string("ATOM"),
                              0, 64, FALSE, &type, &format, &length, &data))
            return false;
        bool found = false;
        auto* atoms = reinterpret_cast<GdkAtom*>(data);
        for (gint i = 0; i < length / static_cast<gint>(sizeof(GdkAtom)); ++i)
            found = found || atoms[i] == gdk_atom_intern(state, FALSE);
        g_free(data);
        return found;
    }
};

}  // namespace

TEST_F(ShellScreens, OutputsMenuListsBothMonitorsAndTakesAPick) {
    start("");
    ASSERT_TRUE(test::waitUntil([&] { return shell->app->pageReady; }));
    const std::vector<std::string> before = openOutputsMenu();
    const std::vector<std::string> expected = {
        "(Switcher (backup recording), picture on:)",
        "[x] Off",
        "DUMMY0  (1600×1200) — TQ Call is here",
        "DUMMY1  (1280×720)",
        "(Switcher audio to:)",
        "[x] No audio",
        "[x] Sound: guests only",
        "Sound: guests + studio",
        "-",
        "(Room monitor:)",
        "[x] Off",
        "DUMMY0  (1600×1200) — TQ Call is here",
        "DUMMY1  (1280×720)",
    };
    EXPECT_EQ(before, expected);

    GtkWidget* menu = nullptr;
    openOutputsMenu(&menu);
    // The room monitor on DUMMY1, as a click does: the item runs, the menu closes.
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), itemAt(menu, 12), TRUE);
    EXPECT_EQ(shell->settings.text("salaScreen"), "DUMMY1");
    ASSERT_TRUE(test::waitUntil([&] { return !gtk_widget_get_mapped(menu); }, 10));
    const std::vector<std::string> after = openOutputsMenu();
    ASSERT_EQ(after.size(), expected.size());
    EXPECT_EQ(after[10], "Off");
    EXPECT_EQ(after[12], "[x] DUMMY1  (1280×720)");
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));

    // The page asks for the same menu at the pointer.
    test::evaluateForText(page(), "tq({t: 'hdmiMenu'}); 'ok'");
    ASSERT_TRUE(test::waitUntil([&] {
        return shell->displays.popUp() != nullptr && gtk_widget_get_mapped(GTK_WIDGET(shell->displays.popUp()));
    }));
    EXPECT_EQ(itemsOf(GTK_WIDGET(shell->displays.popUp())), after);
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(shell->displays.popUp()));
}

TEST_F(ShellScreens, ProgramWindowCoversItsMonitorAndIsRefusedWithoutOne) {
    start("DUMMY1");
    openSession();
    ASSERT_TRUE(titleHas(page(), "open hdmi | program true")) << titleOf(page());
    ASSERT_TRUE(test::waitUntil([&] { return titleOf(shell->displays.view("hdmi")).rfind("picture", 0) == 0; }));
    // The picture shares the page's process (it reaches its opener) but not its channel.
    EXPECT_EQ(titleOf(shell->displays.view("hdmi")), "picture #hdmi opener");
    test::evaluateForText(page(), "tq({t: 'log', msg: 'studio'}); 'ok'");
    ASSERT_TRUE(test::waitUntil([&] { return test::readFile(places.logFile).find(" web: studio\n") != std::string::npos; }));
    EXPECT_EQ(test::readFile(places.logFile).find("web: picture"), std::string::npos);

    GtkWindow* w = shell->displays.window("hdmi");
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(gtk_window_get_title(w), "TQ Call · hdmi");
    EXPECT_FALSE(gtk_window_get_decorated(w));
    EXPECT_FALSE(gtk_window_get_accept_focus(w));
    EXPECT_TRUE(wmStateHas(w, "_NET_WM_STATE_ABOVE"));
    EXPECT_TRUE(wmStateHas(w, "_NET_WM_STATE_STICKY"));
    ASSERT_TRUE(test::waitUntil([&] {
        const GdkRectangle r = frameOf(w);
        return r.x == 1600 && r.y == 0 && r.width == 1280 && r.height == 720;
    })) << frameOf(w).x << "," << frameOf(w).y << " " << frameOf(w).width << "×" << frameOf(w).height;

    // No display chosen for the room monitor: the page's window.open gets nothing.
    EXPECT_EQ(test::evaluateForText(page(), "String(window.open('/program#sala') === null)"), "true");
    EXPECT_EQ(shell->displays.window("sala"), nullptr);

    // The page closes its picture: the window stays, black.
    test::evaluateForText(page(), "pictures.hdmi.close(); 'ok'");
    ASSERT_TRUE(test::waitUntil([&] { return shell->displays.view("hdmi") == nullptr; }));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(w)));
    EXPECT_EQ(shell->displays.window("hdmi"), w);
}

// A program picture is a page of the studio's origin with nothing to say:
// however it tries, no message of it reaches TQ Call; its own window.open
// replaces it (and TQ Call lives on); its dialogs are TQ Call's.
TEST_F(ShellScreens, ProgramPageNeitherSpeaksNorEndsTQCall) {
    start("DUMMY1");
    openSession();
    ASSERT_TRUE(test::waitUntil([&] { return titleOf(shell->displays.view("hdmi")) == "picture #hdmi opener"; }))
        << titleOf(shell->displays.view("hdmi"));
    const auto picture = [&] { return shell->displays.view("hdmi"); };
    const auto logHas = [&](const std::string& line) {
        return test::readFile(places.logFile).find(" " + line + "\n") != std::string::npos;
    };
    // Messages from one web process arrive in order: once the studio's marker
    // is in, anything the picture posted before it would be too.
    int markers = 0;
    const auto studioMarker = [&] {
        const std::string msg = "studio " + std::to_string(++markers);
        test::evaluateForText(page(), "tq({t: 'log', msg: '" + msg + "'}); 'ok'");
        return test::waitUntil([&] { return logHas("web: " + msg); });
    };

    // Cut loose from its opener, then loaded again.
    test::evaluateForText(picture(), "window.opener = null; location.reload(); 'ok'");
    ASSERT_TRUE(test::waitUntil([&] { return titleOf(picture()) == "picture #hdmi no-opener"; }))
        << titleOf(picture());
    // And through a frame of its own.
    test::evaluateForText(picture(), R"(
        const f = document.createElement('iframe');
        document.body.appendChild(f);
        try { f.contentWindow.webkit.messageHandlers.tq.postMessage({t: 'log', msg: 'bypass frame'}); } catch (e) {}
        'ok')");
    ASSERT_TRUE(studioMarker());
    EXPECT_FALSE(logHas("web: bypass frame"));
    EXPECT_FALSE(logHas("web: picture #hdmi"));

    // Its confirm and alert: TQ Call's dialogs, answered as the page's are.
    {
        MessageDialogAnswer cancel(1);
        EXPECT_EQ(test::evaluateForText(picture(), "String(confirm('¿Seguro?'))"), "false");
        EXPECT_EQ(cancel.buttons, (std::vector<std::string>{"Aceptar", "Cancelar"}));
    }
    {
        MessageDialogAnswer ok(0);
        EXPECT_EQ(test::evaluateForText(picture(), "String(alert('Hola'))"), "undefined");
        EXPECT_EQ(ok.buttons, std::vector<std::string>{"OK"});
    }

    // The picture opens the picture's window itself: a new view takes its
    // place, the old one goes once WebKit is done with it.
    WebKitWebView* before = picture();
    g_object_add_weak_pointer(G_OBJECT(before), reinterpret_cast<gpointer*>(&before));
    test::evaluateForText(picture(), "window.open('/program#hdmi'); 'ok'");
    ASSERT_TRUE(test::waitUntil([&] { return picture() != nullptr && before == nullptr; }));
    ASSERT_TRUE(test::waitUntil([&] { return titleOf(picture()).rfind("picture #hdmi", 0) == 0; }))
        << titleOf(picture());
    EXPECT_EQ(gtk_widget_get_toplevel(GTK_WIDGET(picture())), GTK_WIDGET(shell->displays.window("hdmi")));
    ASSERT_TRUE(studioMarker());
    EXPECT_FALSE(logHas("web: picture #hdmi"));
    if (before != nullptr) g_object_remove_weak_pointer(G_OBJECT(before), reinterpret_cast<gpointer*>(&before));
}

TEST_F(ShellScreens, UnpluggedMonitorClosesThePictureAndReplugOpensItAgain) {
    start("DUMMY1");
    openSession();
    ASSERT_TRUE(test::waitUntil([&] { return titleOf(shell->displays.view("hdmi")).rfind("picture", 0) == 0; }));
    GtkWindow* w = shell->displays.window("hdmi");
    ASSERT_TRUE(gtk_widget_get_visible(GTK_WIDGET(w)));

    ASSERT_TRUE(test::ownXorg->secondMonitor(false));
    ASSERT_TRUE(titleHas(page(), "close hdmi")) << titleOf(page());
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w)));
    EXPECT_EQ(shell->displays.view("hdmi"), nullptr);
    EXPECT_EQ(shell->settings.text("hdmiScreen"), "DUMMY1");

    ASSERT_TRUE(test::ownXorg->secondMonitor(true));
    ASSERT_TRUE(titleHas(page(), "close hdmi | open hdmi")) << titleOf(page());
    ASSERT_TRUE(test::waitUntil([&] { return titleOf(shell->displays.view("hdmi")).rfind("picture", 0) == 0; }));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(w)));
    EXPECT_EQ(shell->displays.window("hdmi"), w);
}
