// Our audio device layer: the few device operations the bridge link, the
// bridge names and TQ Call's program outputs need, behind one interface with
// a JACK implementation (hal/jack_system.h) and an in-process fake for tests
// (hal/fake_system.h).
//
// Threads: every member of System is for control threads (the plug-ins'
// message thread, TQ Call's main thread) and may block briefly; none is called
// from an audio thread. The registered IOProc runs on the device's I/O thread
// and must be wait- and lock-free. Nothing throws: failures are return values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tq::hal {

using DeviceId = uint32_t;  // 0 = no device
using IOProcId = void*;     // null = none

// Which side of a device: what it delivers to us (input) or takes from us (output).
enum class Scope { input, output };

// One buffer of a callback: `numberChannels` channels of 32-bit float samples,
// interleaved; its frame count is dataByteSize / (4 * numberChannels).
struct Buffer {
    uint32_t numberChannels = 0;
    uint32_t dataByteSize = 0;
    void* data = nullptr;
};

struct BufferList {
    uint32_t numberBuffers = 0;
    Buffer* buffers = nullptr;
};

// Device callback: device, current time, input list (null when none), its time,
// output list (null when none), its time, client data. Times are monotonic
// seconds. Returns 0.
using IOProc = int (*)(DeviceId device, double now, const BufferList* input, double inputTime,
                       BufferList* output, double outputTime, void* clientData);

class System {
public:
    virtual ~System() = default;

    // Lookup by unique identifier; 0 when absent (or no server).
    virtual DeviceId deviceForUid(const std::string& uid) = 0;
    // Every device in the system's order (empty when none).
    virtual std::vector<DeviceId> devices() = 0;
    virtual bool name(DeviceId device, std::string& out) = 0;
    virtual bool uid(DeviceId device, std::string& out) = 0;
    // Fails for a device that is gone.
    virtual bool nominalRate(DeviceId device, double& out) = 0;
    // Number of streams on one side; false when the device is gone.
    virtual bool streamCount(DeviceId device, Scope scope, int& out) = 0;
    virtual bool isAlive(DeviceId device) = 0;
    // A request the device may refuse (false).
    virtual bool setBufferFrameSize(DeviceId device, uint32_t frames) = 0;

    virtual bool createIOProc(DeviceId device, IOProc proc, void* clientData, IOProcId& out) = 0;
    // Per-stream switches of one side for one callback: one entry per stream.
    virtual bool getStreamUsage(DeviceId device, IOProcId proc, Scope scope, std::vector<uint8_t>& on) = 0;
    virtual bool setStreamUsage(DeviceId device, IOProcId proc, Scope scope, const std::vector<uint8_t>& on) = 0;
    virtual bool start(DeviceId device, IOProcId proc) = 0;
    // After stop returns the callback is not running and will not run again.
    virtual bool stop(DeviceId device, IOProcId proc) = 0;
    virtual bool destroyIOProc(DeviceId device, IOProcId proc) = 0;
};

// The process's device layer: the one installed with setCurrent, else the JACK
// layer (created on first use, lives until exit). Control threads only.
System& current();
// Installs `system` (null: back to JACK). Tests only, before any link exists.
void setCurrent(System* system);

}  // namespace tq::hal
