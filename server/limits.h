// The signaling limits of docs/call-protocol.md, in one place: the core
// enforces them and the tests read them.
#pragma once

#include <cstddef>

namespace tq::server {

constexpr std::size_t kMaxMessageBytes = 65536;
// What libsoup itself accepts before closing (1009) without our error frame.
constexpr std::size_t kMaxFrameBytes = 2 * kMaxMessageBytes;

constexpr std::size_t kRoomMin = 6, kRoomMax = 64;
constexpr std::size_t kKeyMin = 8, kKeyMax = 128;
constexpr std::size_t kNameMax = 64;   // characters
constexpr std::size_t kTakeMax = 96;   // characters
constexpr std::size_t kSdpMax = 60000;       // bytes
constexpr std::size_t kCandidateMax = 1024;  // bytes
constexpr int kMaxMline = 255;

constexpr int kSlots = 4;
constexpr std::size_t kTokenBytes = 16;  // 32 hex digits
constexpr int kErrorsInARow = 10;

constexpr double kFirstMessageSeconds = 10;
constexpr unsigned kPingSeconds = 20;
constexpr double kIdleSeconds = 60;
constexpr double kSlotHoldSeconds = 600;
constexpr double kRoomKeepSeconds = 12 * 3600;

// WebSocket close codes the server chooses.
constexpr int kCloseNormal = 1000;
constexpr int kCloseIdle = 1001;
constexpr int kClosePolicy = 1008;
constexpr int kCloseTooBig = 1009;

}  // namespace tq::server
