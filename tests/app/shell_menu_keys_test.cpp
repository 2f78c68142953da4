// The menu bar's key equivalents on the real window: Ctrl+key activated
// through the window's accelerator group reaches the item's action, in the
// core (home, reload, guest link, quit) or in the window (the page's editing
// commands, iconify). No window manager runs on the tests' display, so
// iconifying shows only as the request to one (WM_CHANGE_STATE, IconicState).
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <functional>
#include <memory>

#include "../call/shm_name.h"
#include "app/gtk/window_app.h"
#include "recordings_support.h"
#include "shell_support.h"

using namespace tq;

namespace {

// Its title tells home from session; announces itself like the studio page.
const char* kPage = R"(<!doctype html><meta charset="utf-8"><body><input id=f value=hola><script>
const tq = m => window.webkit.messageHandlers.tq.postMessage(m);
document.title = location.hash.startsWith('#r=') ? 'session' : 'home';
tq(location.hash.startsWith('#r=') ? {t: 'ready'} : {t: 'getSessions'});
</script>)";

// Counts requests in the int behind `count` and lets every event continue, so GDK handles them as
// usual.
GdkFilterReturn countIconify(GdkXEvent* xevent, GdkEvent*, gpointer count) {
    const auto* e = static_cast<XEvent*>(xevent);
    if (e->type == ClientMessage && e->xclient.message_type == gdk_x11_get_xatom_by_name("WM_CHANGE_STATE") &&
        e->xclient.data.l[0] == IconicState)
        ++*static_cast<int*>(count);
    return GDK_FILTER_CONTINUE;
}

std::string clipboardText() {
    // Runs the main loop until the clipboard's owner answers. The text is a new allocation, or
    // null when there is none.
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

}  // namespace

TEST(ShellMenuKeys, CtrlKeysReachTheirActions) {
    test::TempDir dir;
    test::ShmName in1, in2, in3, in4, out;
    const app::Places places{dir / "config/settings.ini", dir / "data/sessions.json", dir / "state/TQ Call.log",
                             dir / "root", dir / "dl"};
    test::FixtureServer server(std::map<std::string, std::string>{{"/keys", kPage}});
    ASSERT_TRUE(server.ok());
    // Written before the window app exists, so that it starts on the test's page.
    app::Settings(places.settingsFile).setText("studioURL", server.address("/keys"));
    bool quitAsked = false;
    auto shell = std::make_unique<app::gtk::WindowApp>(
        nullptr, places, [&] { quitAsked = true; },
        app::AudioBridge::Names{in1.c_str(), in2.c_str(), in3.c_str(), in4.c_str(), out.c_str()});
    shell->start();
    WebKitWebView* view = shell->page.view();
    GtkWindow* window = shell->window.window();
    const auto title = [&] {
        const char* t = webkit_web_view_get_title(view);
        return std::string(t != nullptr ? t : "");
    };
    // The text lands inside String( ), with f as the input field, so two calls are separated by a
    // comma, not a semicolon.
    const auto field = [&](const std::string& expression) {
        return test::evaluateForText(view, "(f => String(" + expression + "))(document.getElementById('f'))");
    };
    ASSERT_TRUE(test::waitUntil([&] { return title() == "home"; }));
    // Opening the session loads the page again with "#r=" in its address, which changes the title
    // waited for next.
    field("tq({t: 'saveSessions', sessions: [{id: 's1', room: 'sala1', key: 'k1'}]}), tq({t: 'open', id: 's1'})");
    ASSERT_TRUE(test::waitUntil([&] { return title() == "session"; }));
    // The editing commands act on the focused field.
    field("f.focus()");
    ASSERT_TRUE(test::waitUntil([&] {
        GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
        return w != nullptr && !(gdk_window_get_state(w) & GDK_WINDOW_STATE_WITHDRAWN);
    }));

    int iconified = 0;
    GdkWindow* root = gdk_get_default_root_window();
    // Requests to a window manager are sent to the root window and reach only clients that select
    // substructure events there. The mask is added to the current one so that GDK keeps the events
    // it already listens for.
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
    // A null window makes the filter see the events of all windows.
    gdk_window_add_filter(nullptr, countIconify, &iconified);
    // Taken once the session is loaded: Ctrl+1 adds one request and Ctrl+R another, hence loads +
    // 2 below.
    const int loads = server.requests("/keys");
    // The order matters, as each case builds on the state left before it. Selecting gives "0,4"
    // for the four letters of "hola"; copy needs that selection, cut empties the field, and paste
    // brings the word back. The guest link comes after paste because it replaces the clipboard.
    // Two keys iconify, so the counter reads 1 and then 2.
    const struct {
        guint key;
        std::function<bool()> reached;
    } cases[] = {
        {GDK_KEY_a, [&] { return field("f.selectionStart + ',' + f.selectionEnd") == "0,4"; }},
        {GDK_KEY_c, [&] { return clipboardText() == "hola"; }},
        {GDK_KEY_x, [&] { return field("f.value") == ""; }},
        {GDK_KEY_v, [&] { return field("f.value") == "hola"; }},
        {GDK_KEY_l, [&] { return clipboardText().find("#r=sala1") != std::string::npos; }},
        {GDK_KEY_h, [&] { return iconified == 1; }},
        {GDK_KEY_m, [&] { return iconified == 2; }},
        {GDK_KEY_1, [&] { return title() == "home" && shell->app->pageReady; }},
        {GDK_KEY_r, [&] { return server.requests("/keys") == loads + 2 && shell->app->pageReady; }},
        {GDK_KEY_q, [&] { return quitAsked; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(gdk_keyval_name(c.key));
        // True says only that an accelerator took the key. The effect may come later, from the web
        // process or the X server, so it is waited for separately.
        EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window), c.key, GDK_CONTROL_MASK));
        EXPECT_TRUE(test::waitUntil(c.reached, 10));
    }
    // Removal needs the same function and data pointer as the call that added it, and must come
    // before `iconified` goes out of scope.
    gdk_window_remove_filter(nullptr, countIconify, &iconified);
    shell.reset();
}
