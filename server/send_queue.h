// How much of what the server gave one WebSocket still waits in libsoup's
// own outgoing queue. libsoup 3 keeps that queue private and tells nothing
// when it writes, so it is worked out: the bytes of the frames given to
// libsoup less what the kernel has taken from the socket since the handshake
// (acknowledged by the peer, TCP_INFO, plus still in the socket's send queue,
// SIOCOUTQ). libsoup's own pings and pongs and TLS records count on the
// kernel's side only, so the figure may fall short by them, never run over.
// 0 when the socket cannot say (not TCP).
//
// The thread of the loop that owns the connection only.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>

namespace tq::server {

class SendQueue {
public:
    // `socket`: the connection's, just after the handshake (kept referenced).
    explicit SendQueue(GSocket* socket);
    ~SendQueue();
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    // A text frame of `payloadBytes` went to libsoup.
    void gave(std::size_t payloadBytes);
    uint64_t waiting() const;

private:
    GSocket* socket = nullptr;  // null when it cannot say
    uint64_t given = 0;
    uint64_t takenBefore = 0;
};

}  // namespace tq::server
