// The desktop's displays and the program windows, implementing Displays for
// the core's ProgramScreens, which decides everything: displays are GDK's
// monitors (the model's name, pixel size, whether the main window is on it),
// and a display that comes, goes or changes size makes the core apply the
// program again.
//
// A program window is the page's own window ("create" of a page view): the
// core says which output and display it is for, or refuses it. Its view is
// related to the page's view, so both share one web process and the picture
// can be drawn from the page (window.opener); WebKit gives it the page's
// content manager, "tq" channel included. A program picture has nothing to
// say, but WebKitGTK hands messages over without the view or frame that
// posted them, so TQ Call cannot drop them itself: the picture's user agent
// ends in a mark its scripts cannot take back, and a user script makes
// posting do nothing in every frame of a page with that mark (the page's
// own origin reaching into the studio page through window.opener is beyond
// this). Its alerts and confirms go through TQ Call's dialogs like the page's. A
// view replaced or closed is destroyed from the main loop, never inside its
// own signal (its window.open may replace it). The window is undecorated,
// black, kept above, on every workspace, shown without taking focus, and
// never destroyed before the shell ends. A display is listed by its model's
// name, empty when it has none.
//
// Placing: the window is moved and sized to the monitor's geometry (all
// there is without a window manager, and the manager's first guess for the
// monitor otherwise) and made full-screen on that monitor, which a window
// manager on Xorg or Xwayland honours over panels and keeps there.
//
// Main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <string>
#include <vector>

#include "app/gtk/guest_video.h"
#include "app/gtk/outputs_menu.h"
#include "app/platform.h"

namespace tq::app {
class AppDelegate;
}

namespace tq::app::gtk {

class ProgramWindows final : public Displays {
public:
    // `main` is the main window (whose display holds TQ Call); each program
    // window's page sits in `video`'s overlay for that output's pictures.
    ProgramWindows(GtkWindow* main, GuestVideo& video);
    ~ProgramWindows() override;
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;

    // The core to ask; `page` is the main view, whose new windows become program windows.
    void attach(AppDelegate& delegate, WebKitWebView* page);
    // Stops asking the core (before it goes).
    void detach();

    std::vector<Screen> screens() const override;
    bool hasProgramWindow(const std::string& output) const override;
    void showProgram(const std::string& output, size_t screen) override;
    void hideProgram(const std::string& output) override;
    void blankProgram(const std::string& output) override;
    void popUpMenu(const std::vector<OutputsItem>& items) override;

    // The output's window and its page's view; null when there is none.
    GtkWindow* window(const std::string& output) const;
    WebKitWebView* view(const std::string& output) const;
    // The pop-up Outputs menu (null before the first pop-up).
    GtkMenu* popUp() const { return menu; }

private:
    struct Program {
        std::string output;
        GtkWindow* window = nullptr;
        GtkContainer* overlay = nullptr;  // the window's content, holding the view
        WebKitWebView* view = nullptr;  // the page's picture, null when empty
    };

    static GtkWidget* onCreate(WebKitWebView* opener, WebKitNavigationAction* action, gpointer self);
    static void onClose(WebKitWebView* view, gpointer self);
    static void onMonitorAdded(GdkDisplay*, GdkMonitor* monitor, gpointer self);
    static void onMonitorRemoved(GdkDisplay*, GdkMonitor* monitor, gpointer self);
    static void onGeometry(GdkMonitor*, GParamSpec*, gpointer self);

    // The view for a window the page opens, or null when the core refuses it.
    WebKitWebView* open(WebKitWebView* opener, const std::string& address);
    GtkWindow* makeWindow(const std::string& output);
    void place(GtkWindow* window, size_t screen);
    void empty(Program& program);
    void destroyRetired();
    // The opener's settings, but a user agent that ends in the program mark.
    WebKitSettings* programSettings(WebKitWebView* opener);
    static std::string monitorName(GdkMonitor* monitor);
    void watch(GdkMonitor* monitor);
    // Applies the program once the display change is complete.
    void displaysChanged();

    GtkWindow* mainWindow;
    GuestVideo& video;
    GdkDisplay* display;
    AppDelegate* app = nullptr;
    WebKitWebView* page = nullptr;
    std::map<std::string, Program> programs;
    GtkMenu* menu = nullptr;
    std::vector<OutputsItem> menuItems;
    OutputsSource menuSource;
    guint pendingApply = 0;
    std::vector<WebKitWebView*> retired;  // emptied, destroyed on the next idle
    guint pendingRetire = 0;
    WebKitSettings* settings = nullptr;  // of every program view
};

}  // namespace tq::app::gtk
