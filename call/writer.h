// The audio writer of one call ring: format changes and block writes.
//
// Every audio writer (TQ Call's guest rings, TQ Send's studio ring, tq-ring)
// goes through this type. It remembers the ring it last stamped and the rate it
// last published there; a block for another ring or at another rate (or NaN)
// is preceded by a format change, which readers see as a new `generation`; a
// format change also clears the ring's audio slots, so no reader ever plays an
// earlier stream's audio as the start of this one.
//
// Real-time safe: no locks, no allocation, one clock read per block (and
// getpid and one 512 KiB clear on a format change). One Writer per writing thread; a ring has one
// writer at a time and the format does not coordinate two.
#pragma once

#include "call/shared.h"

namespace tq::call {

struct Anchor {
    uint64_t frame = 0;
    double time = 0;
};

// Reads (anchorFrame, anchorTime) under `seq`: four attempts, then the values of
// the fourth are used as they are. Wait-free.
Anchor readAnchor(const Shared& ring);

class Writer {
public:
    // Writes n frames (1..kFrames/2) stamped with `now`, making a format change
    // first when needed. n outside that range writes nothing.
    void write(Shared& ring, const float* left, const float* right, int n, double rate, double now);
    // The same, stamped with the monotonic clock.
    void write(Shared& ring, const float* left, const float* right, int n, double rate);

    // Forgets the published format: the next block makes a format change.
    void forget() { lastRing = nullptr; lastRate = 0; }

    const Shared* ring() const { return lastRing; }
    double rate() const { return lastRate; }

private:
    void formatChange(Shared& ring, double rate);

    const Shared* lastRing = nullptr;
    double lastRate = 0;
};

}  // namespace tq::call
