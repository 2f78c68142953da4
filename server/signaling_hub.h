// The signaling core and the per-address count, shared by the server's
// connection loops (one thread and GMainContext each) behind one mutex. A
// connection belongs to the loop that accepted it, named by the low bits of
// its ConnId. What the core asks for a connection (send, close) goes to its
// loop's mailbox, in the order the core decided it, and that loop's thread
// carries it out, never inside the core's call.
//
// Any thread. Loops are added before any of them runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/address_limit.h"
#include "server/limits.h"
#include "server/signaling.h"

namespace tq::server {

constexpr unsigned kLoopBits = 6;
static_assert(1u << kLoopBits == kMaxLoops);

// The `serial`th connection (from 1) of loop `loop`: never 0, never reused.
inline ConnId connIdOf(uint64_t serial, unsigned loop) { return serial << kLoopBits | loop; }
inline unsigned loopOf(ConnId id) { return static_cast<unsigned>(id & (kMaxLoops - 1)); }

class LoopMailbox {
public:
    virtual ~LoopMailbox() = default;
    // Called with the hub's lock held: queues, and wakes the loop unless the
    // caller is that loop's own thread (which empties its mailbox after every
    // call into the hub).
    virtual void post(ConnId to, int closeCode, std::string text) = 0;
};

class SignalingHub final : private Outbox {
public:
    SignalingHub(const Clock& clock, SignalingConfig config, std::size_t maxPerAddress);

    // Loop number `loops().size()`.
    void addLoop(LoopMailbox& loop);

    // The per-address count (address_limit.h).
    bool take(const std::string& address);
    void give(const std::string& address);

    // Signaling's reports, under the lock.
    void opened(ConnId id);
    void received(ConnId id, std::string_view text);
    void receivedBinary(ConnId id);
    void heard(ConnId id);
    void closed(ConnId id);
    void tick();

private:
    void send(ConnId to, const std::string& text) override;
    void close(ConnId who, int code) override;

    std::mutex mutex;
    AddressLimit limit;
    Signaling signaling;
    std::vector<LoopMailbox*> loops;
};

}  // namespace tq::server
