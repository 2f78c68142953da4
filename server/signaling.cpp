/*
 * Runs the rooms: takes connection events, tracks each connection's role and sends through the
 * outbox. A connection starts fresh and becomes studio or guest by an accepted claim or join;
 * after that, received parses, dispatch checks the role, and fromStudio or fromGuest acts.
 * Connections and rooms refer to each other by id, name and slot number, so both endings, shut
 * from this side and closed from the other, go through detach, which clears the room's side. tick
 * applies the time limits.
 */
#include "server/signaling.h"

#include <vector>

#include "server/replies.h"
#include "server/text_rules.h"

namespace tq::server {

Signaling::Signaling(Outbox& o, const Clock& c, SignalingConfig cfg) : outbox(o), clock(c), config(std::move(cfg)) {}

void Signaling::opened(ConnId id) {
    const double now = clock.now();
    conns[id] = Conn{Role::fresh, {}, 0, now, now, 0};
}

void Signaling::heard(ConnId id) {
    const auto it = conns.find(id);
    if (it != conns.end()) it->second.heard = clock.now();
}

void Signaling::receivedBinary(ConnId id) {
    const auto it = conns.find(id);
    if (it == conns.end()) return;
    it->second.heard = clock.now();
    refuse(id, it->second, Error::badMessage);
}

// Too-big and denied end the connection at once, while other errors go to refuse, which counts
// them.
void Signaling::received(ConnId id, std::string_view text) {
    const auto it = conns.find(id);
    if (it == conns.end()) return;
    Conn& c = it->second;
    c.heard = clock.now();
    const Parsed p = parseMessage(text);
    if (p.error == Error::tooBig) {
        shut(id, kCloseTooBig, reply::error(Error::tooBig));
        return;
    }
    if (p.error == Error::denied) {
        shut(id, kClosePolicy, reply::error(Error::denied));
        return;
    }
    if (p.error != Error::none) {
        refuse(id, c, p.error);
        return;
    }
    dispatch(id, c, *p.message);
}

// Errors count in a row: dispatch sets the count back to 0 on an allowed message. shut erases the
// entry behind c, so callers return without touching c again.
void Signaling::refuse(ConnId id, Conn& c, Error e) {
    if (++c.errors >= kErrorsInARow) {
        shut(id, kClosePolicy, reply::error(e));
        return;
    }
    sendTo(id, reply::error(e));
}

namespace {

bool allowed(bool fresh, bool studio, Kind kind) {
    switch (kind) {
    case Kind::studio:
    case Kind::join: return fresh;
    case Kind::ice: return !fresh;
    case Kind::offer:
    case Kind::record:
    case Kind::remove: return studio;
    case Kind::name:
    case Kind::answer:
    case Kind::progress: return !fresh && !studio;
    }
    return false;
}

}  // namespace

void Signaling::dispatch(ConnId id, Conn& c, const Incoming& m) {
    // A well-formed message from the wrong role still counts as an error, as the reset comes after
    // this test.
    if (!allowed(c.role == Role::fresh, c.role == Role::studio, m.kind)) {
        refuse(id, c, Error::notAllowed);
        return;
    }
    c.errors = 0;
    if (m.kind == Kind::studio) return claim(id, m);
    if (m.kind == Kind::join) return join(id, m);
    // The lookup relies on tick erasing only rooms without connections; at would throw if a
    // connection outlived its room.
    Room& room = rooms.at(c.room);
    if (c.role == Role::studio)
        fromStudio(id, room, m);
    else
        fromGuest(c, room, m);
}

// On null the asker has already been answered busy and closed, so the caller just returns. The
// limit stops new rooms only; existing ones still open.
Room* Signaling::roomFor(const std::string& name, ConnId asker) {
    const auto it = rooms.find(name);
    if (it != rooms.end()) return &it->second;
    if (rooms.size() >= config.maxRooms) {
        shut(asker, kCloseNormal, reply::error(Error::busy));
        return nullptr;
    }
    return &rooms[name];
}

void Signaling::claim(ConnId id, const Incoming& m) {
    // Digest first, whatever follows, so the answer takes as long for a room
    // that exists as for one that does not.
    const Digest key = digestOf(m.key);
    // A keyed room opens only to its own key, even when nobody claimed it
    // yet: its guests know the room, never the key.
    if (isKeyedRoom(m.room) && !keyOpensRoom(m.key, m.room)) {
        shut(id, kClosePolicy, reply::error(Error::denied));
        return;
    }
    Room* room = roomFor(m.room, id);
    if (room == nullptr) return;
    if (!room->claimed) {
        room->claimed = true;
        room->key = key;
    } else if (!sameDigest(room->key, key)) {
        shut(id, kClosePolicy, reply::error(Error::denied));
        return;
    }
    // The old studio goes before the new id is stored, because detach sets room->studio to 0.
    // notify is false so guests are not told the studio left in between; they get present below.
    if (room->studio != 0) shut(room->studio, kCloseNormal, reply::bye("replaced"), false);

    Conn& c = conns.at(id);
    c.role = Role::studio;
    c.room = m.room;
    room->studio = id;
    sendTo(id, reply::studioWelcome(m.room, iceServersJson(config.ice, "studio", clock.unixNow()),
                                    room->connectedGuests()));
    for (const Slot& s : room->slots)
        if (s.conn != 0) sendTo(s.conn, reply::studioPresent(true));
}

void Signaling::join(ConnId id, const Incoming& m) {
    Room* room = roomFor(m.room, id);
    if (room == nullptr) return;

    int number = 0;
    std::string token;
    if (m.token) {
        // Every taken slot is compared, so the time says nothing about which matched.
        const Digest presented = digestOf(*m.token);
        for (int n = 1; n <= kSlots; ++n)
            if (room->slot(n).taken && sameDigest(room->slot(n).token, presented)) number = n;
        if (number != 0) token = *m.token;
    }
    if (number != 0) {
        const ConnId holder = room->slot(number).conn;
        // As with a replaced studio, this has to come before slot.conn is set; the studio hears
        // only the new "joined".
        if (holder != 0) shut(holder, kCloseNormal, reply::bye("replaced"), false);
    } else {
        // Counting down leaves the lowest free slot: with 1 and 3 taken, number becomes 4, then 2.
        for (int n = kSlots; n >= 1; --n)
            if (!room->slot(n).taken) number = n;
        if (number == 0) {
            shut(id, kCloseNormal, reply::error(Error::full));
            return;
        }
        // A token the room no longer knows (its hold ran out, the server
        // restarted) is kept: its gid comes back, so the guest's pending
        // pieces still go to its own files.
        token = m.token && isValidToken(*m.token) ? *m.token : randomHex(kTokenBytes);
        room->slot(number) = Slot{true, gidOf(m.room, token), digestOf(token), {}, 0, 0};
    }

    Slot& slot = room->slot(number);
    slot.name = m.name;
    slot.conn = id;
    Conn& c = conns.at(id);
    c.role = Role::guest;
    c.room = m.room;
    c.slot = number;
    // The room holds only the token's digest, so this message is how a guest learns a newly drawn
    // token.
    sendTo(id, reply::guestWelcome(number, slot.gid, token, iceServersJson(config.ice, slot.gid, clock.unixNow()),
                                   room->studio != 0));
    if (room->recording) sendTo(id, reply::record(true, room->take));
    if (room->studio != 0) sendTo(room->studio, reply::guest({number, slot.gid, slot.name}, true));
}

void Signaling::fromStudio(ConnId id, Room& room, const Incoming& m) {
    switch (m.kind) {
    case Kind::offer:
    case Kind::ice: {
        // Only ice can get here with slot 0, since an offer's "to" is required.
        if (m.slot == 0) {
            refuse(id, conns.at(id), Error::badMessage);
            return;
        }
        const ConnId guest = room.slot(m.slot).conn;
        if (guest == 0) {
            sendTo(id, reply::noGuest(m.slot));
            return;
        }
        sendTo(guest, m.kind == Kind::offer ? reply::offer(m.sdp) : reply::ice(0, m.candidate, m.mline));
        return;
    }
    case Kind::record: {
        // Kept in the room for join, which passes the state on to guests who arrive during the
        // recording.
        room.recording = m.on;
        room.take = m.take;
        const std::string text = reply::record(m.on, m.take);
        for (const Slot& s : room.slots)
            if (s.conn != 0) sendTo(s.conn, text);
        return;
    }
    case Kind::remove: {
        Slot& slot = room.slot(m.slot);
        if (!slot.taken) {
            sendTo(id, reply::noGuest(m.slot));
            return;
        }
        // Copied before the slot is cleared, as the last message needs the gid and name. detach
        // then sets only conn and droppedAt, so the slot stays free. A guest who was away is
        // removed with no reply.
        const GuestInfo who{m.slot, slot.gid, slot.name};
        const ConnId guest = slot.conn;
        slot = Slot{};
        if (guest != 0) {
            shut(guest, kCloseNormal, reply::bye("removed"), false);
            sendTo(id, reply::guest(who, false));
        }
        return;
    }
    default: return;  // not the studio's (see allowed)
    }
}

// The slot comes from the connection, not the message, so a guest speaks only for itself. Without
// a studio the relays are dropped, but a name is stored and shows in a later studio's welcome if
// the guest is still connected.
void Signaling::fromGuest(const Conn& c, Room& room, const Incoming& m) {
    Slot& slot = room.slot(c.slot);
    switch (m.kind) {
    case Kind::name:
        slot.name = m.name;
        if (room.studio != 0) sendTo(room.studio, reply::guest({c.slot, slot.gid, slot.name}, true));
        return;
    case Kind::answer:
        if (room.studio != 0) sendTo(room.studio, reply::answer(c.slot, m.sdp));
        return;
    case Kind::ice:
        if (room.studio != 0) sendTo(room.studio, reply::ice(c.slot, m.candidate, m.mline));
        return;
    case Kind::progress:
        if (room.studio != 0) sendTo(room.studio, reply::progress(c.slot, m.total, m.acked));
        return;
    default: return;  // not a guest's (see allowed)
    }
}

// Leaves a guest's slot taken and starts its hold time, so the token can still bring the guest
// back to it.
void Signaling::detach(const Conn& c, bool notify) {
    if (c.role == Role::fresh) return;
    const auto it = rooms.find(c.room);
    if (it == rooms.end()) return;
    Room& room = it->second;
    if (c.role == Role::studio) {
        room.studio = 0;
        if (notify)
            for (const Slot& s : room.slots)
                if (s.conn != 0) sendTo(s.conn, reply::studioPresent(false));
    } else {
        Slot& slot = room.slot(c.slot);
        slot.conn = 0;
        slot.droppedAt = clock.now();
        if (notify && room.studio != 0) sendTo(room.studio, reply::guest({c.slot, slot.gid, slot.name}, false));
    }
    if (!room.hasConnections()) room.emptySince = clock.now();
}

void Signaling::shut(ConnId id, int code, const std::string& last, bool notify) {
    const auto it = conns.find(id);
    if (it == conns.end()) return;
    const Conn c = it->second;
    // Erased first, so if closed is later called for this id it finds nothing and detach does not
    // run twice; the copy above serves detach.
    conns.erase(it);
    if (!last.empty()) sendTo(id, last);
    outbox.close(id, code);
    detach(c, notify);
}

void Signaling::closed(ConnId id) {
    const auto it = conns.find(id);
    if (it == conns.end()) return;
    const Conn c = it->second;
    conns.erase(it);
    detach(c, true);
}

void Signaling::tick() {
    const double now = clock.now();
    // Ids are gathered first because shut erases from conns, which would upset the loop over it.
    std::vector<ConnId> late, idle;
    for (const auto& [id, c] : conns) {
        if (c.role == Role::fresh && now - c.opened >= kFirstMessageSeconds)
            late.push_back(id);
        else if (now - c.heard >= kIdleSeconds)
            idle.push_back(id);
    }
    for (const ConnId id : late) shut(id, kClosePolicy, {});
    for (const ConnId id : idle) shut(id, kCloseIdle, reply::bye("idle"));

    // Runs after the shuts, so rooms they emptied are judged by their new emptySince. A claimed
    // room stays kRoomKeepSeconds after its last connection, whatever its slots; an unclaimed one
    // goes once it is empty and no slot is taken.
    for (auto it = rooms.begin(); it != rooms.end();) {
        Room& room = it->second;
        for (Slot& s : room.slots)
            if (s.taken && s.conn == 0 && now - s.droppedAt >= kSlotHoldSeconds) s = Slot{};
        const bool empty = !room.hasConnections();
        const bool forgotten =
            empty && (room.claimed ? now - room.emptySince >= kRoomKeepSeconds : !room.hasTakenSlots());
        it = forgotten ? rooms.erase(it) : std::next(it);
    }
}

}  // namespace tq::server
