/*
 * Caches the bridge devices' names so that label can build its text without querying the device
 * layer. refreshNow collects the names through readName into a local array, then copies the
 * changed ones into the cache under the lock; label takes one out under the same lock.
 */
#include "bridge/bridge_names.h"

#include "hal/hal.h"

namespace tq {

namespace {
constexpr uint32_t kRefreshFloorMs = 1000;
}

BridgeNames& BridgeNames::get() {
    static BridgeNames instance;
    return instance;
}

// Calls refreshNow directly: refresh goes through get() and would re-enter the initialisation of
// the static still being built, which is undefined behaviour.
BridgeNames::BridgeNames() { refreshNow(true); }

void BridgeNames::refresh(bool force) { get().refreshNow(force); }

juce::String BridgeNames::uid(int channel) { return "TQBridge_" + juce::String(channel); }

juce::String BridgeNames::readName(int channel) {
    hal::System& system = hal::current();
    const hal::DeviceId device = system.deviceForUid(uid(channel).toStdString());
    if (device == 0) return {};
    std::string name;
    if (!system.name(device, name)) return {};
    // The device layer names a device without a pretty-name by its identifier:
    // that is no name of the user's.
    if (name == uid(channel).toStdString()) return {};
    // Device names come from other programs: only valid UTF-8 becomes a name.
    if (!juce::CharPointer_UTF8::isValidString(name.data(), static_cast<int>(name.size()))) return {};
    return juce::String::fromUTF8(name.data(), static_cast<int>(name.size()));
}

void BridgeNames::refreshNow(bool force) {
    const uint32_t now = juce::Time::getMillisecondCounter();
    // Unsigned subtraction survives the counter's wrap: from 0xFFFFFF00 to 0x100 gives 512, so
    // that call is still held back.
    if (!force && now - lastRefresh < kRefreshFloorMs) return;
    lastRefresh = now;
    std::array<juce::String, kChannels> fresh;
    for (int i = 0; i < kChannels; ++i) fresh[static_cast<size_t>(i)] = readName(i + 1);
    const juce::SpinLock::ScopedLockType hold(lock);
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] != fresh[i]) names[i] = fresh[i];
}

juce::String BridgeNames::label(int channel) {
    if (channel < 1 || channel > kChannels) return {};
    BridgeNames& self = get();
    juce::String name;
    {
        const juce::SpinLock::ScopedLockType hold(self.lock);
        name = self.names[static_cast<size_t>(channel - 1)];
    }
    // A device called just "TQ Bridge 3" counts as unnamed: it shows "Bridge 3", not "3 · TQ
    // Bridge 3".
    if (name.isNotEmpty() && name != "TQ Bridge " + juce::String(channel))
        return juce::String(channel) + juce::String::fromUTF8(" \xc2\xb7 ") + name;
    return "Bridge " + juce::String(channel);
}

}  // namespace tq
