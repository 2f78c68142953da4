// Watches what the plug-in does inside its process call: every heap call
// (malloc family, and so operator new/delete) and every mutex lock that would
// have to wait. The process's malloc and pthread_mutex_lock are replaced by
// forwarders to glibc (see rt_watch.cpp) that count only while the calling
// thread is inside an AudioScope, and only calls made from the plug-in's own
// binary (any frame of the call stack inside it): the host framework's
// per-block bookkeeping around the call is not the plug-in's doing. Calls with
// a frame in the plug-in's own code (functions in namespace tq) are told apart
// from those made only by the framework compiled into it (its format wrapper).
#pragma once

#include <cstdint>
#include <string>

namespace tq::host {

struct RtCounts {
    uint64_t allocations = 0;  // malloc, calloc, realloc, memalign and free calls
    uint64_t lockWaits = 0;    // pthread_mutex_lock calls that found the mutex taken
    uint64_t ownAllocations = 0;  // of those, the ones with a frame in the plug-in's own code
    uint64_t ownLockWaits = 0;
    uintptr_t firstSite = 0;   // address in the plug-in's file of the first one's innermost plug-in frame
};

// Marks the current thread as running the audio callback for its lifetime.
class AudioScope {
public:
    AudioScope();
    ~AudioScope();
    AudioScope(const AudioScope&) = delete;
    AudioScope& operator=(const AudioScope&) = delete;
};

// Restricts counting to the loaded shared object whose path contains `path`.
// False when no such object is loaded. Call once, before any AudioScope.
bool watchModule(const char* path);

RtCounts rtCounts();
// Path of the watched plug-in binary (empty before watchModule).
std::string watchedModule();
void resetRtCounts();

}  // namespace tq::host
