// The call ring: one named POSIX shared-memory object through which one writer
// process hands live stereo audio to any number of readers in other processes.
//
// The byte layout is an interface between TQ Call and both plug-ins, possibly
// built by different compilers: every offset is pinned below. The header is
// written by another process, so readers treat every field as untrusted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tq::call {

constexpr uint32_t kMagic = 0x54514331;  // "TQC1"; in memory 31 43 51 54
constexpr uint32_t kVersion = 1;
constexpr int kFrames = 65536;           // stereo frames in the ring
constexpr uint64_t kSlotMask = kFrames - 1;
constexpr int kNameBytes = 96;           // at most 95 bytes of UTF-8 text and a NUL
constexpr std::size_t kSharedSize = 524480;
constexpr const char* kStudioName = "/tqcall.out";

// Fields shared across processes are lock-free atomics of plain width, so they
// have exactly the layout of the plain integer or double they hold.
struct Shared {
    std::atomic<uint32_t> magic;        // stamped by compare-and-swap from 0
    std::atomic<uint32_t> version;
    std::atomic<uint64_t> written;      // frames written since creation
    std::atomic<uint64_t> anchorFrame;  // first frame of the latest block, under seq
    std::atomic<double> anchorTime;     // monotonic seconds of the latest block, under seq
    std::atomic<uint32_t> seq;          // odd while the anchor pair changes
    uint32_t pad0;
    std::atomic<double> sampleRate;
    std::atomic<int32_t> maxBlock;      // largest block since the last format change
    std::atomic<uint32_t> generation;   // bumped on every format change
    std::atomic<uint32_t> nameSeq;      // odd while the name changes
    std::atomic<char> name[kNameBytes];
    std::atomic<int32_t> writerPid;
    uint8_t reserved[28];
    float frames[kFrames * 2];          // slot s: left at 2s, right at 2s+1
};

static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free &&
                  std::atomic<double>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free &&
                  std::atomic<char>::is_always_lock_free,
              "ring fields must be lock-free to be shared between processes");
static_assert(sizeof(std::atomic<double>) == 8 && sizeof(std::atomic<uint64_t>) == 8 &&
                  sizeof(std::atomic<uint32_t>) == 4 && sizeof(std::atomic<char>) == 1,
              "atomics must have the width of the values they hold");
static_assert(offsetof(Shared, magic) == 0);
static_assert(offsetof(Shared, version) == 4);
static_assert(offsetof(Shared, written) == 8);
static_assert(offsetof(Shared, anchorFrame) == 16);
static_assert(offsetof(Shared, anchorTime) == 24);
static_assert(offsetof(Shared, seq) == 32);
static_assert(offsetof(Shared, pad0) == 36);
static_assert(offsetof(Shared, sampleRate) == 40);
static_assert(offsetof(Shared, maxBlock) == 48);
static_assert(offsetof(Shared, generation) == 52);
static_assert(offsetof(Shared, nameSeq) == 56);
static_assert(offsetof(Shared, name) == 60);
static_assert(offsetof(Shared, writerPid) == 156);
static_assert(offsetof(Shared, reserved) == 160);
static_assert(offsetof(Shared, frames) == 188);
static_assert(sizeof(Shared) == kSharedSize);

// Name of guest ring i (1..4): "/tqcall.in1" ... "/tqcall.in4". Callers pass only 1..4.
const char* inName(int i);

}  // namespace tq::call
