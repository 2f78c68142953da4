// Connects one plug-in instance to one bridge device (chosen by bridge channel)
// and carries stereo audio between the DAW's clock and the device's clock
// through a drift FIFO.
//
// direction 0 (TQ Send): the processor pushes into `fifo`, the device callback pulls.
// direction 1 (TQ Receive): the device callback pushes, the processor pulls.
//
// Threads: construction, destruction and timerCallback on the message thread
// (the 500 ms watch opens, closes and reopens the device). ioProc runs on the
// device's I/O thread: wait- and lock-free, no allocation, one clock read per
// chunk. The processor writes `wantChannel` and `hostRate` and touches `fifo`
// and reads `deviceRate` only between enterDaw() and leaveDaw(); the editor
// reads `running` and `openChannel`.
#pragma once

#include <atomic>
#include <cstdint>

#include <juce_events/juce_events.h>

#include "bridge/drift_fifo.h"
#include "hal/hal.h"

namespace tq {

class BridgeLink : public juce::Timer {
public:
    static constexpr int kChunk = 2048;
    static constexpr uint32_t kBufferFrames = 128;
    static constexpr int kStallTicks = 4;

    // Uses the process's device layer unless one is given (tests).
    explicit BridgeLink(int direction, hal::System* system = nullptr);
    ~BridgeLink() override;
    BridgeLink(const BridgeLink&) = delete;
    BridgeLink& operator=(const BridgeLink&) = delete;

    // Watch and reopen; message thread (also called directly by tests).
    void timerCallback() override;

    static int ioProc(hal::DeviceId device, double now, const hal::BufferList* input, double inputTime,
                      hal::BufferList* output, double outputTime, void* clientData);

    // Switches every stream of one side of the open device on or off for our callback.
    void setStreamUsage(hal::Scope scope, bool on);

    // DAW audio thread, around every use of `fifo`: enterDaw() tells whether the
    // FIFO may be used now (the device is running); leaveDaw() must follow either
    // way. Wait- and lock-free. A reopen resets the FIFO only once the DAW side
    // has left, so a block never has the FIFO reset under it.
    bool enterDaw() {
        dawInside.fetch_add(1, std::memory_order_seq_cst);  // before the load: see waitForDaw
        return running.load(std::memory_order_seq_cst);
    }
    void leaveDaw() { dawInside.fetch_sub(1, std::memory_order_release); }

    hal::DeviceId device = 0;
    hal::IOProcId procId = nullptr;
    const int direction;
    DriftFifo fifo;
    std::atomic<int> wantChannel{0};
    std::atomic<int> openChannel{0};
    std::atomic<bool> running{false};
    std::atomic<double> deviceRate{48000.0};
    std::atomic<double> hostRate{0.0};
    std::atomic<uint64_t> callbacks{0};
    uint64_t lastCallbacks = 0;
    int stalls = 0;

private:
    bool waitForDaw();
    void close();
    void open(int channel);
    void render(hal::BufferList& output);
    void capture(const hal::BufferList& input);

    hal::System& system;
    std::atomic<int> dawInside{0};  // DAW audio threads between enterDaw and leaveDaw
};

}  // namespace tq
