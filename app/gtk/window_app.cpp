#include "app/gtk/window_app.h"

#include <glib-unix.h>

#include <clocale>
#include <csignal>

#include "app/engine_call.h"

namespace tq::app::gtk {

WindowApp::WindowApp(GtkApplication* application, const Places& places, std::function<void()> quitNow,
                     AudioBridge::Names rings)
    : settings(places.settingsFile),
      window(application, settings, page, std::move(quitNow)),
      displays(window.window()),
      updates(places.downloads) {
    app = std::make_unique<AppDelegate>(
        Platform{window, page, window, displays, outputs, settings, places, &updates, makeEngineCall}, std::move(rings));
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
    std::unique_ptr<WindowApp> shell;
};

void onActivate(GtkApplication* application, gpointer data) {
    auto* run = static_cast<Run*>(data);
    if (run->shell) {
        gtk_window_present(run->shell->window.window());
        return;
    }
    // Numbers in log lines and texts keep a decimal point whatever the locale.
    std::setlocale(LC_NUMERIC, "C");
    run->shell = std::make_unique<WindowApp>(application, Places::ofUser(),
                                             [application] { g_application_quit(G_APPLICATION(application)); });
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

int runWindow(int argc, char** argv) {
    GtkApplication* application = gtk_application_new("org.tarquel.TQCall", G_APPLICATION_NON_UNIQUE);
    Run run;
    g_signal_connect(application, "activate", G_CALLBACK(onActivate), &run);
    g_unix_signal_add(SIGTERM, onStopSignal, &run);
    g_unix_signal_add(SIGINT, onStopSignal, &run);
    const int status = g_application_run(G_APPLICATION(application), argc, argv);
    run.shell.reset();
    g_object_unref(application);
    return status;
}

}  // namespace tq::app::gtk
