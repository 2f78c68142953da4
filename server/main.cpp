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

// The guests' page: share/tq-studio-server/www beside the program's own
// folder when it holds the page (the installed layout: /usr/bin and
// /usr/share), else the source folder compiled in, for build-tree runs.
std::string defaultStaticRoot() {
    std::string root = TQ_SERVER_WWW;
    gchar* self = g_file_read_link("/proc/self/exe", nullptr);
    if (self != nullptr) {
        gchar* bin = g_path_get_dirname(self);
        gchar* installed = g_build_filename(bin, "..", "share", "tq-studio-server", "www", nullptr);
        gchar* www = g_canonicalize_filename(installed, nullptr);
        gchar* page = g_build_filename(www, "call", "index.html", nullptr);
        if (g_file_test(page, G_FILE_TEST_IS_REGULAR)) root = www;
        g_free(page);
        g_free(www);
        g_free(installed);
        g_free(bin);
        g_free(self);
    }
    return root;
}

gboolean quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tq::server;
    Config defaults;
    defaults.staticRoot = defaultStaticRoot();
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
