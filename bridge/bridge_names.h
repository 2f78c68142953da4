// The current names of the sixteen bridge devices, for the whole plug-in
// process, and the label each bridge channel shows in parameter lists.
//
// Threads: refresh runs on the message thread (it queries the device layer,
// outside the lock); label may be called from any thread and only copies one
// string under the spin lock.
#pragma once

#include <array>
#include <cstdint>

#include <juce_core/juce_core.h>

namespace tq {

class BridgeNames {
public:
    static constexpr int kChannels = 16;

    // The process's instance; the first call builds it with a forced refresh.
    static BridgeNames& get();
    // Re-reads the sixteen names, at most once a second unless forced.
    static void refresh(bool force);
    // The device layer's current name of that channel's device, or "" (also
    // when the device has none of its own and shows its identifier instead).
    static juce::String readName(int channel);
    // "Bridge 3", or "3 · Zoom mic" when the device carries a name of its own;
    // "" outside 1..16.
    static juce::String label(int channel);
    // The identifier of a channel's device: "TQBridge_" and the channel.
    static juce::String uid(int channel);

    BridgeNames(const BridgeNames&) = delete;
    BridgeNames& operator=(const BridgeNames&) = delete;

private:
    BridgeNames();
    void refreshNow(bool force);

    juce::SpinLock lock;
    std::array<juce::String, kChannels> names;
    uint32_t lastRefresh = 0;
};

}  // namespace tq
