// ProgramAudio: one player of the call's audio on one output device of our
// device layer (hal/hal.h). On the device's I/O thread it mixes the four guest
// rings and, when `withStudio` holds, the studio ring, each through its own
// drift-compensating reader that also converts the ring's rate to the device's.
//
// Threads: start, stop, alive, setRings and the destructor are for the main
// thread. render runs on the device's I/O thread (or a test's): it takes no
// lock, allocates nothing and makes no system call (the time is passed in);
// every failure plays as silence. What the main thread changes while it runs
// (rings, withStudio, gain) is atomic; the readers and `rate` change only while
// the callback is stopped (the layer's stop returns once it no longer runs).
#pragma once

#include <array>
#include <atomic>

#include "call/reader.h"
#include "call/shared.h"
#include "hal/hal.h"

namespace tq::app {

class ProgramAudio {
public:
    static constexpr int kChunk = 2048;            // frames mixed per step
    static constexpr uint32_t kBufferFrames = 256;  // asked of the device; a refusal is fine
    using Rings = std::array<const call::Shared*, 5>;  // guests 1..4, then the studio ring; null: skipped

    explicit ProgramAudio(hal::System& system);
    ~ProgramAudio();  // stops
    ProgramAudio(const ProgramAudio&) = delete;
    ProgramAudio& operator=(const ProgramAudio&) = delete;

    // Stops what plays, reads the device's rate, resets the readers and starts
    // the callback. False (and stopped) when the rate cannot be read or the
    // callback cannot be registered or started.
    bool start(hal::DeviceId device);
    void stop();
    // A device is set and the layer reports it alive.
    bool alive();
    hal::DeviceId playing() const { return device; }
    double deviceRate() const { return rate; }

    // Ring addresses go from null to a mapping, or to the mapping that replaced
    // it (a ring made anew under its name); every one outlives the player.
    void setRings(const Rings& rings);
    std::atomic<bool> withStudio{true};
    std::atomic<float> gain{1.0f};

    // Fills `out`: left on channel 0, right on channel 1 (channels counted
    // across the buffers in order), every other channel silent. `now` is the
    // monotonic clock in seconds, the same for every chunk of one callback.
    void render(hal::BufferList* out, double now);

    static int ioProc(hal::DeviceId device, double now, const hal::BufferList* input, double inputTime,
                      hal::BufferList* output, double outputTime, void* clientData);

private:
    hal::System& system;
    hal::DeviceId device = 0;
    hal::IOProcId procId = nullptr;
    double rate = 48000;
    std::array<std::atomic<const call::Shared*>, 5> rings{};
    std::array<call::Reader, 5> readers{};
    float mixL[kChunk], mixR[kChunk], tmpL[kChunk], tmpR[kChunk];
};

}  // namespace tq::app
