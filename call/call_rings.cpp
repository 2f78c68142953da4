#include "call/call_rings.h"

#include <algorithm>
#include <cstring>

#include "call/name.h"

namespace tq {

namespace {

constexpr int kLinkPeriodMs = 500;
constexpr uint32_t kRefreshFloorMs = 1000;

const char* slotName(int slot) { return slot == 0 ? call::kStudioName : call::inName(slot); }

// The ring keeps at most 95 bytes and may cut a character in two: drop such a
// tail. Anything else that is not UTF-8 (written by another process) gives "".
juce::String decodeName(const char* text, size_t len) {
    size_t i = len, continuation = 0;
    while (i > 0 && continuation < 3 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) --i, ++continuation;
    if (i > 0) {
        const auto c = static_cast<unsigned char>(text[i - 1]);
        const size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        if (continuation + 1 < need) len = i - 1;
    }
    if (!juce::CharPointer_UTF8::isValidString(text, static_cast<int>(len))) return {};
    return juce::String::fromUTF8(text, static_cast<int>(len));
}

struct MutexHold {
    explicit MutexHold(pthread_mutex_t& m) : m(m) { pthread_mutex_lock(&m); }
    ~MutexHold() { pthread_mutex_unlock(&m); }
    pthread_mutex_t& m;
};

}  // namespace

CallRings& CallRings::get() {
    static CallRings instance;
    return instance;
}

CallRings::CallRings() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CallRings::~CallRings() {
    {
        const juce::SpinLock::ScopedLockType hold(nameLock);
        for (auto& n : names) n = juce::String();
    }
    for (int slot = kSlots - 1; slot >= 0; --slot) maps[slot].close();
    retired.clear();
    pthread_mutex_destroy(&mutex);
}

const call::Shared* CallRings::acquire(int slot) {
    if (slot < 0 || slot >= kSlots) return nullptr;
    MutexHold hold(mutex);
    const call::Shared* current = rings[slot].load(std::memory_order_acquire);
    if (current != nullptr && maps[slot].isCurrent(slotName(slot))) return current;
    // Not mapped yet, or the name was removed and made anew while we held the
    // old object: whoever comes now (TQ Call restarted, a new writer) meets on
    // the object under the name, so follow it, creating it when it is missing.
    call::Mapping fresh;
    if (!fresh.open(slotName(slot))) return current;
    // An audio thread may still be in a block on the old ring: it stays mapped.
    if (current != nullptr) retired.push_back(std::move(maps[slot]));
    maps[slot] = std::move(fresh);
    const call::Shared* p = maps[slot].shared;
    rings[slot].exchange(p, std::memory_order_acq_rel);
    return p;
}

void CallRings::refresh(bool force) {
    const uint32_t now = juce::Time::getMillisecondCounter();
    if (!force && now - lastRefresh < kRefreshFloorMs) return;
    lastRefresh = now;
    ++refreshes;
    for (int g = 1; g <= 4; ++g) {
        char text[128] = {};
        if (const call::Shared* p = acquire(g)) call::getName(p, text, sizeof text);
        text[sizeof text - 1] = 0;
        const juce::String decoded = decodeName(text, std::strlen(text));
        const juce::SpinLock::ScopedLockType hold(nameLock);
        names[static_cast<size_t>(g - 1)] = decoded;
    }
}

juce::String CallRings::name(int guest) const {
    if (guest < 1 || guest > 4) return {};
    const juce::SpinLock::ScopedLockType hold(nameLock);
    return names[static_cast<size_t>(guest - 1)];
}

CallLink::CallLink(int input) : input(input) { startTimer(kLinkPeriodMs); }

CallLink::~CallLink() { stopTimer(); }

void CallLink::timerCallback() {
    CallRings& rings = CallRings::get();
    rings.refresh(false);
    const call::Shared* p = nullptr;
    const int32_t wanted = index.load();
    if (wanted > 0) p = rings.acquire(input == 0 ? 0 : std::min(wanted, 4));
    ring.store(p, std::memory_order_release);
    active.store(p ? wanted : 0, std::memory_order_release);
}

}  // namespace tq
