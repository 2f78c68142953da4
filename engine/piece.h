// Recording pieces on a guest's data channel: the binary message format
// ("TQP1", header length, JSON header, bytes), and the text messages the
// studio answers with ("ack" batches, "refused").
//
// The piece's gid is the gid of the slot whose channel carried it, never a
// header field, so a guest can only write its own files. Missing header
// fields take the same defaults as a page's "chunk" message. Plain functions,
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/json.h"

namespace tq::engine {

struct Piece {
    std::string gid;
    std::string take = "Toma";
    std::string kind = "video";
    std::string ext = "bin";
    std::string name = "Invitado";
    int32_t sr = 48000, ch = 2, bits = 24;  // 0 also reads as these
    uint64_t off = 0;
    bool last = false;
    Json prio = 0, seq = 0, pi = 0;         // copied into the acknowledgement as they came
    const uint8_t* data = nullptr;          // the piece's bytes, inside the message
    std::size_t size = 0;
};

struct PieceRefusal {
    std::string why;
    bool hasIds = false;  // seq and pi could be read: the guest is told
    Json seq, pi;
};

// Reads one binary message of `size` bytes from the channel of `gid`'s slot.
// True with `piece` filled (its bytes pointing into `message`), or false with
// `refusal` saying why.
bool parsePiece(const uint8_t* message, std::size_t size, const std::string& gid, Piece& piece,
                PieceRefusal& refusal);

// The acknowledgement object of a piece: gid, take, prio, seq, pi.
Json ackOf(const Piece& piece);

// `acks` (an array of acknowledgement objects) as "ack" text messages, each
// within one data-channel message; usually one.
std::vector<std::string> ackMessages(const Json& acks);

// {"t":"refused","seq":…,"pi":…,"why":…}; empty when the ids were not read.
std::string refusedMessage(const PieceRefusal& refusal);

}  // namespace tq::engine
