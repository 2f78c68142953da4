// In-process devices for tests: each with its own clock and thread at a chosen
// rate and block size, and a chosen buffer layout per side (for example one
// buffer of 4 channels, two mono buffers, one single channel). A device can
// stall, disappear, come back (as a new device, like a replugged one), change
// rate or be renamed. Tests that need exact control leave `threaded` off and
// drive callbacks with cycle().
//
// Threads: the control calls take an internal mutex. A threaded device calls
// its started callbacks from its own thread; stop() joins it, so after stop
// returns the callback no longer runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hal/hal.h"

namespace tq::hal {

class FakeSystem : public System {
public:
    struct Setup {
        std::string uid;
        std::string name;
        double rate = 48000;
        std::vector<uint32_t> inputs;   // channels of each input buffer
        std::vector<uint32_t> outputs;  // channels of each output buffer
        int block = 256;                // frames per threaded callback
        bool threaded = false;
    };

    FakeSystem();
    ~FakeSystem() override;

    DeviceId add(const Setup& setup);  // a uid already present is replaced (new id)
    void remove(const std::string& uid);
    void setRate(const std::string& uid, double rate);
    void rename(const std::string& uid, const std::string& name);
    void stall(const std::string& uid, bool stalled);
    // What a device's inputs deliver: sample of logical channel c at frame index f.
    void setSource(const std::string& uid, std::function<float(int channel, uint64_t frame)> source);

    // Runs one callback of `frames` frames of every started callback of the
    // device on this thread. False when none ran (absent, stalled or not started).
    bool cycle(DeviceId device, int frames);
    // The output buffers of the device's last callback, as the callback left them.
    std::vector<std::vector<float>> lastOutput(DeviceId device);

    int lookups() const { return lookupCount.load(); }   // deviceForUid calls
    int created() const { return createdCount.load(); }  // successful createIOProc calls
    int started(DeviceId device);  // callbacks currently started on the device
    uint32_t requestedBufferFrames = 0;

    DeviceId deviceForUid(const std::string& uid) override;
    std::vector<DeviceId> devices() override;
    bool name(DeviceId device, std::string& out) override;
    bool uid(DeviceId device, std::string& out) override;
    bool nominalRate(DeviceId device, double& out) override;
    bool streamCount(DeviceId device, Scope scope, int& out) override;
    bool isAlive(DeviceId device) override;
    bool setBufferFrameSize(DeviceId device, uint32_t frames) override;
    bool createIOProc(DeviceId device, IOProc proc, void* clientData, IOProcId& out) override;
    bool getStreamUsage(DeviceId device, IOProcId proc, Scope scope, std::vector<uint8_t>& on) override;
    bool setStreamUsage(DeviceId device, IOProcId proc, Scope scope, const std::vector<uint8_t>& on) override;
    bool start(DeviceId device, IOProcId proc) override;
    bool stop(DeviceId device, IOProcId proc) override;
    bool destroyIOProc(DeviceId device, IOProcId proc) override;

private:
    struct Device;
    struct Proc;
    Device* find(DeviceId device);
    Device* present(const std::string& uid);
    Proc* findProc(DeviceId device, IOProcId proc);
    void runOnce(Device& d, int frames);
    void stopProc(Proc& p, std::unique_lock<std::mutex>& hold);

    std::mutex mutex;
    std::vector<std::unique_ptr<Device>> table;  // DeviceId = index + 1
    std::vector<std::unique_ptr<Proc>> procs;
    std::atomic<int> lookupCount{0};
    std::atomic<int> createdCount{0};
};

}  // namespace tq::hal
