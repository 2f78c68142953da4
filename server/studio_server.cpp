/*
 * Serves HTTP and WebSockets from several threads that share one hub. start builds each loop's
 * SoupServer and listener on the calling thread, and only then starts the threads. Handlers get
 * their Loop as user data: upgrades and sockets go to that loop's peers, other requests become an
 * update answer or a file, using config and folders, which stay unchanged after construction. The
 * destructor joins the threads before it frees any loop.
 */
#include "server/studio_server.h"

#include <sys/socket.h>

#include <cerrno>

#include <thread>

#include "server/releases.h"
#include "server/ws_peers.h"

namespace tq::server {

namespace {

constexpr const char* kSocketPath = "/call/ws";
constexpr const char* kUpdatePath = "/wp-json/tql/v1/latest";
// An upper wish only: the kernel may cap it, on Linux at net.core.somaxconn.
constexpr int kListenBacklog = 1024;

// libsoup 3.2 has no name for 429.
constexpr guint kTooManyRequests = 429;

// The reason phrase doubles as the body, so a bare status still shows something readable.
void plain(SoupServerMessage* msg, guint status) {
    const char* reason = status == kTooManyRequests ? "Too Many Requests" : soup_status_get_phrase(status);
    soup_server_message_set_status(msg, status, reason);
    soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, reason, strlen(reason));
}

bool isRead(SoupServerMessage* msg) {
    const char* method = soup_server_message_get_method(msg);
    // Comparing pointers is enough here: libsoup interns method names, and its SOUP_METHOD
    // constants are the same interned strings.
    return method == SOUP_METHOD_GET || method == SOUP_METHOD_HEAD;
}

// The base address a request came to: scheme, host and port of its own URI.
std::string requestBase(SoupServerMessage* msg) {
    GUri* uri = soup_server_message_get_uri(msg);
    gchar* base = g_uri_join(G_URI_FLAGS_NONE, g_uri_get_scheme(uri), nullptr, g_uri_get_host(uri),
                             g_uri_get_port(uri), "", nullptr, nullptr);
    std::string out = base;
    g_free(base);
    return out;
}

// SO_REUSEPORT lets any process of the same user join a port's group, so a
// second instance would quietly take a share of the connections: refuse to
// start where something listens already, as a lone socket would.
bool portFree(const std::string& listen, int port, std::string& error) {
    GInetAddress* ip = g_inet_address_new_from_string(listen.c_str());
    if (ip == nullptr) {
        error = "listen: not an IP address: " + listen;
        return false;
    }
    GSocketAddress* where = g_inet_socket_address_new(ip, static_cast<guint16>(port));
    GError* e = nullptr;
    GSocket* probe = g_socket_new(g_inet_address_get_family(ip), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &e);
    // TRUE sets SO_REUSEADDR, so connections left over from an earlier run do not block a restart,
    // while a socket that still listens on the port makes the bind fail. The probe never listens,
    // and the unref below closes it, which frees the port for the real sockets.
    const bool ok = probe != nullptr && g_socket_bind(probe, where, TRUE, &e);
    if (probe != nullptr) g_object_unref(probe);
    g_object_unref(where);
    g_object_unref(ip);
    if (!ok) {
        error = std::string("listen: ") + e->message;
        g_error_free(e);
    }
    return ok;
}

// g_socket_bind() clears SO_REUSEPORT on stream sockets, hence a bind of our own.
bool bindShared(GSocket* socket, GSocketAddress* where, GError** error) {
    // Large enough for an IPv4 or an IPv6 address; the bind below passes the size that fits the
    // actual family.
    sockaddr_storage native{};
    if (!g_socket_address_to_native(where, &native, sizeof native, error)) return false;
    const int fd = g_socket_get_fd(socket);
    const int one = 1;
    // Both options must be set before bind, and each socket that shares the port needs
    // SO_REUSEPORT itself.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) == 0 &&
        bind(fd, reinterpret_cast<sockaddr*>(&native), static_cast<socklen_t>(g_socket_address_get_native_size(where))) == 0)
        return true;
    // Saved at once, since the calls that build the message may overwrite errno.
    const int code = errno;
    gchar* text = g_socket_connectable_to_string(G_SOCKET_CONNECTABLE(where));
    g_set_error(error, G_IO_ERROR, g_io_error_from_errno(code), "Error binding to address %s: %s", text,
                g_strerror(code));
    g_free(text);
    return false;
}

// Quits `loop` from inside it, so a loop that has not begun to run yet still stops.
void quitFromInside(GMainContext* context, GMainLoop* loop) {
    // g_main_loop_run marks the loop as running when it begins, so a g_main_loop_quit before that
    // would be lost. An idle source waits in the context until the loop dispatches it.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer l) {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return gboolean(G_SOURCE_REMOVE);
        },
        loop, nullptr);
    // Attaching from another thread also wakes a context that is asleep in poll. The context keeps
    // its own reference, so ours can go.
    g_source_attach(quit, context);
    g_source_unref(quit);
}

}  // namespace

// What one connection thread works with. context is declared before mainLoop because the latter's
// initializer uses it. The raw pointers are released by StudioServer's destructor, not here, and
// thread stays unjoinable until start launches it.
struct StudioServer::Loop {
    StudioServer* owner;
    GMainContext* context = g_main_context_new();
    GMainLoop* mainLoop = g_main_loop_new(context, FALSE);
    SoupServer* server = nullptr;
    std::unique_ptr<WebSocketPeers> peers;
    std::thread thread;
};

StudioServer::StudioServer(const Config& c, const Clock& clock)
    : config(c),
      folders{c.staticRoot, c.studioRoot, c.releasesRoot},
      hub(clock, SignalingConfig{c.ice, c.maxRooms}, c.maxPerAddress) {}

StudioServer::~StudioServer() {
    // The timer holds a bare pointer to this object, so it must go first. ticker is 0 when start
    // failed or was not called.
    if (ticker != 0) g_source_remove(ticker);
    // Every loop stops before any is taken down: they post to each other.
    for (auto& loop : loops) {
        // A failed start leaves loops that were built but have no thread.
        if (!loop->thread.joinable()) continue;
        quitFromInside(loop->context, loop->mainLoop);
        loop->thread.join();
    }
    for (auto& loop : loops) {
        // The server and peers were made with this context as thread default and are taken down
        // the same way. Pushing it needs ownership of the context, which the joined thread has
        // given up.
        g_main_context_push_thread_default(loop->context);
        if (loop->server != nullptr) {
            soup_server_disconnect(loop->server);
            g_object_unref(loop->server);
        }
        // Peers hold on to the hub, which as a member outlives this body, and were given the
        // context, whose reference is dropped below.
        loop->peers.reset();
        g_main_context_pop_thread_default(loop->context);
        g_main_loop_unref(loop->mainLoop);
        g_main_context_unref(loop->context);
    }
}

// Works in two passes: build and bind every loop, then start the threads. On failure the loops
// made so far stay in the vector for the destructor to free.
bool StudioServer::start(std::string& error) {
    GError* e = nullptr;
    GTlsCertificate* cert = nullptr;
    if (!config.tlsCertificate.empty()) {
        cert = g_tls_certificate_new_from_files(config.tlsCertificate.c_str(), config.tlsKey.c_str(), &e);
        if (cert == nullptr) {
            error = std::string("TLS certificate: ") + e->message;
            g_error_free(e);
            return false;
        }
    }
    // A local copy that listen may change: with port 0 the first loop gets a port from the kernel,
    // say 40123, and writes it back here, so the others bind 40123 too.
    int port = config.port;
    // Probed once, before our own sockets exist; after the first of them listens, the probe would
    // fail on it.
    bool ok = port == 0 || portFree(config.listen, port, error);
    for (std::size_t i = 0; ok && i < config.threads; ++i) {
        auto loop = std::make_unique<Loop>();
        loop->owner = this;
        // The server's sources and sockets belong to the loop's context.
        g_main_context_push_thread_default(loop->context);
        loop->server = soup_server_new("server-header", "tq-studio-server", nullptr);
        if (cert != nullptr) soup_server_set_tls_certificate(loop->server, cert);
        // Both handlers sit on one path. The plain one runs first and can refuse by setting a
        // status; otherwise the handshake goes on and onSocket gets the connection. The Loop's
        // address stays good when its unique_ptr moves into the vector.
        soup_server_add_handler(loop->server, kSocketPath, onUpgrade, loop.get(), nullptr);
        soup_server_add_websocket_handler(loop->server, kSocketPath, nullptr, nullptr, onSocket, loop.get(), nullptr);
        // Browsers offer permessage-deflate and libsoup takes it by default:
        // zlib's state for both directions is about 100 KiB resident per
        // WebSocket, twenty times the rest of it, to shrink a few small JSON
        // messages a minute.
        soup_server_remove_websocket_extension(loop->server, SOUP_TYPE_WEBSOCKET_EXTENSION_DEFLATE);
        // The null path makes this the default handler, for paths without a handler of their own.
        soup_server_add_handler(loop->server, nullptr, onRequest, loop.get(), nullptr);
        loop->peers = std::make_unique<WebSocketPeers>(hub, static_cast<unsigned>(i), loop->context);
        ok = listen(*loop, cert, port, error);
        g_main_context_pop_thread_default(loop->context);
        // Stored even when listen failed, so the destructor releases its server and context.
        loops.push_back(std::move(loop));
    }
    // Each server holds its own reference to the certificate.
    if (cert != nullptr) g_object_unref(cert);
    if (!ok) return false;
    // Starting threads only now means that no loop serves while another is still being set up, and
    // that a failed listen leaves no thread running.
    for (auto& loop : loops) {
        Loop* l = loop.get();
        l->thread = std::thread([l] {
            // Asynchronous GLib work begun in a handler reports to the thread's default context,
            // so it must be this one.
            g_main_context_push_thread_default(l->context);
            l->peers->runsHere();
            g_main_loop_run(l->mainLoop);
            g_main_context_pop_thread_default(l->context);
        });
    }
    ticker = g_timeout_add_seconds(1, onTick, this);
    return true;
}

// Opens one more socket on the shared port and hands it to the loop's server. port is read and,
// when 0, replaced by the one bound.
bool StudioServer::listen(Loop& loop, GTlsCertificate* certificate, int& port, std::string& error) {
    GInetAddress* ip = g_inet_address_new_from_string(config.listen.c_str());
    if (ip == nullptr) {
        error = "listen: not an IP address: " + config.listen;
        return false;
    }
    GSocketAddress* where = g_inet_socket_address_new(ip, static_cast<guint16>(port));
    GError* e = nullptr;
    // Our own socket for a longer queue of pending connections than GLib's
    // default of 10: a server restart brings every participant back at once.
    GSocket* socket = g_socket_new(g_inet_address_get_family(ip), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &e);
    g_object_unref(ip);
    bool ok = socket != nullptr;
    if (ok) {
        // GLib uses the backlog at g_socket_listen, so it has to be set before.
        g_socket_set_listen_backlog(socket, kListenBacklog);
        const auto options = certificate != nullptr ? SOUP_SERVER_LISTEN_HTTPS : static_cast<SoupServerListenOptions>(0);
        // The order is fixed: libsoup wants a socket that is already bound and listening. The
        // chain stops at the first failure, so e is set once at most.
        ok = bindShared(socket, where, &e) && g_socket_listen(socket, &e) &&
             soup_server_listen_socket(loop.server, socket, options, &e);
        if (ok && port == 0) {
            GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
            if (bound != nullptr) {
                port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
                g_object_unref(bound);
            }
        }
        // The server keeps its own reference, so the socket stays open.
        g_object_unref(socket);
    }
    g_object_unref(where);
    if (!ok) {
        error = std::string("listen: ") + e->message;
        g_error_free(e);
    }
    return ok;
}

std::string StudioServer::address() const {
    // All loops share one port, so the first one speaks for them. Empty when nothing was started;
    // after a start with port 0 it shows the real port.
    GSList* uris = loops.empty() ? nullptr : soup_server_get_uris(loops.front()->server);
    std::string out;
    if (uris != nullptr) {
        gchar* text = g_uri_to_string(static_cast<GUri*>(uris->data));
        out = text;
        g_free(text);
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return out;
}

// Runs on the main thread while the loops run on theirs; the hub's lock makes that work, and what
// the tick sends reaches the loops through their mailboxes.
gboolean StudioServer::onTick(gpointer self) {
    static_cast<StudioServer*>(self)->hub.tick();
    return G_SOURCE_CONTINUE;
}

void StudioServer::onUpgrade(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer l) {
    auto* loop = static_cast<Loop*>(l);
    const char* forwarded =
        soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "X-Forwarded-For");
    const char* peer = soup_server_message_get_remote_host(msg);
    // The socket's peer may be a proxy, so the forwarded header and the configured proxies go in
    // as well. The result is the address that admit is asked about.
    const std::string address = clientAddress(peer != nullptr ? peer : "", forwarded, loop->owner->config.trustedProxies);
    // No status set: libsoup goes on with the WebSocket handshake.
    if (!loop->peers->admit(msg, address)) plain(msg, kTooManyRequests);
}

void StudioServer::onSocket(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* ws,
                            gpointer l) {
    static_cast<Loop*>(l)->peers->adopt(msg, ws);
}

void StudioServer::onRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                             gpointer l) {
    const StudioServer* s = static_cast<Loop*>(l)->owner;
    if (!isRead(msg)) {
        plain(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
        // HTTP requires a 405 answer to name the methods that are allowed.
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", "GET, HEAD");
        return;
    }
    // Tested before the files, so nothing in the static folder can take over this path.
    if (strcmp(path, kUpdatePath) == 0) {
        s->answerUpdate(msg, query);
        return;
    }
    s->serveFile(msg, path);
}

void StudioServer::answerUpdate(SoupServerMessage* msg, GHashTable* query) const {
    // libsoup passes a null table when the URL has no query.
    const char* product = query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, "product")) : nullptr;
    // The folder is read only for product "call" with a releases folder configured; any other case
    // ends in the same 404 as having no release.
    const auto release = product != nullptr && strcmp(product, "call") == 0 && !config.releasesRoot.empty()
                             ? newestRelease(config.releasesRoot)
                             : std::nullopt;
    if (!release) {
        plain(msg, SOUP_STATUS_NOT_FOUND);
        return;
    }
    // Behind a proxy the request's own URI can carry an inner scheme, host or port, so a
    // configured base wins.
    const std::string body = updateAnswer(*release, config.base.empty() ? requestBase(msg) : config.base);
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    // Keeps caches from answering a later check with an old release.
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
}

void StudioServer::serveFile(SoupServerMessage* msg, const std::string& path) const {
    const FileAnswer a = findFile(folders, path);
    if (a.kind == FileAnswer::Kind::redirect) {
        soup_server_message_set_redirect(msg, SOUP_STATUS_MOVED_PERMANENTLY, a.path.c_str());
        return;
    }
    // The file can vanish or be unreadable after findFile saw it; the null mapping then becomes a
    // 404.
    GMappedFile* file = a.kind == FileAnswer::Kind::file ? g_mapped_file_new(a.path.c_str(), FALSE, nullptr) : nullptr;
    if (file == nullptr) {
        plain(msg, SOUP_STATUS_NOT_FOUND);
        return;
    }
    // The bytes keep the mapping alive after the unref below, and the response body takes its own
    // reference, so the content is not copied into the heap here.
    GBytes* bytes = g_mapped_file_get_bytes(file);
    g_mapped_file_unref(file);
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    // a.path is the real path, so a symlink gets its target's type and a folder the type of its
    // index.html.
    soup_message_headers_replace(headers, "Content-Type", contentType(a.path));
    // Browsers may store the file but must check with the server before using it again.
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    // Browsers then keep to the stated type, so a script whose extension contentType lacks would
    // not run.
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
    g_bytes_unref(bytes);
}

}  // namespace tq::server
