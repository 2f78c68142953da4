/*
 * Defines the C allocation functions under their standard names; aligned_alloc and posix_memalign
 * reach the hook through memalign, so a request is counted once.
 */
#include "tools/common/heap_forwarders.h"

#include <cerrno>
#include <cstddef>

extern "C" {

void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
    tq::onHeapCall();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    tq::onHeapCall();
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) {
    tq::onHeapCall();
    return __libc_realloc(p, size);
}

void free(void* p) {
    // Freeing null releases nothing, so it isn't counted.
    if (p != nullptr) tq::onHeapCall();
    __libc_free(p);
}

void* memalign(size_t alignment, size_t size) {
    tq::onHeapCall();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
    // A power of two shares no bits with the number below it: 16 & 15 is 0, but 24 & 23 is 16, so
    // 24 gives EINVAL.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"
