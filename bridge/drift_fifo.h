// A stereo FIFO between two threads of one process that run on two audio
// clocks (a DAW's audio thread and a bridge device's I/O thread).
//
// One producer pushes blocks as they come; one consumer pulls exactly the frames
// it needs, resampled by the same Catmull-Rom interpolator and drift controller
// as the ring reader (call/reader.h), so the fill stays near a small target and
// neither side ever waits.
//
// Thread safety: exactly one producer thread (push) and one consumer thread
// (pull). Both are wait- and lock-free, never allocate and make no system call
// (callers pass `now`). The buffer is allocated once, at construction; that and
// reset() are the only calls that are not real-time safe with respect to the
// other side: reset() needs both sides stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace tq {

class DriftFifo {
public:
    static constexpr int kFrames = 32768;
    static constexpr int kMaxFill = kFrames - 8;  // the FIFO never holds more than this
    static constexpr uint64_t kMask = kFrames - 1;

    DriftFifo();

    // Producer. Stores what fits (the rest is dropped and counted in `overflows`)
    // and refreshes the producer's time stamp even when nothing fits.
    void push(const float* left, const float* right, int n, double now);

    // Consumer. Fills n frames of both outputs (audio or zeros); n <= 0 does
    // nothing. `ratio` is source frames per output frame at the nominal rates,
    // `rate` the consumer's own rate; both must be positive.
    void pull(float* left, float* right, int n, double ratio, double rate, double now);

    // Back to empty and unlocked; the counters and the buffer contents stay.
    // Only while neither side runs.
    void reset();

    std::atomic<int32_t> underruns{0};  // consumer: ran out mid-block
    std::atomic<int32_t> overflows{0};  // producer: frames dropped for lack of space
    std::atomic<int32_t> resyncs{0};    // consumer: jumped forward after lagging too far

    // Consumer-side state, readable for tests and diagnostics on the consumer thread.
    double fill = 0, target = 0, correction = 0, integral = 0, elapsed = 0, frac = 0;
    bool locked = false;
    uint64_t readPosition() const { return readPos.load(std::memory_order_relaxed); }
    uint64_t writePosition() const { return writePos.load(std::memory_order_relaxed); }

private:
    std::unique_ptr<float[]> buffer;  // kFrames stereo frames, left then right
    std::atomic<uint64_t> writePos{0};
    std::atomic<uint64_t> readPos{0};
    std::atomic<uint64_t> anchorFrame{0};
    std::atomic<double> anchorTime{0};
    std::atomic<uint32_t> seq{0};
    int32_t maxPush = 0;
    int32_t maxPull = 0;
};

}  // namespace tq
