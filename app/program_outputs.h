// The program audio outputs: the switcher sound (played with the switcher
// picture on the device the Outputs menu chose, guests alone or guests plus
// the studio mix) and the guests' monitor (device and volume chosen by the
// page). This is where those choices are made; the shell only draws the menu
// items it gets here and forwards the picks.
//
// Output devices are remembered by the device layer's unique id, on JACK the
// client name: jackd keeps the name a client's owner asks for ("system", a
// bridge, a zita card), and PipeWire's JACK layer names a device's client after
// its node, so the same device has the same name after either server restarts.
// Port aliases are missing on most jackd clients and, on jackd's own ports,
// carry ALSA card numbers that follow plug order; a node name exists only
// under PipeWire.
//
// Main thread only. The players it owns play on their devices' I/O threads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/platform.h"
#include "app/program_audio.h"

namespace tq::app {

class Log;
class Settings;

struct OutputDevice {
    std::string uid;
    std::string name;
    hal::DeviceId id = 0;
};

// The layer's devices that take output and have a readable name and unique
// id, in the layer's order.
std::vector<OutputDevice> outputDevices(hal::System& system);

class ProgramOutputs {
public:
    ProgramOutputs(hal::System& system, Log& log);

    std::vector<OutputDevice> devices() const { return outputDevices(system); }

    // Brings the switcher sound in line with "hdmiAudio" and "hdmiWithStudio":
    // nothing changes while the chosen device plays and is alive.
    void applySwitcher(const Settings& settings, const ProgramAudio::Rings& rings);
    // The switcher sound is chosen but its device is not playing or not alive.
    bool switcherLost(const Settings& settings);

    // New ring addresses for the players there are (guests only for the monitor).
    void setRings(const ProgramAudio::Rings& rings);

    // The page's "monitor": the guests only, on `uid` (empty: off) at linear
    // volume `vol`; the same device again only changes the volume.
    void monitor(const std::string& uid, double vol, const ProgramAudio::Rings& rings);

    // The switcher sound's part of the Outputs menu, in the interface language.
    std::vector<OutputsItem> menuItems(const Settings& settings) const;
    // The device for the sound of a display just chosen for the switcher: the
    // last whose name contains the display's, or is contained in it, ignoring
    // case; empty when none.
    std::string deviceForDisplay(const std::string& display) const;

    static constexpr float kMaxGain = 4.0f;  // a page asking for more gets this

    ProgramAudio* switcher() const { return progAudio.get(); }
    ProgramAudio* guestMonitor() const { return monAudio.get(); }

private:
    // The last listed device with this unique id; 0 when none.
    hal::DeviceId find(const std::string& uid) const;

    hal::System& system;
    Log& log;
    std::unique_ptr<ProgramAudio> progAudio;
    std::unique_ptr<ProgramAudio> monAudio;
};

}  // namespace tq::app
