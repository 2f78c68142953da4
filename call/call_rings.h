// The plug-ins' per-process registry of mapped call rings and guest names, and
// the per-instance timer that keeps one plug-in connected to its ring.
//
// Threads: acquire and refresh, and everything CallLink does, run on the
// message thread (mapping is serialised by a recursive priority-inheriting
// mutex). `name` may be called from any thread: it copies one string under a
// spin lock. Audio threads only read published pointers (`CallLink::ring`,
// `CallLink::active`); a published ring stays mapped for the life of the process,
// also after a ring made anew under its name replaced it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <vector>

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include "call/mapping.h"

namespace tq {

class CallRings {
public:
    static constexpr int kSlots = 5;  // 0: studio ring, 1..4: guest rings

    static CallRings& get();

    // The mapped ring of slot 0..4, mapping it on first use; null when it
    // cannot be mapped (retried on the next call) or the slot is out of range.
    // When the ring's name now names another object (removed and made anew),
    // that one is mapped and published instead; the old stays mapped.
    const call::Shared* acquire(int slot);
    // Re-reads the four guest names, at most once a second unless forced.
    void refresh(bool force);
    // Guest 1..4's display name; empty for any other number.
    juce::String name(int guest) const;

    ~CallRings();
    CallRings(const CallRings&) = delete;
    CallRings& operator=(const CallRings&) = delete;

    // How many times the names were actually re-read (tests and diagnostics).
    uint32_t refreshCount() const { return refreshes; }

private:
    CallRings();

    pthread_mutex_t mutex;
    std::array<call::Mapping, kSlots> maps;
    std::vector<call::Mapping> retired;  // replaced rings, mapped until exit: audio threads may hold them
    std::array<std::atomic<const call::Shared*>, kSlots> rings{};
    mutable juce::SpinLock nameLock;
    std::array<juce::String, 4> names;
    uint32_t lastRefresh = 0;
    uint32_t refreshes = 0;
};

class CallLink : public juce::Timer {
public:
    // input 0: the studio ring (TQ Send); 1: the guest rings (TQ Receive).
    explicit CallLink(int input);
    ~CallLink() override;
    CallLink(const CallLink&) = delete;
    CallLink& operator=(const CallLink&) = delete;

    // Connects `ring` to the ring `index` asks for (or disconnects). Message thread;
    // the owner calls it directly after changing `index` so the change is immediate.
    void timerCallback() override;

    const int input;
    std::atomic<int32_t> index{0};     // set from any thread; 0 none; guests 1..4 (more counts as 4); studio any > 0
    std::atomic<int32_t> active{0};    // index when connected, else 0
    std::atomic<const call::Shared*> ring{nullptr};  // written before `active`
};

}  // namespace tq
