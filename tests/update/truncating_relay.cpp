/*
 * Listens on a loopback port and, on one background thread, pairs each accepted client with a
 * fresh connection to the server port, copying bytes both ways until a side ends, a send fails or
 * the reply limit is reached. The destructor shares the listening socket and the stop flag with
 * that thread, so it has to end the thread before releasing the socket.
 */
#include "tests/update/truncating_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tq::test {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

TruncatingRelay::TruncatingRelay(int listenPort, int server) : serverPort(server) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in a = loopback(listenPort);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 8) != 0) {
        ::close(listener);
        // Makes listening() false and keeps the destructor from closing the descriptor again; no
        // thread has been started.
        listener = -1;
        return;
    }
    thread = std::thread([this] { serve(); });
}

TruncatingRelay::~TruncatingRelay() {
    stopping = true;
    // Wakes a blocked accept4 so that join can return; closing waits until after the join, while
    // the thread may still use the descriptor.
    if (listener >= 0) ::shutdown(listener, SHUT_RDWR);
    if (thread.joinable()) thread.join();
    if (listener >= 0) ::close(listener);
}

// One connection at a time: TQ Call makes them one after another.
void TruncatingRelay::serve() {
    while (!stopping) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        relay(client);
        ::close(client);
    }
}

void TruncatingRelay::relay(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopback(serverPort);
    if (::connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(server);
        return;
    }
    // Read once per connection, so a later cutAfter only affects the next one.
    const std::size_t limit = cut;
    std::size_t passed = 0;
    char buffer[16384];
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    // The 200 ms timeout lets an idle connection notice stopping.
    while (!stopping && ::poll(fds, 2, 200) >= 0) {
        bool done = false;
        for (int i = 0; i < 2 && !done; ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                done = true;
                break;
            }
            if (i == 1 && limit > 0) {
                // With a limit of 100000 and 98304 bytes passed, a read of 16384 is trimmed to
                // 1696; those are still sent below before done ends the loop.
                if (passed + static_cast<std::size_t>(n) >= limit) {
                    n = static_cast<ssize_t>(limit - passed);
                    done = true;
                }
                passed += static_cast<std::size_t>(n);
            }
            const int to = i == 0 ? server : client;
            for (ssize_t sent = 0; sent < n;) {
                const ssize_t m = ::send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
                if (m <= 0) {
                    done = true;
                    break;
                }
                sent += m;
            }
        }
        if (done) break;
    }
    ::close(server);
}

}  // namespace tq::test
