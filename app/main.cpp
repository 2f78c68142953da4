// tq-call: TQ Call's program entry. Without arguments the window shell runs
// (when built with it); `--headless` runs the same core driven from standard
// input. `--studio-url URL` opens the studio page at URL for this run only,
// leaving the saved "studioURL" setting as it is.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/engine_call.h"
#include "app/headless.h"
#include "app/linux/cpu_share.h"
#include "app/linux/soup_updates.h"
#include "app/places.h"
#ifdef TQ_WINDOW_SHELL
#include "app/gtk/window_app.h"
#endif

int main(int argc, char** argv) {
    tq::app::raiseCpuShare();
    // A file size limit inherited from the shell must fail a recording's write
    // (logged, left unacknowledged, sent again), not end TQ Call in a session.
    std::signal(SIGXFSZ, SIG_IGN);
    bool headless = false;
    bool headlessOnly = false;  // an option only a headless run takes
    bool unknown = false;
    tq::app::HeadlessOptions options;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (std::strcmp(argv[i], "--headless") == 0) {
            headless = true;
        } else if (std::strcmp(argv[i], "--studio-url") == 0 && more) {
            options.studioURL = argv[++i];
        } else if (std::strcmp(argv[i], "--events") == 0 && more) {
            options.eventsFile = argv[++i];
            headlessOnly = true;
        } else if (std::strcmp(argv[i], "--answer") == 0 && more) {
            options.answer = std::atoi(argv[++i]);
            headlessOnly = true;
        } else {
            unknown = true;
            break;
        }
    }
#ifdef TQ_WINDOW_SHELL
    if (!unknown && !headless && !headlessOnly) return tq::app::gtk::runWindow(argv[0], options.studioURL);
#endif
    if (unknown || !headless) {
#ifdef TQ_WINDOW_SHELL
        std::fprintf(stderr, "usage: tq-call [--studio-url URL] [--headless [--events FILE] [--answer N]]\n");
#else
        std::fprintf(stderr, "usage: tq-call --headless [--studio-url URL] [--events FILE] [--answer N]\n");
#endif
        return 2;
    }
    tq::app::SoupUpdates updates(tq::app::Places::ofUser().downloads);
    options.updates = &updates;
    options.calls = tq::app::makeEngineCall;
    return tq::app::runHeadless(options);
}
