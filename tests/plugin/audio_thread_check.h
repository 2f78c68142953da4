// Counts what a thread marked as the audio thread does that real-time code
// must not: heap calls (the malloc family, and so operator new and delete) and
// pthread_mutex_lock calls, taken or not. Other threads are not counted.
//
// The plain build replaces malloc and pthread_mutex_lock in the test program
// with forwarders to glibc; under AddressSanitizer, which owns malloc, the heap
// calls come from its allocator hooks instead.
#pragma once

#include <cstdint>

namespace tq::test {

struct AudioThreadCounts {
    uint64_t heapCalls = 0;
    uint64_t mutexLocks = 0;
};

// Marks the current thread as the audio thread for its lifetime.
class AudioScope {
public:
    AudioScope();
    ~AudioScope();
    AudioScope(const AudioScope&) = delete;
    AudioScope& operator=(const AudioScope&) = delete;
};

AudioThreadCounts audioThreadCounts();

}  // namespace tq::test
