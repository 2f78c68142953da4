// The device layer on JACK (jackd2, or PipeWire's JACK layer).
//
// A device is a JACK client owning terminal ports; its unique identifier is the
// client name, its name the client's pretty-name (else the client name), its
// nominal rate the server's rate. Its output streams are its terminal input
// ports, its input streams its terminal output ports, each one mono stream.
// A device that goes away and comes back under the same name is a new device
// (new id), as a replugged device would be.
//
// A registered callback is a JACK client of our own whose ports are connected
// to the device's ports: its process callback hands the callback one mono
// buffer per port. The server is never started from here; no server means no
// devices, and while no server socket exists libjack is not even asked
// (hal/jack_presence.h). Buffer-size requests are refused: the server's period
// is every program's latency.
//
// Threads: the System members take an internal mutex (control threads only).
// The registered callback runs on JACK's process thread. A server that dies is
// noticed through JACK's shutdown callback, which only sets a flag; the dead
// server's clients are then abandoned, never closed (libjack frees them itself
// at the next client open in the process), and the next call reconnects.
// Use the one instance hal::current() gives: a second one opening clients
// would free the first one's dead clients under it.
#pragma once

#include <memory>

#include "hal/hal.h"

namespace tq::hal {

class JackSystem : public System {
public:
    JackSystem();
    ~JackSystem() override;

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
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace tq::hal
