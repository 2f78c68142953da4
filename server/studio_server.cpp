#include "server/studio_server.h"

#include "server/releases.h"

namespace tq::server {

namespace {

constexpr const char* kSocketPath = "/call/ws";
constexpr const char* kUpdatePath = "/wp-json/tql/v1/latest";
constexpr int kListenBacklog = 1024;

// libsoup 3.2 has no name for 429.
constexpr guint kTooManyRequests = 429;

void plain(SoupServerMessage* msg, guint status) {
    const char* reason = status == kTooManyRequests ? "Too Many Requests" : soup_status_get_phrase(status);
    soup_server_message_set_status(msg, status, reason);
    soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, reason, strlen(reason));
}

bool isRead(SoupServerMessage* msg) {
    const char* method = soup_server_message_get_method(msg);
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

}  // namespace

StudioServer::StudioServer(const Config& c, const Clock& clock)
    : config(c),
      folders{c.staticRoot, c.studioRoot, c.releasesRoot},
      peers(std::make_unique<WebSocketPeers>(clock, SignalingConfig{c.ice, c.maxRooms}, c.maxPerAddress)) {}

StudioServer::~StudioServer() {
    if (server != nullptr) {
        soup_server_disconnect(server);
        g_object_unref(server);
    }
}

bool StudioServer::start(std::string& error) {
    server = soup_server_new("server-header", "tq-studio-server", nullptr);
    SoupServerListenOptions options = static_cast<SoupServerListenOptions>(0);
    GError* e = nullptr;
    if (!config.tlsCertificate.empty()) {
        GTlsCertificate* cert =
            g_tls_certificate_new_from_files(config.tlsCertificate.c_str(), config.tlsKey.c_str(), &e);
        if (cert == nullptr) {
            error = std::string("TLS certificate: ") + e->message;
            g_error_free(e);
            return false;
        }
        soup_server_set_tls_certificate(server, cert);
        g_object_unref(cert);
        options = SOUP_SERVER_LISTEN_HTTPS;
    }
    soup_server_add_handler(server, kSocketPath, onUpgrade, this, nullptr);
    soup_server_add_websocket_handler(server, kSocketPath, nullptr, nullptr, onSocket, this, nullptr);
    soup_server_add_handler(server, nullptr, onRequest, this, nullptr);

    GInetAddress* ip = g_inet_address_new_from_string(config.listen.c_str());
    if (ip == nullptr) {
        error = "listen: not an IP address: " + config.listen;
        return false;
    }
    GSocketAddress* where = g_inet_socket_address_new(ip, static_cast<guint16>(config.port));
    // Our own socket for a longer queue of pending connections than GLib's
    // default of 10: a server restart brings every participant back at once.
    GSocket* socket = g_socket_new(g_inet_address_get_family(ip), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &e);
    g_object_unref(ip);
    bool ok = socket != nullptr;
    if (ok) {
        g_socket_set_listen_backlog(socket, kListenBacklog);
        ok = g_socket_bind(socket, where, TRUE, &e) && g_socket_listen(socket, &e) &&
             soup_server_listen_socket(server, socket, options, &e);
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
    GSList* uris = soup_server_get_uris(server);
    std::string out;
    if (uris != nullptr) {
        gchar* text = g_uri_to_string(static_cast<GUri*>(uris->data));
        out = text;
        g_free(text);
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return out;
}

void StudioServer::onUpgrade(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
    auto* s = static_cast<StudioServer*>(self);
    const char* forwarded =
        soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "X-Forwarded-For");
    const char* peer = soup_server_message_get_remote_host(msg);
    const std::string address = clientAddress(peer != nullptr ? peer : "", forwarded, s->config.trustedProxies);
    // No status set: libsoup goes on with the WebSocket handshake.
    if (!s->peers->admit(msg, address)) plain(msg, kTooManyRequests);
}

void StudioServer::onSocket(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* ws,
                            gpointer self) {
    static_cast<StudioServer*>(self)->peers->adopt(msg, ws);
}

void StudioServer::onRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                             gpointer self) {
    auto* s = static_cast<StudioServer*>(self);
    if (!isRead(msg)) {
        plain(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", "GET, HEAD");
        return;
    }
    if (strcmp(path, kUpdatePath) == 0) {
        s->answerUpdate(msg, query);
        return;
    }
    s->serveFile(msg, path);
}

void StudioServer::answerUpdate(SoupServerMessage* msg, GHashTable* query) {
    const char* product = query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, "product")) : nullptr;
    const auto release = product != nullptr && strcmp(product, "call") == 0 && !config.releasesRoot.empty()
                             ? newestRelease(config.releasesRoot)
                             : std::nullopt;
    if (!release) {
        plain(msg, SOUP_STATUS_NOT_FOUND);
        return;
    }
    const std::string body = updateAnswer(*release, config.base.empty() ? requestBase(msg) : config.base);
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
}

void StudioServer::serveFile(SoupServerMessage* msg, const std::string& path) {
    const FileAnswer a = findFile(folders, path);
    if (a.kind == FileAnswer::Kind::redirect) {
        soup_server_message_set_redirect(msg, SOUP_STATUS_MOVED_PERMANENTLY, a.path.c_str());
        return;
    }
    GMappedFile* file = a.kind == FileAnswer::Kind::file ? g_mapped_file_new(a.path.c_str(), FALSE, nullptr) : nullptr;
    if (file == nullptr) {
        plain(msg, SOUP_STATUS_NOT_FOUND);
        return;
    }
    GBytes* bytes = g_mapped_file_get_bytes(file);
    g_mapped_file_unref(file);
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Content-Type", contentType(a.path));
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
    g_bytes_unref(bytes);
}

}  // namespace tq::server
