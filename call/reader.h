// The drift-compensating reader of a call ring.
//
// The ring's writer runs on one audio clock (a guest's browser, a DAW's
// interface) and the consumer on another. `pull` keeps a read position a little
// behind the writer and resamples with a 4-point Catmull-Rom interpolator whose
// step a proportional-integral controller nudges (at most ±0.2 %), so that the
// distance to the writer stays near a target that follows the observed delivery
// jitter. It also converts between the two nominal rates.
//
// One Reader serves one ring for one consumer thread; it is not shared between
// threads and never writes to the ring. `pull` is wait- and lock-free, never
// allocates, makes no system call (the caller passes `now`) and never reads
// outside the ring, whatever the header holds: the header comes from another
// process and is clamped to sane bounds (source rate 8000..768000 Hz, writer
// block 1..65536 frames); anything that still makes no sense plays as silence.
//
// Each frame plays at most once: after an underrun or a pause the reader waits
// in silence until a whole lock distance of new frames has arrived instead of
// re-anchoring onto frames it already played. (That a new stream never plays an
// earlier stream's audio is the writer's part: its format change clears the
// slots.)
#pragma once

#include <cstdint>

#include "call/shared.h"

namespace tq::call {

struct Reader {
    int32_t underruns = 0;  // ran out of written frames mid-block; never reset here
    int32_t resyncs = 0;    // jumped forward after falling too far behind; never reset here
    uint64_t readIndex = 0; // absolute frame of the interpolator's x0; a lock never goes back behind it
    uint32_t seenGeneration = 0;
    int32_t maxPull = 0;    // largest n ever asked for, in output frames
    double frac = 0;        // position between x1 and x2, in [0, 1)
    double integral = 0;    // controller integral, within ±0.05
    double correction = 0;  // relative step correction, within ±0.002
    double fill = 0;        // smoothed source frames between the read position and the writer
    double target = 0;      // the fill aimed at, recomputed every call
    double elapsed = 0;     // seconds of output since the last lock
    double jitter = 0;      // peak-hold of the latest block's age, decaying 2 ms per second
    bool locked = false;

    // Audio thread. Fills n frames of both outputs (audio or zeros); n <= 0 does
    // nothing. `now` is the monotonic clock in seconds, read once per callback.
    void pull(const Shared* ring, float* left, float* right, int n, double outRate, double now);

    // Forgets the position and controller state (for a new ring or a restarted
    // output); the two counters are kept.
    void reset();
};

}  // namespace tq::call
