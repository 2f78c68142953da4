#include "server/send_queue.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <optional>

namespace tq::server {

namespace {

// Everything the kernel has taken from the socket's writer so far.
std::optional<uint64_t> kernelTook(GSocket* socket) {
    if (socket == nullptr) return std::nullopt;
    const int fd = g_socket_get_fd(socket);
    tcp_info info{};
    socklen_t size = sizeof info;
    int unacked = 0;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || ioctl(fd, SIOCOUTQ, &unacked) != 0)
        return std::nullopt;
    return info.tcpi_bytes_acked + static_cast<uint64_t>(unacked);
}

// A server's frame is not masked: 2 header bytes, 4 from 126 bytes, 10 from 64 KiB.
std::size_t frameBytes(std::size_t payload) { return payload + (payload < 126 ? 2 : payload < 65536 ? 4 : 10); }

}  // namespace

SendQueue::SendQueue(GSocket* s) {
    const auto taken = kernelTook(s);
    if (!taken) return;
    socket = G_SOCKET(g_object_ref(s));
    takenBefore = *taken;
}

SendQueue::~SendQueue() {
    if (socket != nullptr) g_object_unref(socket);
}

void SendQueue::gave(std::size_t payloadBytes) { given += frameBytes(payloadBytes); }

uint64_t SendQueue::waiting() const {
    const auto now = kernelTook(socket);
    if (!now) return 0;
    const uint64_t taken = *now - takenBefore;
    return given > taken ? given - taken : 0;
}

}  // namespace tq::server
