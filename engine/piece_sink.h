// Where the pieces from the guests' data channels go: TQ Call's recording
// receiver implements this. Main thread only.
#pragma once

#include <functional>

#include "engine/json.h"
#include "engine/piece.h"

namespace tq::engine {

// Sends acknowledgement objects (an array of ackOf() objects) back to the
// guest that sent the pieces, on its current channel; call it only once the
// pieces' data is on disk. Cheap to copy, safe to keep and to call later,
// any number of times; acknowledgements for a guest that has gone are dropped.
using AckFn = std::function<void(const Json& acks)>;

class PieceSink {
public:
    virtual ~PieceSink() = default;
    // One well-formed piece from `slot`'s guest (piece.gid is the slot's). The
    // piece's bytes live until this returns. A piece that cannot be taken now
    // gets no acknowledgement; the guest sends it again.
    virtual void onPiece(int slot, const Piece& piece, const AckFn& ack) = 0;
};

}  // namespace tq::engine
