// Where guests' recording pieces go in, whoever delivers them: the studio
// page's "chunk" messages, and the call engine's data channels. Every source
// gets the same file keys, names, folders and checks; only where its
// acknowledgements go differs.
//
// Main thread only: a source is added, fed and removed from the main thread,
// and its acknowledgements are delivered there, from the main loop.
//
// What a caller can count on:
// - take() writes the piece at its offset into its file before it returns, or
//   refuses it. It never acknowledges anything itself.
// - A piece taken is acknowledged later, in a batch, through its source's
//   delivery: one call per batch with a JSON array of {"gid","take","prio",
//   "seq","pi"}, in the order the pieces were taken. A batch closes 20 ms
//   after its first piece (sooner while pieces come in faster than the disk
//   takes them) and is delivered only once the data of every file it touched
//   is on stable storage, usually a few milliseconds after it closed.
// - No acknowledgement ever comes for a piece that was refused, whose file
//   could not be synced, whose source was removed before its batch was
//   delivered, or that was taken before the session changed (acks never
//   cross from one session's page or call to the next). The guest keeps such
//   a piece and sends it again; a piece sent twice is written twice, harmlessly.
// - take() refuses (false, logged, nothing written) while the session is
//   changing (from "open" or "home" until the new page announces itself), when
//   the file cannot be created or written (a full disk, a removed or read-only
//   folder, the file size limit), and when off + length does not fit a file.
//   A refusal means "not now": the caller answers nothing and the guest sends
//   the piece again. Fields of the wrong kind or size are the caller's to
//   check before a piece is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "app/message.h"

namespace tq::app {

// One piece, its fields already read and its bytes decoded. Empty texts and
// non-positive formats take their defaults: take "Toma", kind "video", ext
// "bin", gid "g", name "Invitado", sr 48000, ch 2, bits 24. The texts and the
// bytes need to live only until take() returns.
struct RecordingPiece {
    std::string_view gid, take, kind, ext, name;
    int32_t sr = 0, ch = 0, bits = 0;  // read only when the piece opens its file
    uint64_t off = 0;                  // from the start of the payload (after a WAV file's header)
    bool last = false;                 // the file is complete: synced, logged, an MP4 rewrapped
    Json prio = 0, seq = 0, pi = 0;    // copied into the acknowledgement unchanged
    const uint8_t* bytes = nullptr;
    size_t size = 0;
};

class RecordingIntake {
public:
    using SourceId = uint32_t;
    // Gets one batch of acknowledgements (a JSON array), on the main thread.
    using Delivery = std::function<void(const Json& acks)>;

    virtual ~RecordingIntake() = default;

    // A new source; its acknowledgements go to `deliver` until it is removed.
    virtual SourceId addSource(Delivery deliver) = 0;
    // The source is gone (its channel closed): nothing more is delivered to it.
    virtual void removeSource(SourceId source) = 0;
    // Writes one piece of `source`; false when it is refused (see above).
    virtual bool take(SourceId source, const RecordingPiece& piece) = 0;
};

}  // namespace tq::app
