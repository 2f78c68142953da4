#include "tests/plugin/audio_thread_check.h"

#include "tools/common/heap_forwarders.h"

#include <atomic>
#include <cstddef>
#include <dlfcn.h>
#include <pthread.h>

namespace tq::test {
namespace {

// The next pthread_mutex_lock after ours: glibc's, or AddressSanitizer's
// interceptor in front of it. Looked up on first use, before any static
// constructor could have done it; dlsym takes no pthread mutex.
using LockFunction = int (*)(pthread_mutex_t*);
std::atomic<LockFunction> realLock{nullptr};

// Static TLS: reading it never allocates, so it is safe inside malloc itself.
thread_local bool inAudio __attribute__((tls_model("initial-exec"))) = false;
std::atomic<uint64_t> heapCalls{0};
std::atomic<uint64_t> mutexLocks{0};

void countHeap() {
    if (inAudio) heapCalls.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

AudioScope::AudioScope() { inAudio = true; }
AudioScope::~AudioScope() { inAudio = false; }

AudioThreadCounts audioThreadCounts() { return {heapCalls.load(), mutexLocks.load()}; }

}  // namespace tq::test

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (tq::test::inAudio) tq::test::mutexLocks.fetch_add(1, std::memory_order_relaxed);
    auto lock = tq::test::realLock.load(std::memory_order_relaxed);
    if (lock == nullptr) {
        lock = reinterpret_cast<tq::test::LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        tq::test::realLock.store(lock, std::memory_order_relaxed);
    }
    return lock(mutex);
}

#if defined(__SANITIZE_ADDRESS__)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                        void (*)(const volatile void*));

namespace {
[[maybe_unused]] const int hooked = __sanitizer_install_malloc_and_free_hooks(
    [](const volatile void*, size_t) { tq::test::countHeap(); },
    [](const volatile void*) { tq::test::countHeap(); });
}  // namespace

#else

void tq::onHeapCall() { tq::test::countHeap(); }

#endif
