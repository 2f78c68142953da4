/*
 * Holds the app's main window and carries out the desktop tasks the core asks for: session holds,
 * menus, dialogs, clipboard, launching and quitting. The constructor makes an empty window with a
 * vertical box; buildMenu() and buildWindow() then fill it from the top, so the menu has to be
 * built first to sit above the page. Menu choices and the close button both go to app, which
 * decides before the window does anything itself. The window's position and size are read in
 * buildWindow() and saved in quit().
 */
#include "app/gtk/main_window.h"

#include <cstdio>

#include "app/app_delegate.h"
#include "app/gtk/dialogs.h"
#include "app/gtk/menu_bar.h"
#include "app/linux/cpu_share.h"

namespace tq::app::gtk {

namespace {

constexpr const char* kFrameKey = "TQCallMain";

// Hands `uri` to the desktop's default handler; never through a shell.
void launch(const std::string& uri) {
    withNormalShare([&] { g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr); });
}

}  // namespace

MainWindow::MainWindow(GtkApplication* a, Settings& s, PageView& p, GuestVideo& v, std::function<void()> q)
    : application(a), settings(s), page(p), video(v), quitNow(std::move(q)) {
    // Without an application a plain toplevel is used; beginActivity() and holdLogout() then place
    // no hold.
    win = GTK_WINDOW(application != nullptr ? gtk_application_window_new(application) : gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // A reference of our own keeps win valid even if GTK destroys the window first.
    g_object_ref_sink(win);
    gtk_window_set_title(win, "TQ Call");
    gtk_widget_set_name(GTK_WIDGET(win), "tq-call-main");
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "#tq-call-main { background-color: rgb(20,22,28); }"
                                          "#tq-call-main menubar > menuitem > label { color: #f1ead8; }", -1, nullptr);
    // The provider applies to the whole screen, so the rules name this window's widget id to leave
    // other windows alone.
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(GTK_WIDGET(win)), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(win), box);
    keys = gtk_accel_group_new();
    gtk_window_add_accel_group(win, keys);
    menuHandler = [this](const std::string& action) { onMenu(action); };
    // app is looked up when the callback runs, not now, so the window can be made before app is
    // set.
    outputsSource = {[this] { return app != nullptr ? app->outputsItems() : std::vector<OutputsItem>(); },
                     [this](const OutputsItem& item) {
                         if (app != nullptr) app->pickOutput(item);
                     }};
    g_signal_connect(win, "delete-event", G_CALLBACK(onDelete), this);
}

MainWindow::~MainWindow() {
    // Disconnected first, so that tearing the window down cannot call back into this object.
    g_signal_handlers_disconnect_by_data(win, this);
    gtk_widget_destroy(GTK_WIDGET(win));
    g_object_unref(win);
    g_object_unref(keys);
}

// Keeps the session from idling or suspending. The cookie is not kept, so the hold lasts until the
// application ends; holding back logout is separate, in holdLogout().
void MainWindow::beginActivity(const std::string& reason) {
    activityReason = reason;
    if (application != nullptr)
        gtk_application_inhibit(application, nullptr,
                                static_cast<GtkApplicationInhibitFlags>(GTK_APPLICATION_INHIBIT_IDLE |
                                                                        GTK_APPLICATION_INHIBIT_SUSPEND),
                                reason.c_str());
}

// Replaces the reason shown for blocking logout, or lifts the block when reason is empty. Cookie 0
// means no hold.
void MainWindow::holdLogout(const std::string& reason) {
    if (application == nullptr) return;
    // The new hold first, so that logging out is never let go in between.
    const guint previous = logoutCookie;
    logoutCookie = reason.empty() ? 0
                                  : gtk_application_inhibit(application, win, GTK_APPLICATION_INHIBIT_LOGOUT,
                                                            reason.c_str());
    if (previous != 0) gtk_application_uninhibit(application, previous);
}

void MainWindow::buildMenu(const std::vector<Menu>& menus) {
    gtk_box_pack_start(GTK_BOX(box), makeMenuBar(menus, keys, menuHandler, outputsSource), FALSE, FALSE, 0);
}

// app must be set by now, as it is dereferenced to build the page.
void MainWindow::buildWindow() {
    gtk_window_set_default_size(win, 1280, 860);
    GdkGeometry least{760, 560, 0, 0, 0, 0, 0, 0, 0.0, 0.0, GDK_GRAVITY_NORTH_WEST};
    gtk_window_set_geometry_hints(win, nullptr, &least, GDK_HINT_MIN_SIZE);
    int x = 0, y = 0, w = 0, h = 0;
    // The saved frame is "x y width height", such as "100 50 1280 860". An empty or incomplete
    // text, or a size below the minimum set above, falls back to the default size, centred.
    if (std::sscanf(settings.text(kFrameKey).c_str(), "%d %d %d %d", &x, &y, &w, &h) == 4 && w >= 760 && h >= 560) {
        gtk_window_set_default_size(win, w, h);
        gtk_window_move(win, x, y);
    } else {
        gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    }
    GtkWidget* view = page.build(*app);
    GtkWidget* overlay = video.makeOverlay("call");
    // The page's view is the overlay's main child; onPosition() in GuestVideo reads the zoom from
    // it.
    gtk_container_add(GTK_CONTAINER(overlay), view);
    gtk_box_pack_start(GTK_BOX(box), overlay, TRUE, TRUE, 0);
    gtk_widget_show_all(GTK_WIDGET(win));
    gtk_window_present(win);
    gtk_widget_grab_focus(view);
}

void MainWindow::onMenu(const std::string& action) {
    // app gets every action first; those below are handled here only if it declines, and unknown
    // ones do nothing.
    if (app != nullptr && app->menuAction(action)) return;
    if (action == "hide" || action == "performMiniaturize") {
        gtk_window_iconify(win);
    } else if (action == "cut") {
        page.edit(WEBKIT_EDITING_COMMAND_CUT);
    } else if (action == "copy") {
        page.edit(WEBKIT_EDITING_COMMAND_COPY);
    } else if (action == "paste") {
        page.edit(WEBKIT_EDITING_COMMAND_PASTE);
    } else if (action == "selectAll") {
        page.edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
    }
}

void MainWindow::saveFrame() {
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(win, &x, &y);
    gtk_window_get_size(win, &w, &h);
    // Four ints of at most 11 characters, three spaces and the final zero need 48 bytes.
    char frame[64];
    std::snprintf(frame, sizeof frame, "%d %d %d %d", x, y, w, h);
    // An unchanged frame is not written again.
    if (settings.text(kFrameKey) != frame) settings.setText(kFrameKey, frame);
}

gboolean MainWindow::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<MainWindow*>(self);
    // Closing the window is quitting, behind the quit guard.
    if (w->app != nullptr) w->app->menuAction("terminate");
    // TRUE stops GTK from destroying the window, so it stays open if app declines to quit.
    return TRUE;
}

// A window that is not shown is not used as parent, and the alert then stands alone.
int MainWindow::alert(const Alert& a) { return runAlert(gtk_widget_get_visible(GTK_WIDGET(win)) ? win : nullptr, a); }

void MainWindow::beep() { gdk_display_beep(gdk_display_get_default()); }

void MainWindow::setPasteboard(const std::string& text) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
}

void MainWindow::openAddress(const std::string& address) { launch(address); }

void MainWindow::showFolder(const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri != nullptr) launch(uri);
    g_free(uri);
}

std::string MainWindow::chooseFolder(const std::string& start, const std::string& message) {
    // The gtk:: is needed: the bare name would find this member, not the function in dialogs.cpp.
    return gtk::chooseFolder(win, start, message);
}

void MainWindow::setBadge(const std::string& text) {
    // An empty text restores the plain title, and it is passed on to the launcher as well.
    gtk_window_set_title(win, text.empty() ? "TQ Call" : ("TQ Call — " + text).c_str());
    launcher.show(text);
}

void MainWindow::quit() {
    // Saved before quitNow(), while the window can still be asked for its position and size.
    saveFrame();
    quitNow();
}

}  // namespace tq::app::gtk
