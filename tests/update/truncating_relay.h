// A TCP relay on 127.0.0.1 in front of one local port that can cut each
// connection's replies short: with a cut of N bytes it passes the first N
// bytes from the server, then closes both sides. TLS passes through as
// bytes, so the client sees a peer that hung up in the middle of a body.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

namespace tq::test {

class TruncatingRelay {
public:
    TruncatingRelay(int listenPort, int serverPort);
    ~TruncatingRelay();
    TruncatingRelay(const TruncatingRelay&) = delete;
    TruncatingRelay& operator=(const TruncatingRelay&) = delete;

    bool listening() const { return listener >= 0; }
    // 0: pass everything.
    void cutAfter(std::size_t bytes) { cut = bytes; }

private:
    void serve();
    void relay(int client);

    int listener = -1;
    int serverPort;
    std::atomic<std::size_t> cut{0};
    std::atomic<bool> stopping{false};
    std::thread thread;
};

}  // namespace tq::test
