/*
 * Starts a real server process and talks to it as a client would. ServerProcess learns the address
 * from the program's first output line, so the server may pick its own port. WsClient turns
 * libsoup's callbacks into blocking calls: signal handlers fill a queue and set a closed flag
 * while spinUntil runs the main loop, and next and closeCode wait on those. A message is therefore
 * handled during such a wait, not between calls. The two HTTP helpers use blocking calls of their
 * own and do not go through spinUntil.
 */
#include "loopback.h"

#include <csignal>

namespace tq::server::test {

// The condition is tested before each turn of the loop, so one that already holds returns at once.
bool spinUntil(const std::function<bool()>& done) {
    bool expired = false;
    const guint guard = g_timeout_add_seconds(60, [](gpointer e) {
        *static_cast<bool*>(e) = true;
        // Returning G_SOURCE_REMOVE destroys the guard, which is why it is removed by hand below
        // only when it has not fired. Both sources must be gone before the return, as the guard
        // points at a local variable.
        return G_SOURCE_REMOVE;
    }, &expired);
    // Wakes the loop now and then, for conditions that no event of it changes.
    const guint poll = g_timeout_add(20, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
    while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(poll);
    if (!expired) g_source_remove(guard);
    return !expired;
}

// On a failed start, or a first line without the address, base stays empty and running() is false.
ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& args) {
    std::vector<const char*> argv{program.c_str()};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
    if (process == nullptr) return;
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process));
    // Blocks until the server has printed a line or closed its output, so the constructor returns
    // with the address known.
    gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    g_object_unref(out);
    // "tq-studio-server: listening on http://127.0.0.1:PORT/"
    const std::string text = line != nullptr ? line : "";
    g_free(line);
    const auto at = text.find("listening on ");
    if (at == std::string::npos) return;
    base = text.substr(at + 13);
    while (!base.empty() && base.back() == '/') base.pop_back();
    port = std::stoi(base.substr(base.rfind(':') + 1));
}

ServerProcess::~ServerProcess() {
    if (process == nullptr) return;
    g_subprocess_send_signal(process, SIGTERM);
    // Waits for the exit, so the process is gone before the test goes on to remove its folders.
    g_subprocess_wait(process, nullptr, nullptr);
    g_object_unref(process);
}

// The caller owns the session and releases it with g_object_unref.
SoupSession* newSession(const std::string& caFile) {
    SoupSession* session = soup_session_new();
    if (!caFile.empty()) {
        GTlsDatabase* db = g_tls_file_database_new(caFile.c_str(), nullptr);
        soup_session_set_tls_database(session, db);
        g_object_unref(db);
    }
    return session;
}

WsClient::WsClient(SoupSession* session, const std::string& url) {
    SoupMessage* msg = soup_message_new(SOUP_METHOD_GET, url.c_str());
    struct Wait {
        bool done = false;
        SoupWebsocketConnection* ws = nullptr;
    } wait;
    soup_session_websocket_connect_async(
        session, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer w) {
            auto* wait = static_cast<Wait*>(w);
            wait->ws = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
            wait->done = true;
        },
        &wait);
    spinUntil([&] { return wait.done; });
    // Read before the message is released, and also when the upgrade failed, so a test can check
    // the refusal's status.
    status = soup_message_get_status(msg);
    g_object_unref(msg);
    ws = wait.ws;
    if (ws == nullptr) return;
    // The handlers are attached before the loop runs again. They keep a bare pointer to this
    // object, so it must not move.
    g_signal_connect(ws, "message", G_CALLBACK(onMessage), this);
    g_signal_connect(ws, "closed", G_CALLBACK(onClosed), this);
}

WsClient::~WsClient() {
    if (ws == nullptr) return;
    // Disconnected first, so that closing cannot call onClosed on an object being destroyed.
    g_signal_handlers_disconnect_by_data(ws, this);
    if (soup_websocket_connection_get_state(ws) == SOUP_WEBSOCKET_STATE_OPEN)
        soup_websocket_connection_close(ws, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    g_object_unref(ws);
}

void WsClient::onMessage(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer self) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // Parsing with exceptions off queues a discarded value for bad JSON; an exception must not
    // pass through the C code that calls this.
    static_cast<WsClient*>(self)->queue.push_back(Json::parse(std::string(data, size), nullptr, false));
}

void WsClient::onClosed(SoupWebsocketConnection*, gpointer self) { static_cast<WsClient*>(self)->isClosed = true; }

void WsClient::send(const Json& message) { sendText(message.dump()); }

void WsClient::sendText(const std::string& text) {
    // Does nothing once the connection is closing or closed, so a test may send without checking
    // first.
    if (ws != nullptr && soup_websocket_connection_get_state(ws) == SOUP_WEBSOCKET_STATE_OPEN)
        soup_websocket_connection_send_text(ws, text.c_str());
}

Json WsClient::next() {
    // Messages received before a close are still handed out in order; null comes after the last of
    // them.
    spinUntil([&] { return !queue.empty() || isClosed; });
    if (queue.empty()) return nullptr;
    Json j = queue.front();
    queue.pop_front();
    return j;
}

int WsClient::closeCode() {
    if (ws == nullptr) return 0;
    // Messages that arrive during this wait stay queued for next().
    spinUntil([&] { return isClosed; });
    return soup_websocket_connection_get_close_code(ws);
}

HttpReply get(SoupSession* session, const std::string& url) {
    SoupMessage* msg = soup_message_new(SOUP_METHOD_GET, url.c_str());
    HttpReply reply;
    if (msg == nullptr) return reply;
    // Redirects are not followed, so the reply shows the redirect's own status and Location.
    soup_message_set_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
    GBytes* body = soup_session_send_and_read(session, msg, nullptr, nullptr);
    reply.status = soup_message_get_status(msg);
    if (body != nullptr) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
        reply.body.assign(data, size);
        g_bytes_unref(body);
    }
    // The header strings belong to the message, so they are copied into the reply before it is
    // released.
    SoupMessageHeaders* headers = soup_message_get_response_headers(msg);
    const char* type = soup_message_headers_get_content_type(headers, nullptr);
    reply.contentType = type != nullptr ? type : "";
    const char* location = soup_message_headers_get_one(headers, "Location");
    reply.location = location != nullptr ? location : "";
    g_object_unref(msg);
    return reply;
}

HttpReply rawGet(int port, const std::string& path) {
    HttpReply reply;
    GSocketClient* client = g_socket_client_new();
    GSocketConnection* conn =
        g_socket_client_connect_to_host(client, "127.0.0.1", static_cast<guint16>(port), nullptr, nullptr);
    g_object_unref(client);
    if (conn == nullptr) return reply;
    // The path goes into the request line unchanged, with no URL parsing in between. "Connection:
    // close" makes the server end the connection, which is what ends the read loop below.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
    g_output_stream_write_all(out, request.data(), request.size(), nullptr, nullptr, nullptr);
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(conn));
    std::string all;
    char buffer[4096];
    gssize n;
    while ((n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr)) > 0) all.append(buffer, n);
    g_object_unref(conn);
    // The status follows the nine characters of "HTTP/1.1 ": "HTTP/1.1 404 Not Found" gives 404.
    // Without that prefix it stays 0.
    if (all.compare(0, 9, "HTTP/1.1 ") == 0) reply.status = static_cast<guint>(std::stoi(all.substr(9, 3)));
    const auto end = all.find("\r\n\r\n");
    if (end != std::string::npos) reply.body = all.substr(end + 4);
    return reply;
}

}  // namespace tq::server::test
