// A stereo FIFO between two threads of one process that run on two audio
// clocks (a DAW's audio thread and a bridge device's I/O thread).
//
// One producer pushes blocks as they come; one consumer pulls exactly the frames
// it needs, resampled by the same Catmull-Rom interpolator and drift controller
// as the ring reader (call/reader.h), so the fill stays near a small target and
// neither side ever waits.
//
// Fields are public for diagnostics and tests; each is written by one side only.
//
// Thread safety: exactly one producer thread (push) and one consumer thread
// (pull). Both are wait- and lock-free, never allocate and make no system call
// (callers pass `now`). The buffer is allocated once, at construction. reset()
// is not safe against either side: call it only while neither runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace tq {

struct DriftFifo {
    static constexpr int kFrames = 32768;
    static constexpr int kMaxFill = kFrames - 8;  // the FIFO never holds more than this
    static constexpr uint64_t kMask = kFrames - 1;

    DriftFifo();
    DriftFifo(const DriftFifo&) = delete;
    DriftFifo& operator=(const DriftFifo&) = delete;

    // Producer. Stores what fits (the rest is dropped and counted in `overflows`)
    // and refreshes the producer's time stamp even when nothing fits.
    void push(const float* left, const float* right, int n, double now);

    // Consumer. Fills n frames of both outputs (audio or zeros); n <= 0 does
    // nothing. `ratio` is source frames per output frame at the nominal rates,
    // `rate` the consumer's own rate; both must be positive.
    void pull(float* left, float* right, int n, double ratio, double rate, double now);

    // Back to empty and unlocked; the counters and the buffer contents stay.
    void reset();

    std::atomic<int32_t> underruns{0};  // consumer: ran out mid-block
    std::atomic<int32_t> overflows{0};  // producer: frames dropped for lack of space
    std::atomic<int32_t> resyncs{0};    // consumer: jumped forward after lagging too far
    std::unique_ptr<float[]> buffer;    // kFrames stereo frames, left then right

    // Producer side.
    std::atomic<uint64_t> writePos{0};     // frames pushed since the last reset
    std::atomic<uint64_t> readPos{0};      // (consumer) frame of the interpolator's x0
    std::atomic<uint64_t> anchorFrame{0};  // writePos before the latest push, under seq
    std::atomic<double> anchorTime{0};     // time of the latest push, under seq
    std::atomic<uint32_t> seq{0};          // odd while the anchor pair changes
    std::atomic<int32_t> maxPush{0};       // largest push since the last reset; read by the consumer

    // Consumer side.
    int32_t maxPull = 0;
    double frac = 0;        // position between x1 and x2, in [0, 1)
    double integral = 0;    // within ±0.05
    double correction = 0;  // within ±0.002
    double fill = 0;        // smoothed buffered source frames
    double target = 0;      // recomputed on every pull
    double elapsed = 0;     // seconds pulled since the last lock
    bool locked = false;

private:
    void readAnchor(uint64_t& frame, double& time) const;
};

}  // namespace tq
