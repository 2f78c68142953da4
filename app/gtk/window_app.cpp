#include "app/gtk/window_app.h"

#include <glib-unix.h>

#include <clocale>
#include <csignal>
#include <cstdio>

#include "app/instance_lock.h"

#include "app/engine_call.h"

namespace tq::app::gtk {

WindowApp::WindowApp(GtkApplication* application, const Places& places, std::function<void()> quitNow,
                     AudioBridge::Names rings, CallMaker calls)
    : settings(places.settingsFile),
      window(application, settings, page, video, std::move(quitNow)),
      displays(window.window(), video),
      updates(places.downloads) {
    app = std::make_unique<AppDelegate>(
        Platform{window, page, window, displays, outputs, settings, places, &updates, std::move(calls), &video},
        std::move(rings));
    window.attach(*app);
}

void WindowApp::start() {
    app->start();
    // The page cannot open a window before the main loop runs again.
    displays.attach(*app, page.view());
}

WindowApp::~WindowApp() {
    app->finish();
    displays.detach();
    page.detach();
    window.detach();
}

namespace {

struct Run {
    std::string studioURL;
    std::unique_ptr<InstanceLock> only;
    std::unique_ptr<WindowApp> shell;
    int status = 0;
};

void onActivate(GtkApplication* application, gpointer data) {
    auto* run = static_cast<Run*>(data);
    // A second launch on the same session bus activates this one and ends.
    if (run->shell) {
        gtk_window_present(run->shell->window.window());
        return;
    }
    const Places places = Places::ofUser();
    // A run without a bus, on another bus, or headless: the lock says so.
    run->only = std::make_unique<InstanceLock>(places.lockFile);
    if (run->only->anotherRuns()) {
        std::fputs(kAlreadyRunning, stderr);
        run->status = 1;
        return;  // no window, so the application ends here
    }
    // Numbers in log lines and texts keep a decimal point whatever the locale.
    std::setlocale(LC_NUMERIC, "C");
    run->shell = std::make_unique<WindowApp>(application, places,
                                             [application] { g_application_quit(G_APPLICATION(application)); });
    if (!run->studioURL.empty()) run->shell->settings.overrideText("studioURL", run->studioURL);
    run->shell->start();
}

// The session ending or a supervisor stopping TQ Call: quit as the menu's Quit
// does once agreed, keeping the window's frame and giving exports their grace.
gboolean onStopSignal(gpointer data) {
    auto* run = static_cast<Run*>(data);
    if (run->shell) run->shell->window.quit();
    return G_SOURCE_CONTINUE;
}

}  // namespace

int runWindow(char* program, const std::string& studioURL) {
    // Unique on the session bus: one TQ Call per user.
    GtkApplication* application = gtk_application_new("org.tarquel.TQCall", G_APPLICATION_DEFAULT_FLAGS);
    Run run;
    run.studioURL = studioURL;
    g_signal_connect(application, "activate", G_CALLBACK(onActivate), &run);
    g_unix_signal_add(SIGTERM, onStopSignal, &run);
    g_unix_signal_add(SIGINT, onStopSignal, &run);
    // Our options are read already; GApplication would refuse them.
    char* argv[] = {program, nullptr};
    const int status = g_application_run(G_APPLICATION(application), 1, argv);
    run.shell.reset();
    g_object_unref(application);
    return run.status != 0 ? run.status : status;
}

}  // namespace tq::app::gtk
