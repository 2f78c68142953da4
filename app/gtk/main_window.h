// TQ Call's main window: the menu bar over the page's view, implementing the
// Shell and Ui the core asks for. Linux has no dock badge: the badge text
// follows "TQ Call" in the title, and goes to the desktop's launcher when a
// session bus exists (LauncherEntry). The process activity is an idle and suspend
// inhibition on the GTK application, and the hold on logging out a logout
// inhibition with the core's reason (both ignored when the desktop refuses
// them or there is none). A stop signal still quits at once. The window's size and position are kept in the settings
// under "TQCallMain" when quitting. Main thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "app/gtk/guest_video.h"
#include "app/gtk/menu_bar.h"
#include "app/gtk/page_view.h"
#include "app/linux/launcher_entry.h"
#include "app/platform.h"
#include "app/settings.h"

namespace tq::app {
class AppDelegate;
}

namespace tq::app::gtk {

class MainWindow final : public Shell, public Ui {
public:
    // `application` may be null (no inhibition); `quitNow` ends the run. The
    // page's view sits in `video`'s overlay for the call screen's pictures.
    MainWindow(GtkApplication* application, Settings& settings, PageView& page, GuestVideo& video,
               std::function<void()> quitNow);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // The core the window hands menu actions and the close button to; set before start().
    void attach(AppDelegate& delegate) { app = &delegate; }
    void detach() { app = nullptr; }
    GtkWindow* window() const { return win; }

    void beginActivity(const std::string& reason) override;
    void buildMenu(const std::vector<Menu>& menus) override;
    void buildWindow() override;
    void holdLogout(const std::string& reason) override;

    int alert(const Alert& alert) override;
    void beep() override;
    void setPasteboard(const std::string& text) override;
    void openAddress(const std::string& address) override;
    void showFolder(const std::string& path) override;
    std::string chooseFolder(const std::string& start, const std::string& message) override;
    void setBadge(const std::string& text) override;
    void quit() override;

private:
    void onMenu(const std::string& action);
    void saveFrame();
    static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);

    GtkApplication* application;
    Settings& settings;
    PageView& page;
    GuestVideo& video;
    std::function<void()> quitNow;
    AppDelegate* app = nullptr;
    GtkWindow* win = nullptr;
    GtkWidget* box = nullptr;
    GtkAccelGroup* keys = nullptr;
    MenuHandler menuHandler;
    OutputsSource outputsSource;
    std::string activityReason;
    guint logoutCookie = 0;  // the desktop's logout inhibition, 0 when none
    LauncherEntry launcher{"application://tq-call.desktop"};  // the installed desktop file's id
};

}  // namespace tq::app::gtk
