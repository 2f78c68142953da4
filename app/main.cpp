// tq-call: TQ Call's program entry. Without arguments the window shell runs
// (when built with it); `--headless` runs the same core driven from standard input.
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
    tq::app::HeadlessOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) {
            headless = true;
        } else if (std::strcmp(argv[i], "--events") == 0 && i + 1 < argc) {
            options.eventsFile = argv[++i];
        } else if (std::strcmp(argv[i], "--answer") == 0 && i + 1 < argc) {
            options.answer = std::atoi(argv[++i]);
        } else {
            headless = false;
            break;
        }
    }
#ifdef TQ_WINDOW_SHELL
    if (argc == 1) return tq::app::gtk::runWindow(argc, argv);
#endif
    if (!headless) {
#ifdef TQ_WINDOW_SHELL
        std::fprintf(stderr, "usage: tq-call [--headless [--events FILE] [--answer N]]\n");
#else
        std::fprintf(stderr, "usage: tq-call --headless [--events FILE] [--answer N]\n");
#endif
        return 2;
    }
    tq::app::SoupUpdates updates(tq::app::Places::ofUser().downloads);
    options.updates = &updates;
    options.calls = tq::app::makeEngineCall;
    return tq::app::runHeadless(options);
}
