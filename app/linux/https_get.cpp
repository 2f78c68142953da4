/*
 * Fetches one body over HTTPS in two blocking steps. The constructor sends the request, follows
 * redirects itself and sets `body` only for status 200; read() then streams that body to the
 * caller's sink. A null `body` is the one sign of failure, for ok() and read() alike. The stream
 * is consumed as it is read, so read() is meant to be called once.
 */
#include "app/linux/https_get.h"

#include <libsoup/soup.h>

#include "app/update_check.h"

namespace tq::app {

SoupSession* newHttpsSession(GTlsDatabase* trust) {
    SoupSession* session = soup_session_new_with_options("timeout", 15u, "user-agent", "TQ Call", nullptr);
    if (trust != nullptr) soup_session_set_tls_database(session, trust);
    return session;
}

HttpsGet::HttpsGet(SoupSession* session, std::string address, GCancellable* c) : cancel(c) {
    // Hop 0 is the first request, so five redirects allow six requests; a redirect in the sixth
    // answer ends the loop with `body` still null.
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        if (!isHttpsAddress(address)) return;
        message = soup_message_new("GET", address.c_str());
        if (message == nullptr) return;
        // Redirects are followed here, so that each target's scheme is checked.
        soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
        soup_message_headers_replace(soup_message_get_request_headers(message), "Cache-Control", "no-cache");
        GInputStream* in = soup_session_send(session, message, cancel, nullptr);
        // `message` stays set on this path and is freed by the destructor.
        if (in == nullptr) return;
        const unsigned status = soup_message_get_status(message);
        if (status == SOUP_STATUS_OK) {
            body = in;
            return;
        }
        std::string next;
        const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
        if (SOUP_STATUS_IS_REDIRECTION(status) && location != nullptr) {
            gchar* resolved = g_uri_resolve_relative(address.c_str(), location, G_URI_FLAGS_NONE, nullptr);
            if (resolved != nullptr) next = resolved;
            g_free(resolved);
        }
        g_input_stream_close(in, nullptr, nullptr);
        g_object_unref(in);
        g_clear_object(&message);
        if (next.empty()) return;
        address = std::move(next);
    }
}

HttpsGet::~HttpsGet() {
    if (body != nullptr) {
        g_input_stream_close(body, nullptr, nullptr);
        g_object_unref(body);
    }
    g_clear_object(&message);
}

bool HttpsGet::read(std::size_t limit, const std::function<bool(const unsigned char*, std::size_t)>& sink) {
    if (body == nullptr) return false;
    unsigned char buffer[64 * 1024];
    std::size_t total = 0;
    for (;;) {
        const gssize n = g_input_stream_read(body, buffer, sizeof buffer, cancel, nullptr);
        if (n < 0) return false;
        if (n == 0) return true;
        total += static_cast<std::size_t>(n);
        // The limit is checked before the sink sees the piece, so it never gets more than `limit`
        // bytes; a body of exactly `limit` passes. Pieces handed over earlier are not taken back
        // when this returns false.
        if (total > limit || !sink(buffer, static_cast<std::size_t>(n))) return false;
    }
}

}  // namespace tq::app
