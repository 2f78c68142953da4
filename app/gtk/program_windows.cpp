/*
 * Keeps one borderless full-screen window per output and puts in it the web view that a page opens
 * for that output. A page's request for a new window goes through onCreate to open, where the core
 * names the output and screen or refuses. Windows stay for the whole run, while their views come
 * and go: empty takes a view out and queues it, and an idle callback destroys it. Monitor changes
 * are gathered into one idle call that has the core apply its program again. The pointer to the
 * core is set by attach and cleared by detach, and callbacks check it before use.
 */
#include "app/gtk/program_windows.h"

#include "app/app_delegate.h"
#include "app/gtk/page_view.h"

namespace tq::app::gtk {

namespace {
// Ends a program picture's user agent.
constexpr const char* kProgramAgent = " TQCallProgram";
}  // namespace

ProgramWindows::ProgramWindows(GtkWindow* main, GuestVideo& video)
    : mainWindow(main), video(video), display(gdk_display_get_default()) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "#tq-call-program { background-color: black; }", -1, nullptr);
    // The rule covers the whole screen and finds its windows by the widget name that makeWindow
    // sets; the screen keeps its own reference to the provider.
    gtk_style_context_add_provider_for_screen(gdk_display_get_default_screen(display), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    g_signal_connect(display, "monitor-added", G_CALLBACK(onMonitorAdded), this);
    g_signal_connect(display, "monitor-removed", G_CALLBACK(onMonitorRemoved), this);
    // Monitors present now send no "monitor-added", so their geometry is watched from here.
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) watch(gdk_display_get_monitor(display, i));
    // Both functions read the members when called, so the menu shows the latest items and a pick
    // after detach does nothing.
    menuSource = {[this] { return menuItems; },
                  [this](const OutputsItem& item) {
                      if (app != nullptr) app->pickOutput(item);
                  }};
}

// Detaching first keeps the core from being called while the windows are taken down. The video
// object must still be alive, because emptying a window clears its pictures there.
ProgramWindows::~ProgramWindows() {
    detach();
    if (pendingApply != 0) g_source_remove(pendingApply);
    g_signal_handlers_disconnect_by_data(display, this);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        g_signal_handlers_disconnect_by_data(gdk_display_get_monitor(display, i), this);
    for (auto& [output, p] : programs) {
        empty(p);
        gtk_widget_destroy(GTK_WIDGET(p.window));
        g_object_unref(p.window);
    }
    // Emptying the windows above may have queued this callback, so it is removed only after that
    // loop, and the waiting views are destroyed directly.
    if (pendingRetire != 0) g_source_remove(pendingRetire);
    destroyRetired();
    if (menu != nullptr) {
        gtk_widget_destroy(GTK_WIDGET(menu));
        g_object_unref(menu);
    }
    if (settings != nullptr) g_object_unref(settings);
}

// The page's view must already be built, since its signal and content manager are used at once.
void ProgramWindows::attach(AppDelegate& delegate, WebKitWebView* view) {
    app = &delegate;
    page = view;
    g_signal_connect(page, "create", G_CALLBACK(onCreate), this);
    // Posting does nothing in a program picture. WebKitGTK shares the
    // opener's content manager with it and hands messages over without
    // their view or frame, so the picture is told by its user agent, which
    // its own scripts cannot change before this runs (window.opener can be
    // cut). window.webkit cannot be redefined, the handler's postMessage can.
    const std::string script = std::string("try { if (navigator.userAgent.endsWith('") + kProgramAgent +
                               "')) Object.defineProperty(Object.getPrototypeOf(window.webkit.messageHandlers.tq), "
                               "'postMessage', {value: function () {}}); } catch (e) {}";
    WebKitUserScript* offChannel =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(page), offChannel);
    webkit_user_script_unref(offChannel);
}

// Made once, from the first opener's settings, and then shared by every program picture. A picture
// that opens another one gets these same settings back, so the user agent's ending is not added
// twice. Later changes to the page's settings do not reach them.
WebKitSettings* ProgramWindows::programSettings(WebKitWebView* opener) {
    if (settings == nullptr) {
        WebKitSettings* from = webkit_web_view_get_settings(opener);
        settings = webkit_settings_new();
        webkit_settings_set_media_playback_requires_user_gesture(
            settings, webkit_settings_get_media_playback_requires_user_gesture(from));
        webkit_settings_set_javascript_can_open_windows_automatically(
            settings, webkit_settings_get_javascript_can_open_windows_automatically(from));
        webkit_settings_set_enable_developer_extras(settings, webkit_settings_get_enable_developer_extras(from));
        webkit_settings_set_enable_media_stream(settings, webkit_settings_get_enable_media_stream(from));
        webkit_settings_set_user_agent(settings,
                                       (std::string(webkit_settings_get_user_agent(from)) + kProgramAgent).c_str());
    }
    return settings;
}

// Disconnects by the core's pointer, so that pointer is cleared last. Windows and views stay as
// they are; only their calls to the core end.
void ProgramWindows::detach() {
    if (page != nullptr) g_signal_handlers_disconnect_by_data(page, this);
    for (auto& [output, p] : programs)
        if (p.view != nullptr) {
            g_signal_handlers_disconnect_by_data(p.view, this);
            g_signal_handlers_disconnect_by_data(p.view, app);
        }
    page = nullptr;
    app = nullptr;
}

// A screen's position in the list is the monitor index that showProgram and place take, so the
// order must stay that of GDK. Before the main window is realized no screen is marked as its own.
std::vector<Screen> ProgramWindows::screens() const {
    GdkWindow* mainOn = gtk_widget_get_window(GTK_WIDGET(mainWindow));
    GdkMonitor* home = mainOn != nullptr ? gdk_display_get_monitor_at_window(display, mainOn) : nullptr;
    std::vector<Screen> list;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        GdkRectangle g;
        gdk_monitor_get_geometry(m, &g);
        const int scale = gdk_monitor_get_scale_factor(m);
        // GDK's geometry is in logical units: 1280 by 720 at scale 2 is listed as 2560 by 1440.
        list.push_back({monitorName(m), static_cast<double>(g.width) * scale, static_cast<double>(g.height) * scale,
                        m == home});
    }
    return list;
}

// Also true for a hidden or empty window, since a window once made is kept.
bool ProgramWindows::hasProgramWindow(const std::string& output) const { return window(output) != nullptr; }

GtkWindow* ProgramWindows::window(const std::string& output) const {
    const auto it = programs.find(output);
    return it != programs.end() ? it->second.window : nullptr;
}

// Null for an output without a window as well as for a window that has been emptied.
WebKitWebView* ProgramWindows::view(const std::string& output) const {
    const auto it = programs.find(output);
    return it != programs.end() ? it->second.view : nullptr;
}

void ProgramWindows::showProgram(const std::string& output, size_t screen) {
    const auto it = programs.find(output);
    if (it == programs.end()) return;
    place(it->second.window, screen);
    gtk_widget_show_all(GTK_WIDGET(it->second.window));
    // The GDK window is certain to exist only once the widget is shown, so raising comes last.
    gdk_window_raise(gtk_widget_get_window(GTK_WIDGET(it->second.window)));
}

// Showing the window again does not bring its page back: the view is gone, and the window stays
// black until a page opens a new one.
void ProgramWindows::hideProgram(const std::string& output) {
    const auto it = programs.find(output);
    if (it == programs.end()) return;
    gtk_widget_hide(GTK_WIDGET(it->second.window));
    empty(it->second);
}

// Unlike hideProgram, leaves the window up, covering its screen in black.
void ProgramWindows::blankProgram(const std::string& output) {
    const auto it = programs.find(output);
    if (it != programs.end()) empty(it->second);
}

// The items are kept in a member because the menu reads them through menuSource. The menu itself
// is made on first use and refilled on each call.
void ProgramWindows::popUpMenu(const std::vector<OutputsItem>& items) {
    menuItems = items;
    if (menu == nullptr) {
        menu = GTK_MENU(gtk_menu_new());
        g_object_ref_sink(menu);
    }
    fillOutputsMenu(menu, menuSource);
    // The page's message comes with no input event to pop up at, so the
    // pointer's place over the main window is asked for.
    GdkWindow* over = gtk_widget_get_window(GTK_WIDGET(mainWindow));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    // Without a realized main window or a pointer there is nowhere to place the menu, so it is
    // filled but not opened.
    if (over == nullptr || pointer == nullptr) return;
    GdkRectangle at{0, 0, 1, 1};
    gdk_window_get_device_position(over, pointer, &at.x, &at.y, nullptr);
    gtk_menu_popup_at_rect(menu, over, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

// Connected to the page and to each program picture, so windows opened from a picture pass the
// same check. Returning null refuses the window.
GtkWidget* ProgramWindows::onCreate(WebKitWebView* opener, WebKitNavigationAction* action, gpointer self) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return GTK_WIDGET(static_cast<ProgramWindows*>(self)->open(opener, uri != nullptr ? uri : ""));
}

WebKitWebView* ProgramWindows::open(WebKitWebView* opener, const std::string& address) {
    if (app == nullptr) return nullptr;
    const std::optional<ProgramWindow> where = app->programWindowRequest(address);
    if (!where) return nullptr;
    // The first request for an output adds its entry, window and overlay; later ones find the
    // window set and replace just the view.
    Program& p = programs[where->output];
    if (p.window == nullptr) {
        p.output = where->output;
        p.window = makeWindow(where->output);
        p.overlay = GTK_CONTAINER(video.makeOverlay(where->output));
        gtk_container_add(GTK_CONTAINER(p.window), GTK_WIDGET(p.overlay));
    }
    // The view shown there may be the opener itself, still inside this
    // request: it leaves the window now and is destroyed only afterwards.
    empty(p);
    place(p.window, where->screen);

    // Related to its opener: one web process, window.opener reaches it, and
    // WebKit gives it the opener's content manager ("tq" included) whatever
    // manager the view is made with. Settings of its own say to the page's
    // scripts that it is a program picture.
    p.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings",
                                          programSettings(opener), "user-content-manager",
                                          webkit_web_view_get_user_content_manager(opener), nullptr));
    const GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(p.view, &clear);
    g_signal_connect(p.view, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(p.view, "close", G_CALLBACK(onClose), this);
    g_signal_connect(p.view, "decide-policy", G_CALLBACK(onDecidePolicy), app);
    g_signal_connect(p.view, "script-dialog", G_CALLBACK(onScriptDialog), app);
    gtk_container_add(p.overlay, GTK_WIDGET(p.view));
    gtk_widget_show_all(GTK_WIDGET(p.window));
    gdk_window_raise(gtk_widget_get_window(GTK_WIDGET(p.window)));
    // Nothing is loaded here: WebKit loads the requested address into the view it gets back.
    return p.view;
}

// The reference taken here belongs to the program's entry and is released in the destructor. The
// hints keep the picture above other windows and on every workspace, without taking the keyboard
// from the main window.
GtkWindow* ProgramWindows::makeWindow(const std::string& output) {
    auto* w = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_ref_sink(w);
    gtk_widget_set_name(GTK_WIDGET(w), "tq-call-program");
    gtk_window_set_title(w, ("TQ Call · " + output).c_str());
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_keep_above(w, TRUE);
    gtk_window_stick(w);
    gtk_window_set_focus_on_map(w, FALSE);
    gtk_window_set_accept_focus(w, FALSE);
    // Kept for the whole run: closing one only hides it.
    g_signal_connect(w, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    return w;
}

// A screen index with no monitor, such as one just unplugged, leaves the window where it was. Move
// and resize take the logical units of the geometry, so no scale is applied here, unlike in
// screens.
void ProgramWindows::place(GtkWindow* w, size_t screen) {
    GdkMonitor* m = gdk_display_get_monitor(display, static_cast<int>(screen));
    if (m == nullptr) return;
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    gtk_window_move(w, g.x, g.y);
    gtk_window_resize(w, g.width, g.height);
    gtk_window_fullscreen_on_monitor(w, gdk_display_get_default_screen(display), static_cast<int>(screen));
}

// Does nothing for a window without a view, so callers need not check. The view is cleared and
// disconnected first, so that its later signals, "close" among them, no longer reach the core.
void ProgramWindows::empty(Program& p) {
    if (p.view == nullptr) return;
    WebKitWebView* view = p.view;
    p.view = nullptr;
    g_signal_handlers_disconnect_by_data(view, this);
    if (app != nullptr) g_signal_handlers_disconnect_by_data(view, app);
    // Called from the view's own signals too ("create", "close"): WebKit
    // still uses it until they return, so it is destroyed from the main loop.
    g_object_ref(view);
    // The overlay owned the view, so without the reference just taken this removal could free it.
    gtk_container_remove(p.overlay, GTK_WIDGET(view));
    // The pictures were placed by that page: an empty window is black.
    video.placePictures(p.output, {});
    retired.push_back(view);
    // One callback serves all views queued before it runs: two windows emptied in the same turn
    // are cleared together.
    if (pendingRetire == 0)
        pendingRetire = g_idle_add(
            [](gpointer self) -> gboolean {
                auto* s = static_cast<ProgramWindows*>(self);
                // Cleared before destroying, so that a view retired meanwhile schedules a callback
                // of its own.
                s->pendingRetire = 0;
                s->destroyRetired();
                return G_SOURCE_REMOVE;
            },
            this);
}

void ProgramWindows::destroyRetired() {
    std::vector<WebKitWebView*> views;
    // The list is taken over whole, so a view added during the loop goes to the member and not
    // into the vector being walked.
    views.swap(retired);
    for (WebKitWebView* view : views) {
        gtk_widget_destroy(GTK_WIDGET(view));
        // Gives back the reference that empty took.
        g_object_unref(view);
    }
}

std::string ProgramWindows::monitorName(GdkMonitor* monitor) {
    // On X11 GTK's model is the connector's name; a Wayland output may have
    // none, and the core then names it by its place.
    const char* model = gdk_monitor_get_model(monitor);
    return model != nullptr ? model : "";
}

// Finds the output by its view and leaves the decision to the core. A view already taken out
// matches no entry. The loop ends right after the call, as the core may change the entries.
void ProgramWindows::onClose(WebKitWebView* view, gpointer self) {
    auto* s = static_cast<ProgramWindows*>(self);
    for (auto& [output, p] : s->programs)
        if (p.view == view && s->app != nullptr) {
            s->app->programPageClosed(output);
            return;
        }
}

void ProgramWindows::watch(GdkMonitor* monitor) {
    g_signal_connect(monitor, "notify::geometry", G_CALLBACK(onGeometry), this);
}

void ProgramWindows::onMonitorAdded(GdkDisplay*, GdkMonitor* monitor, gpointer self) {
    auto* s = static_cast<ProgramWindows*>(self);
    s->watch(monitor);
    s->displaysChanged();
}

void ProgramWindows::onMonitorRemoved(GdkDisplay*, GdkMonitor* monitor, gpointer self) {
    auto* s = static_cast<ProgramWindows*>(self);
    // Undoes watch, so a monitor object that outlives its removal no longer calls back here.
    g_signal_handlers_disconnect_by_data(monitor, s);
    s->displaysChanged();
}

void ProgramWindows::onGeometry(GdkMonitor*, GParamSpec*, gpointer self) {
    static_cast<ProgramWindows*>(self)->displaysChanged();
}

// Plugging in a monitor can send several signals in a row, its arrival and then geometry changes.
// The first schedules the work and the others return early, so the core is called once, after they
// have been handled.
void ProgramWindows::displaysChanged() {
    if (pendingApply != 0) return;
    pendingApply = g_idle_add(
        [](gpointer self) -> gboolean {
            auto* s = static_cast<ProgramWindows*>(self);
            // Cleared before the core is called, so that a change arriving during that call is
            // scheduled again and not lost.
            s->pendingApply = 0;
            if (s->app != nullptr) s->app->applyProgram();
            return G_SOURCE_REMOVE;
        },
        this);
}

}  // namespace tq::app::gtk
