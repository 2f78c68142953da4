// The window shell put together: settings and places of the user, the page's
// view, the main window and the core, started in the core's own order.
// runWindow is `tq-call`'s entry without `--headless`. Main thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "app/app_delegate.h"
#include "app/engine_call.h"
#include "app/gtk/guest_video.h"
#include "app/linux/soup_updates.h"
#include "app/gtk/main_window.h"
#include "app/gtk/page_view.h"
#include "app/gtk/program_windows.h"

namespace tq::app::gtk {

class WindowApp {
public:
    // GTK is initialised. `application` may be null (no inhibition);
    // `quitNow` ends the run once the core agreed to quit.
    // `calls` makes the call of a session (a test may hand in its own).
    WindowApp(GtkApplication* application, const Places& places, std::function<void()> quitNow,
              AudioBridge::Names rings = AudioBridge::ringNames(), CallMaker calls = makeEngineCall);
    ~WindowApp();

    void start();

    Settings settings;
    GuestVideo video;  // before the windows that hold its overlays
    PageView page;
    MainWindow window;
    ProgramWindows displays;
    OutputDevices outputs;
    SoupUpdates updates;
    std::unique_ptr<AppDelegate> app;
};

// Runs TQ Call with its window until the user quits; returns the exit status.
// `studioURL`, when set, is the page's address for this run only (the saved
// setting stays). When TQ Call already runs for this user, brings its window
// forward (over the session bus) and returns 0, or, where the running one
// cannot be reached, says so and returns 1 (InstanceLock).
int runWindow(char* program, const std::string& studioURL);

}  // namespace tq::app::gtk
