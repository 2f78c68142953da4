/*
 * Gives the app tests a throwaway display and environment, small local servers, and ways to wait
 * while the GLib main loop runs. A test program starts itself again under xvfb-run with the
 * scratch variables, and the same list serves tests that launch further processes. The HTTP server
 * answers from the main loop of the test's own process, so pages load and counts move only while
 * that loop turns. waitUntil turns it between checks of a condition, and evaluateForText uses that
 * to make an asynchronous script call look like a plain function.
 */
#include "shell_support.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tq::test {

// Returns in the process that should run the tests, and also when no scratch directory can be
// made. Otherwise it runs the whole program again as a child, cleans up and exits, so nothing
// after the call happens in the outer process.
void runUnderOwnDisplay(int argc, char** argv) {
    // Listing the tests needs no display.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return;
    // Set for the child below; without this check each copy would start another.
    if (std::getenv("TQ_OWN_DISPLAY") != nullptr) return;
    char home[] = "/tmp/tq-shell-home.XXXXXX";
    if (mkdtemp(home) == nullptr) return;
    const std::string h = home;
    // The finished command reads: xvfb-run with its options, env, the -u removals, the settings,
    // then this program with its own arguments. -a picks a free display number, so several test
    // programs can run side by side.
    std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", "env"}, set = {"TQ_OWN_DISPLAY=1"};
    for (const std::string& e : scratchEnvironment(h)) {
        if (e[0] == '-') args.insert(args.end(), {"-u", e.substr(1)});  // env wants these before the settings
        else set.push_back(e);
    }
    args.insert(args.end(), set.begin(), set.end());
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    // Points into the strings of `args`, which must not change any more.
    std::vector<char*> list;
    for (auto& a : args) list.push_back(a.data());
    list.push_back(nullptr);
    // When the spawn fails this value stays and is read as a raw wait status, where 1 means ended
    // by signal 1, so the exit code below becomes 1.
    int status = 1;
    GError* error = nullptr;
    // No output buffers are passed, so the child writes straight to this process's output.
    if (!g_spawn_sync(nullptr, list.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN), nullptr,
                      nullptr, nullptr, nullptr, &status, &error)) {
        g_printerr("xvfb-run: %s\n", error->message);
        g_error_free(error);
    }
    const std::string remove = "rm -rf '" + h + "'";
    if (std::system(remove.c_str()) != 0) g_printerr("could not remove %s\n", home);
    std::exit(g_spawn_check_wait_status(status, nullptr) ? 0 : 1);
}

// Entries are NAME=value, or '-' and a name for a variable to unset; both callers of this list
// must handle the two forms. Only the run directory is created here, along with `h` itself if
// needed, and with mode 0700 because a runtime directory must be private to its user. The memory
// backend keeps the desktop's stored settings out of the tests.
std::vector<std::string> scratchEnvironment(const std::string& h) {
    g_mkdir_with_parents((h + "/run").c_str(), 0700);
    return {"-DBUS_SESSION_BUS_ADDRESS", "HOME=" + h, "XDG_CONFIG_HOME=" + h + "/config",
            "XDG_DATA_HOME=" + h + "/data", "XDG_STATE_HOME=" + h + "/state", "XDG_CACHE_HOME=" + h + "/cache",
            "XDG_RUNTIME_DIR=" + h + "/run", "GTK_A11Y=none", "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"};
}

FixtureServer::FixtureServer(std::map<std::string, std::string> p, unsigned wanted)
    : server(soup_server_new(nullptr, nullptr)), pages(std::move(p)) {
    // No path is given, so every request reaches `handle`. It gets `this` as a bare pointer, so
    // the server object must not move.
    soup_server_add_handler(server, nullptr, handle, this, nullptr);
    if (!soup_server_listen_local(server, wanted, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr)) return;
    GSList* uris = soup_server_get_uris(server);
    // Read back from the socket, because with a wanted port of 0 the system picks one.
    if (uris != nullptr) port = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

FixtureServer::~FixtureServer() {
    soup_server_disconnect(server);
    g_object_unref(server);
}

std::string FixtureServer::address(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

// Looks up with find so that asking about a path adds no entry. Requests answered with 404 count
// as well.
int FixtureServer::requests(const std::string& path) const {
    const auto it = counts.find(path);
    return it == counts.end() ? 0 : it->second;
}

// Closes the listening socket but keeps the object, so counts can still be read afterwards.
void FixtureServer::stop() { soup_server_disconnect(server); }

void FixtureServer::handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) {
    auto* s = static_cast<FixtureServer*>(self);
    // Counted before the lookup, so tests can see a page asking for something that is not there
    // yet.
    ++s->counts[path];
    const auto attached = s->attachments.find(path);
    // An attachment wins over a page of the same path. The pair holds the content first and the
    // file name second.
    if (attached != s->attachments.end()) {
        const std::string disposition = "attachment; filename=\"" + attached->second.second + "\"";
        soup_message_headers_append(soup_server_message_get_response_headers(message), "Content-Disposition",
                                    disposition.c_str());
        soup_server_message_set_status(message, 200, nullptr);
        soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY,
                                         attached->second.first.data(), attached->second.first.size());
        return;
    }
    const auto it = s->pages.find(path);
    if (it == s->pages.end()) {
        soup_server_message_set_status(message, 404, nullptr);
        return;
    }
    // Scripts and style sheets by their extension (a page's own files); anything else is HTML.
    const std::string name = path;
    // For "/app.js" the last 3 of 7 characters are compared. The length test keeps the subtraction
    // from wrapping on names shorter than the extension.
    const auto ends = [&](const char* ext) {
        const std::string e = ext;
        return name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
    };
    const char* type = ends(".js")    ? "text/javascript; charset=utf-8"
                       : ends(".css") ? "text/css; charset=utf-8"
                                      : "text/html; charset=utf-8";
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, type, SOUP_MEMORY_COPY, it->second.data(), it->second.size());
}

// Lets the system choose a free port, then closes the socket without ever listening, so a
// connection to that port is refused as long as nobody else takes it. Returns 0 if the bind fails.
unsigned closedPort() {
    GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
    unsigned port = 0;
    if (g_socket_bind(socket, any, FALSE, nullptr)) {
        GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
        port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
        g_object_unref(bound);
    }
    g_socket_close(socket, nullptr);
    g_object_unref(any);
    g_object_unref(loopback);
    g_object_unref(socket);
    return port;
}

// Listens but never accepts. The kernel completes the connection by itself, so a client gets
// connected and then waits for an answer that does not come.
SilentServer::SilentServer()
    : socket(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr)) {
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
    if (g_socket_bind(socket, any, TRUE, nullptr) && g_socket_listen(socket, nullptr)) {
        GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
        port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
        g_object_unref(bound);
    }
    g_object_unref(any);
    g_object_unref(loopback);
}

SilentServer::~SilentServer() {
    g_socket_close(socket, nullptr);
    g_object_unref(socket);
}

// Checks the condition before the clock, so one that already holds succeeds even with 0 seconds.
// `done` is called over and over and must bear that. The short sleep comes only when no event was
// ready, to keep the loop from spinning.
bool waitUntil(const std::function<bool()>& done, int seconds) {
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds) * G_USEC_PER_SEC;
    while (!done()) {
        if (g_get_monotonic_time() > end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
    }
    return true;
}

namespace {

struct Result {
    bool done = false;
    std::string text;
};

// Sets `done` on failure too, with the text left empty, so the waiting side does not sit out its
// full time after a script error.
void finished(GObject* view, GAsyncResult* async, gpointer data) {
    auto* r = static_cast<Result*>(data);
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), async, nullptr);
    if (value != nullptr) {
        gchar* text = jsc_value_to_string(value);
        r->text = text != nullptr ? text : "";
        g_free(text);
        g_object_unref(value);
    }
    r->done = true;
}

}  // namespace

std::string evaluateForText(WebKitWebView* view, const std::string& script, int seconds) {
    auto* r = new Result;  // outlives a wait that gives up
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, finished, r);
    // An empty string therefore stands for a timeout, a failed script or an empty result alike.
    // `r` is not freed here, since the callback may still come and write to it.
    if (!waitUntil([r] { return r->done; }, seconds)) return {};
    std::string text = r->text;
    delete r;
    return text;
}

}  // namespace tq::test
