// tq-studio-server: the web service of TQ Call's calls. See studio_server.h
// for what it serves and config.h for its settings.
#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <string>

#include "server/clock.h"
#include "server/config.h"
#include "server/secrets.h"
#include "server/studio_server.h"

#ifndef TQ_SERVER_WWW
#define TQ_SERVER_WWW "/usr/share/tq-studio-server/www"
#endif

namespace {

gboolean quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tq::server;
    Config defaults;
    defaults.staticRoot = TQ_SERVER_WWW;
    std::string error;
    const auto config = loadConfig(argc, argv, defaults, error);
    if (!config) {
        std::fprintf(stderr, "tq-studio-server: %s\n", error.c_str());
        return 2;
    }
    if (!sodiumReady()) {
        std::fprintf(stderr, "tq-studio-server: libsodium failed to start\n");
        return 1;
    }
    SystemClock clock;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    int status = 0;
    {
        StudioServer server(*config, clock);
        if (!server.start(error)) {
            std::fprintf(stderr, "tq-studio-server: %s\n", error.c_str());
            status = 1;
        } else {
            std::printf("tq-studio-server: listening on %s\n", server.address().c_str());
            std::fflush(stdout);
            g_unix_signal_add(SIGTERM, quit, loop);
            g_unix_signal_add(SIGINT, quit, loop);
            g_main_loop_run(loop);
        }
    }
    g_main_loop_unref(loop);
    return status;
}
