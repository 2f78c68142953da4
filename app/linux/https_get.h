// One HTTPS GET with libsoup 3's blocking API, for a worker thread: no cached
// data, a 15-second I/O time-out, redirects followed only to https addresses
// (at most kMaxRedirects), and a body only for status 200, read within a
// size limit.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

typedef struct _SoupSession SoupSession;
typedef struct _SoupMessage SoupMessage;
typedef struct _GInputStream GInputStream;
typedef struct _GTlsDatabase GTlsDatabase;
typedef struct _GCancellable GCancellable;

namespace tq::app {

// A session for one worker thread; `trust` (tests only) replaces the system's
// certificate store. Free with g_object_unref.
SoupSession* newHttpsSession(GTlsDatabase* trust);

class HttpsGet {
public:
    static constexpr int kMaxRedirects = 5;

    // `cancel` (may be null) ends the request and its reads early.
    HttpsGet(SoupSession* session, std::string address, GCancellable* cancel);
    ~HttpsGet();
    HttpsGet(const HttpsGet&) = delete;
    HttpsGet& operator=(const HttpsGet&) = delete;

    // False when the request failed, left https, or did not answer 200.
    bool ok() const { return body != nullptr; }
    // Hands the body to `sink` piece by piece; false when reading failed, the
    // body grew past `limit` bytes, or `sink` said false.
    bool read(std::size_t limit, const std::function<bool(const unsigned char*, std::size_t)>& sink);

private:
    GCancellable* cancel;
    SoupMessage* message = nullptr;
    GInputStream* body = nullptr;
};

}  // namespace tq::app
