// The signaling core: every decision of docs/call-protocol.md's "Signaling"
// (roles, rooms, slots, tokens, relay, time-outs, error counting) without a
// socket. The transport numbers each WebSocket (ConnId, never 0 or reused),
// reports what happens on it, and carries out what the core asks through
// Outbox. Once the core asks to close a connection it has already forgotten
// it: later reports about that id are ignored.
//
// A keyed room (text_rules.h) is claimed only with the key it was made from;
// any other room by its first claim. Rooms live in memory. A room a studio claimed is forgotten
// kRoomKeepSeconds after its last connection left; one no studio claimed
// (only guests waited in it) as soon as it has neither connections nor taken
// slots.
//
// One caller at a time: the server's loops call it under SignalingHub's lock.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/clock.h"
#include "server/errors.h"
#include "server/ice_servers.h"
#include "server/message.h"
#include "server/room.h"

namespace tq::server {

class Outbox {
public:
    virtual ~Outbox() = default;
    virtual void send(ConnId to, const std::string& text) = 0;
    // Close with a WebSocket close code, after what was sent before.
    virtual void close(ConnId who, int code) = 0;
};

struct SignalingConfig {
    IceConfig ice;
    std::size_t maxRooms = 10000;
};

class Signaling {
public:
    Signaling(Outbox& outbox, const Clock& clock, SignalingConfig config);

    void opened(ConnId id);
    void received(ConnId id, std::string_view text);
    void receivedBinary(ConnId id);
    // Any frame at all (a pong too): the connection is alive.
    void heard(ConnId id);
    // The transport saw the connection end.
    void closed(ConnId id);
    // Time-outs; the transport calls it about once a second.
    void tick();

    std::size_t roomCount() const { return rooms.size(); }
    std::size_t connectionCount() const { return conns.size(); }

private:
    enum class Role { fresh, studio, guest };
    struct Conn {
        Role role = Role::fresh;
        std::string room;
        int slot = 0;
        double opened = 0;
        double heard = 0;
        int errors = 0;
    };

    void dispatch(ConnId id, Conn& c, const Incoming& m);
    void claim(ConnId id, const Incoming& m);
    void join(ConnId id, const Incoming& m);
    void fromStudio(ConnId id, Room& room, const Incoming& m);
    void fromGuest(const Conn& c, Room& room, const Incoming& m);

    // An error reply; bad-message, not-allowed and bad-room count towards the
    // close after kErrorsInARow.
    void refuse(ConnId id, Conn& c, Error e);
    // Sends `last` (if any), forgets the connection and closes it. `notify`:
    // the room hears that it left (studio absent, guest left).
    void shut(ConnId id, int code, const std::string& last, bool notify = true);
    // Takes the connection out of its room.
    void detach(const Conn& c, bool notify);
    Room* roomFor(const std::string& name, ConnId asker);
    void sendTo(ConnId id, const std::string& text) { outbox.send(id, text); }

    Outbox& outbox;
    const Clock& clock;
    SignalingConfig config;
    std::unordered_map<ConnId, Conn> conns;
    std::unordered_map<std::string, Room> rooms;
};

}  // namespace tq::server
