#include "app/engine_pieces.h"

namespace tq::app {

void EnginePieces::onPiece(int slot, const engine::Piece& piece, const engine::AckFn& ack) {
    const auto key = std::make_pair(slot, piece.gid);
    auto found = bySender.find(key);
    // Every callback of one guest reaches the same channel, so the first one
    // serves all of that guest's batches.
    if (found == bySender.end()) found = bySender.emplace(key, intake.addSource(ack)).first;
    RecordingPiece p;
    p.gid = piece.gid;
    p.take = piece.take;
    p.kind = piece.kind;
    p.ext = piece.ext;
    p.name = piece.name;
    p.sr = piece.sr;
    p.ch = piece.ch;
    p.bits = piece.bits;
    p.off = piece.off;
    p.last = piece.last;
    p.prio = piece.prio;
    p.seq = piece.seq;
    p.pi = piece.pi;
    p.bytes = piece.data;
    p.size = piece.size;
    intake.take(found->second, p);
}

void EnginePieces::clear() {
    for (const auto& [sender, source] : bySender) intake.removeSource(source);
    bySender.clear();
}

}  // namespace tq::app
