// A signaling core with a clock the test moves and an outbox that keeps what
// each connection was sent and how it was closed.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/signaling.h"

namespace tq::server::test {

using Json = nlohmann::json;

class ManualClock final : public Clock {
public:
    double now() const override { return t; }
    int64_t unixNow() const override { return 1765990000 + static_cast<int64_t>(t); }
    double t = 1000;
};

class Harness final : public Outbox {
public:
    explicit Harness(SignalingConfig config = {}) : core(*this, clock, std::move(config)) {}

    void send(ConnId to, const std::string& text) override { sent[to].push_back(Json::parse(text)); }
    void close(ConnId who, int code) override { closes[who] = code; }

    ConnId open() {
        const ConnId id = next++;
        core.opened(id);
        return id;
    }
    void say(ConnId id, const Json& message) { core.received(id, message.dump()); }
    void sayText(ConnId id, const std::string& text) { core.received(id, text); }

    // A studio that claimed `room` with `key`; its welcome taken off.
    ConnId studio(const std::string& room = "room-one", const std::string& key = "key-12345678") {
        const ConnId id = open();
        say(id, {{"t", "studio"}, {"room", room}, {"key", key}});
        take(id);
        return id;
    }
    // A guest that joined `room`; its welcome stored in `welcome`.
    ConnId guest(const std::string& room = "room-one", const std::string& name = "Ana", Json* welcome = nullptr) {
        const ConnId id = open();
        say(id, {{"t", "join"}, {"room", room}, {"name", name}});
        const Json w = take(id);
        if (welcome != nullptr) *welcome = w;
        return id;
    }

    // The oldest message `id` got and not yet taken; null when none.
    Json take(ConnId id) {
        auto& q = sent[id];
        if (q.empty()) return nullptr;
        Json first = q.front();
        q.erase(q.begin());
        return first;
    }
    std::size_t pending(ConnId id) { return sent[id].size(); }
    bool isClosed(ConnId id) const { return closes.count(id) != 0; }
    int closeCode(ConnId id) const { return closes.count(id) ? closes.at(id) : 0; }
    // The transport reports a drop.
    void drop(ConnId id) { core.closed(id); }
    void pass(double seconds) {
        clock.t += seconds;
        core.tick();
    }

    ManualClock clock;
    Signaling core;
    std::map<ConnId, std::vector<Json>> sent;
    std::map<ConnId, int> closes;
    ConnId next = 1;
};

}  // namespace tq::server::test
