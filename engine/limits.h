// The call protocol's limits as the studio end applies them (docs/call-protocol.md).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq::engine {

constexpr int kSlots = 4;                        // guest slots 1..4
constexpr std::size_t kMaxSignalBytes = 65536;   // one signaling text frame
constexpr std::size_t kMaxSdpBytes = 60000;
constexpr std::size_t kMaxCandidateBytes = 1024;
constexpr int kMaxMline = 2;                     // audio, video, application
constexpr std::size_t kMaxNameChars = 64;
constexpr std::size_t kMaxTakeChars = 96;

constexpr std::size_t kMaxPieceBytes = 65536;    // one data-channel message
constexpr std::size_t kMinPieceHeader = 2;
constexpr std::size_t kMaxPieceHeader = 4096;
constexpr uint64_t kPieceOffsetLimit = uint64_t(1) << 40;  // off + length stays below

}  // namespace tq::engine
