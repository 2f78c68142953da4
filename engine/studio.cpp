/*
 * Turns server messages, timeouts and media events into peer connections. The Roster in `slots`
 * decides what changes and returns actions, and apply() carries them out on Peers. Each media
 * event brings the serial its peer was opened with, and slots.current() filters out those from a
 * peer since replaced. `held` and `answeredOnce` keep remote candidates back until the answer is
 * set, and apply() resets both whenever a slot's peer changes. Outgoing texts go through `out`,
 * which is set only while signaling is up.
 */
#include "engine/studio.h"

namespace tq::engine {

Studio::Studio(Peers& peers, PieceSink& sink, LogFn log, Config config)
    : peers(peers), sink(sink), log(std::move(log)), config(config), slots(config.offerTimeout),
      alive(std::make_shared<bool>(true)) {}

// `peers` is a reference used here, so it must outlive the studio.
Studio::~Studio() {
    for (int slot = 1; slot <= kSlots; ++slot)
        if (slots.at(slot).peer != Roster::PeerState::none) peers.close(slot);
}

void Studio::signalingUp(Send send) { out = std::move(send); }

void Studio::signalingDown() { out = nullptr; }

// False for an empty message, when signaling is down, or when the connection refuses the text;
// nothing is queued for later.
bool Studio::send(const std::string& text) { return !text.empty() && out && out(text); }

// The key is the pair, so a new peer in the same slot gets its own first log line. Serial 0 serves
// for events tied to no peer, and those are logged once in the studio's lifetime.
void Studio::logOnce(uint64_t serial, const std::string& what, const std::string& line) {
    if (logged.emplace(serial, what).second) log(line);
}

void Studio::apply(const std::vector<RosterAction>& actions) {
    for (const RosterAction& a : actions) {
        // Cleared for opening and closing alike, so a new peer never receives candidates meant for
        // the previous one.
        held[a.slot].clear();
        answeredOnce[a.slot] = false;
        if (a.kind == RosterAction::Kind::close) {
            peers.close(a.slot);
        } else {
            const Roster::Slot& s = slots.at(a.slot);
            peers.open(a.slot, s.serial, s.name);
        }
    }
}

// Only the codes "denied" and "bad-room" and the bye reason "replaced" return false. After any
// other bye the result is true, and the client reconnects once the connection closes.
bool Studio::fromServer(std::string_view text, double now) {
    const ServerMessage m = parseServerMessage(text);
    using Type = ServerMessage::Type;
    switch (m.type) {
    case Type::invalid:
        logOnce(0, m.why, "llamada: mensaje del servidor rechazado (" + m.why + ")");
        break;
    case Type::ignored:
        break;
    case Type::welcome:
        peers.setIce(m.ice);
        log("llamada: conectado al servidor, " + std::to_string(m.guests.size()) + " invitados");
        apply(slots.welcome(m.guests, now));
        break;
    case Type::guest:
        log("invitado " + std::to_string(m.guest.slot) + ": " + m.guest.name + (m.joined ? " entra" : " sale"));
        apply(slots.presence(m.guest, m.joined, now));
        break;
    case Type::answer:
        answer(m.from, m.sdp);
        break;
    case Type::ice:
        remoteCandidate(m.from, m.candidate, m.mline);
        break;
    case Type::progress:
        if (progress) progress(m.from, m.total, m.acked);
        break;
    case Type::error:
        // Without a valid slot `from` is 0, and the error is only logged, since there is no peer
        // to give up.
        if (m.code == "no-guest" && m.from) {
            log("invitado " + std::to_string(m.from) + ": ya no está");
            apply(slots.lost(m.from));
        } else {
            log("llamada: el servidor responde " + m.code);
            if (m.code == "denied" || m.code == "bad-room") return false;
        }
        break;
    case Type::bye:
        log("llamada: el servidor cierra (" + m.reason + ")");
        if (m.reason == "replaced") return false;
        break;
    }
    return true;
}

void Studio::tick(double now) {
    const std::vector<RosterAction> expired = slots.expire(now);
    for (const RosterAction& a : expired)
        log("invitado " + std::to_string(a.slot) + ": no contesta a la oferta, se cierra");
    apply(expired);
}

void Studio::answer(int slot, const std::string& sdp) {
    const uint64_t serial = slots.at(slot).serial;
    if (!slots.answered(slot)) {
        logOnce(serial, "answer", "invitado " + std::to_string(slot) + ": respuesta sin oferta, ignorada");
        return;
    }
    // The answer goes in first, then the held candidates in their order of arrival. The swap
    // empties the slot's list, so none is added twice; later candidates go straight to the peer
    // because `answeredOnce` is now true.
    peers.setAnswer(slot, sdp);
    answeredOnce[slot] = true;
    std::vector<Candidate> early;
    early.swap(held[slot]);
    for (const Candidate& c : early) peers.addCandidate(slot, c.text, c.mline);
}

void Studio::remoteCandidate(int slot, const std::string& candidate, int mline) {
    const uint64_t serial = slots.at(slot).serial;
    if (serial == 0) {
        logOnce(0, "ice" + std::to_string(slot), "invitado " + std::to_string(slot) + ": candidato sin conexión, ignorado");
        return;
    }
    if (candidate.empty()) return;  // end of candidates: nothing to add
    if (answeredOnce[slot]) {
        peers.addCandidate(slot, candidate, mline);
    } else if (held[slot].size() < config.maxHeld) {
        held[slot].push_back({candidate, mline});
    } else {
        logOnce(serial, "held", "invitado " + std::to_string(slot) + ": demasiados candidatos antes de la respuesta");
    }
}

void Studio::localOffer(int slot, uint64_t serial, const std::string& sdp) {
    if (!slots.current(slot, serial)) return;
    const std::string msg = offerMessage(slot, sdp);
    // An offer that cannot be sent would never be answered, so the peer is given up now instead of
    // waiting for the timeout.
    if (msg.empty()) {
        log("invitado " + std::to_string(slot) + ": oferta demasiado grande, se cierra");
        apply(slots.lost(slot));
        return;
    }
    send(msg);  // when signaling is down the offer expires and the next `joined` offers again
}

void Studio::localCandidate(int slot, uint64_t serial, const std::string& candidate, int mline) {
    if (!slots.current(slot, serial)) return;
    // A candidate over the limit gives an empty message, which send() drops; the peer itself stays
    // open.
    send(iceMessage(slot, candidate, mline));
}

void Studio::peerFailed(int slot, uint64_t serial, const std::string& why) {
    if (!slots.current(slot, serial)) return;
    log("invitado " + std::to_string(slot) + ": conexión cerrada (" + why + ")");
    apply(slots.lost(slot));
}

void Studio::channelBinary(int slot, uint64_t serial, const uint8_t* data, std::size_t size) {
    if (!slots.current(slot, serial)) return;
    // Copied, because the acknowledgement may come after the slot has changed hands.
    const std::string gid = slots.at(slot).gid;
    Piece piece;
    PieceRefusal refusal;
    if (!parsePiece(data, size, gid, piece, refusal)) {
        // Only the log line is limited to once per peer and reason. The guest is sent a refusal
        // for each bad piece, if refusedMessage() gives one.
        logOnce(serial, "piece " + refusal.why,
                "invitado " + std::to_string(slot) + ": pieza rechazada (" + refusal.why + ")");
        const std::string msg = refusedMessage(refusal);
        if (!msg.empty()) peers.sendText(slot, msg);
        return;
    }
    // The sink may keep the callback longer than the studio lives. The weak pointer expires with
    // `alive`, and it is tested before `this` is used.
    std::weak_ptr<bool> live = alive;
    const AckFn ack = [this, live, slot, gid](const Json& acks) {
        if (live.expired()) return;
        acknowledge(slot, gid, acks);
    };
    sink.onPiece(slot, piece, ack);
}

void Studio::channelText(int slot, uint64_t serial, std::string_view) {
    if (!slots.current(slot, serial)) return;
    logOnce(serial, "text", "invitado " + std::to_string(slot) + ": texto en el canal de piezas, ignorado");
}

void Studio::acknowledge(int slot, const std::string& gid, const Json& acks) {
    // The gid is looked up again, and the reply goes to the slot the roster returns, not blindly
    // to the one the piece came from.
    const int to = slots.ackSlot(slot, gid);
    if (to == 0) return;  // the guest has gone; it sends the pieces again when it is back
    for (const std::string& msg : ackMessages(acks)) peers.sendText(to, msg);
}

// False means the command was not sent, for instance while signaling is down, and it is not
// repeated on reconnecting.
bool Studio::record(bool on, std::string_view take) { return send(recordMessage(on, take)); }

bool Studio::remove(int slot) { return send(removeMessage(slot)); }

}  // namespace tq::engine
