// The signaling limits of docs/call-protocol.md, in one place: the core
// enforces them and the tests read them.
#pragma once

#include <cstddef>

namespace tq::server {

constexpr std::size_t kMaxMessageBytes = 65536;
// What libsoup itself accepts before closing (1009) without our error frame.
constexpr std::size_t kMaxFrameBytes = 2 * kMaxMessageBytes;

constexpr std::size_t kRoomMin = 6, kRoomMax = 64;
// A keyed room: the mark, then the first characters of the base64url
// SHA-256 of kKeyedRoomLabel and the key. The mark is outside the other rooms'
// alphabet, so no room made before keyed rooms can be taken for one.
constexpr char kKeyedRoomMark = '~';
constexpr std::size_t kKeyedRoomChars = 22;
constexpr const char* kKeyedRoomLabel = "tq-room:";
constexpr std::size_t kKeyMin = 8, kKeyMax = 128;
constexpr std::size_t kNameMax = 64;   // characters
constexpr std::size_t kTakeMax = 96;   // characters
constexpr std::size_t kSdpMax = 60000;       // bytes
constexpr std::size_t kCandidateMax = 1024;  // bytes
constexpr int kMaxMline = 255;

constexpr int kSlots = 4;
constexpr std::size_t kTokenBytes = 16;  // 32 hex digits
constexpr int kErrorsInARow = 10;
// What may wait in the server's queue for one WebSocket (a peer that stops
// reading); beyond it the connection is closed (1008).
constexpr std::size_t kMaxQueuedBytes = 1 << 20;

// Connection loops (threads) at most: a ConnId's low bits name its loop.
constexpr unsigned kMaxLoops = 64;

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
