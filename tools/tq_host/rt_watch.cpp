#include "tools/tq_host/rt_watch.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>
#include <utility>
#include <vector>

#include "tools/common/heap_forwarders.h"
#include "tools/tq_host/symbols.h"

// glibc's own pthread_mutex_lock, which the replacement below forwards to.
extern "C" {
int tq_real_mutex_lock(pthread_mutex_t*);
}
__asm__(".symver tq_real_mutex_lock, __pthread_mutex_lock@GLIBC_2.2.5");

namespace tq::host {
namespace {

// Static TLS: reading it never allocates, so it is safe inside malloc itself.
thread_local bool inAudio __attribute__((tls_model("initial-exec"))) = false;
std::atomic<uint64_t> allocations{0};
std::atomic<uint64_t> lockWaits{0};

uintptr_t moduleStart = 0, moduleEnd = 0;  // the plug-in's loaded segments
uintptr_t moduleBias = 0;                    // load address of the plug-in's file
uintptr_t hostStart = 0, hostEnd = 0;        // this program's own loaded segments
uintptr_t loaderStart = 0, loaderEnd = 0;    // the dynamic loader's
char modulePath[4096];
std::atomic<uintptr_t> firstSite{0};         // file address of the first counted call's innermost frame
std::atomic<uint64_t> ownAllocations{0};
std::atomic<uint64_t> ownLockWaits{0};
std::vector<std::pair<uintptr_t, uintptr_t>> ownCode;  // file address ranges of the tq:: functions

bool inOwnCode(uintptr_t address) {
    auto it = std::upper_bound(ownCode.begin(), ownCode.end(), std::make_pair(address, UINTPTR_MAX));
    return it != ownCode.begin() && address < std::prev(it)->second;
}

// Whether the current call stack passes through the plug-in's binary; the first
// time it does, where. backtrace neither allocates (after its first call, made
// by watchModule) nor locks a mutex.
bool fromModule(bool& own) {
    void* frames[24];
    const int n = backtrace(frames, 24);
    bool inModule = false;
    own = false;
    const auto inHost = [](void* frame) {
        const auto pc = reinterpret_cast<uintptr_t>(frame);
        return pc >= hostStart && pc < hostEnd;
    };
    int i = 0;
    while (i < n && inHost(frames[i])) ++i;  // this file's own replacements of malloc and the lock
    // A call the plug-in makes back into the host (the host's parameter queues,
    // for one) is the host's business, not the plug-in's: the nearest caller
    // outside the system libraries decides whose call it is. The dynamic loader's
    // own calls are the one-time block of thread-local storage a thread gets
    // when it first touches the plug-in's, which no plug-in can avoid.
    for (int j = i; j < n; ++j) {
        const auto pc = reinterpret_cast<uintptr_t>(frames[j]);
        if (inHost(frames[j]) || (pc >= loaderStart && pc < loaderEnd)) return false;
        if (pc >= moduleStart && pc < moduleEnd) break;
    }
    for (; i < n; ++i) {
        const auto pc = reinterpret_cast<uintptr_t>(frames[i]);
        if (pc < moduleStart || pc >= moduleEnd) continue;
        const uintptr_t site = pc - 1 - moduleBias;  // pc - 1: inside the call, not after it
        if (!inModule) {
            uintptr_t none = 0;
            firstSite.compare_exchange_strong(none, site);
        }
        inModule = true;
        own = own || inOwnCode(site);
    }
    return inModule;
}

// Guards against counting our own calls while we unwind.
thread_local bool unwinding __attribute__((tls_model("initial-exec"))) = false;

// Adds one to `total` (and to `ownTotal` when the plug-in's own code is on the stack)
// for a call made inside an AudioScope from the plug-in's binary.
void count(std::atomic<uint64_t>& total, std::atomic<uint64_t>& ownTotal) {
    if (!inAudio || unwinding) return;
    unwinding = true;
    bool own = false;
    if (fromModule(own)) {
        total.fetch_add(1, std::memory_order_relaxed);
        if (own) ownTotal.fetch_add(1, std::memory_order_relaxed);
    }
    unwinding = false;
}

inline void countHeap() { count(allocations, ownAllocations); }

void loadedRange(const dl_phdr_info* info, uintptr_t& start, uintptr_t& end) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const uintptr_t from = info->dlpi_addr + segment.p_vaddr;
        if (start == 0 || from < start) start = from;
        end = std::max<uintptr_t>(end, from + segment.p_memsz);
    }
}

// The program itself comes first, under an empty name; the loader is ld-linux.
int findHostAndLoader(dl_phdr_info* info, size_t, void*) {
    if (hostEnd == 0) loadedRange(info, hostStart, hostEnd);
    else if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "/ld-linux") != nullptr)
        loadedRange(info, loaderStart, loaderEnd);
    return 0;
}

int findModule(dl_phdr_info* info, size_t, void* data) {
    if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, static_cast<const char*>(data)) == nullptr)
        return 0;
    moduleBias = info->dlpi_addr;
    std::strncpy(modulePath, info->dlpi_name, sizeof modulePath - 1);
    loadedRange(info, moduleStart, moduleEnd);
    return 1;
}

}  // namespace

AudioScope::AudioScope() { inAudio = true; }
AudioScope::~AudioScope() { inAudio = false; }

bool watchModule(const char* path) {
    void* warmUp[4];
    backtrace(warmUp, 4);  // loads the unwinder now rather than inside a process call
    dl_iterate_phdr(findHostAndLoader, nullptr);
    dl_iterate_phdr(findModule, const_cast<char*>(path));
    if (moduleEnd <= moduleStart) return false;
    ownCode = functionsNamed(modulePath, "tq::");
    return true;
}

RtCounts rtCounts() {
    return {allocations.load(), lockWaits.load(), ownAllocations.load(), ownLockWaits.load(), firstSite.load()};
}

void resetRtCounts() {
    allocations.store(0);
    lockWaits.store(0);
    ownAllocations.store(0);
    ownLockWaits.store(0);
    firstSite.store(0);
}

std::string watchedModule() { return modulePath; }

}  // namespace tq::host

void tq::onHeapCall() { host::countHeap(); }

extern "C" {

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (tq::host::inAudio) {
        if (pthread_mutex_trylock(mutex) == 0) return 0;
        tq::host::count(tq::host::lockWaits, tq::host::ownLockWaits);
    }
    return tq_real_mutex_lock(mutex);
}

}  // extern "C"
