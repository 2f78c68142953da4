/*
 * Puts the connection loops' calls into the signaling core and the per-address count behind one
 * mutex, and turns the core's answers into posts to the mailbox of the loop that an id names. The
 * core calls send and close from inside those locked calls, so these two run with the mutex
 * already held and must not lock it again.
 */
#include "server/signaling_hub.h"

namespace tq::server {

SignalingHub::SignalingHub(const Clock& clock, SignalingConfig config, std::size_t maxPerAddress)
    : limit(maxPerAddress), signaling(*this, clock, std::move(config)) {}

void SignalingHub::addLoop(LoopMailbox& loop) { loops.push_back(&loop); }

bool SignalingHub::take(const std::string& address) {
    const std::lock_guard<std::mutex> hold(mutex);
    return limit.take(address);
}

void SignalingHub::give(const std::string& address) {
    const std::lock_guard<std::mutex> hold(mutex);
    limit.give(address);
}

void SignalingHub::opened(ConnId id) {
    const std::lock_guard<std::mutex> hold(mutex);
    signaling.opened(id);
}

void SignalingHub::received(ConnId id, std::string_view text) {
    const std::lock_guard<std::mutex> hold(mutex);
    signaling.received(id, text);
}

void SignalingHub::receivedBinary(ConnId id) {
    const std::lock_guard<std::mutex> hold(mutex);
    signaling.receivedBinary(id);
}

void SignalingHub::heard(ConnId id) {
    const std::lock_guard<std::mutex> hold(mutex);
    signaling.heard(id);
}

void SignalingHub::closed(ConnId id) {
    const std::lock_guard<std::mutex> hold(mutex);
    signaling.closed(id);
}

void SignalingHub::tick() {
    const std::lock_guard<std::mutex> hold(mutex);
    signaling.tick();
}

void SignalingHub::send(ConnId to, const std::string& text) {
    const unsigned loop = loopOf(to);
    // Connection 3 of loop 2 has id 3 << 6 | 2 = 194, and 194 & 63 gives 2 again. An id that names
    // no added loop is dropped. Code 0 marks a text to send, not a close.
    if (loop < loops.size()) loops[loop]->post(to, 0, text);
}

void SignalingHub::close(ConnId who, int code) {
    const unsigned loop = loopOf(who);
    if (loop < loops.size()) loops[loop]->post(who, code, {});
}

}  // namespace tq::server
