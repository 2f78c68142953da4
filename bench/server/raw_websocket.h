// The least of a WebSocket client (RFC 6455) the load bench needs, on a plain
// non-blocking TCP socket: the upgrade request, masked frames out, the
// server's unmasked frames in. No extension in use, no fragmentation (the server
// sends whole frames), no TLS. Cheap on purpose: the bench's clients share
// the machine with the server they measure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tq::bench {

// "GET <path> HTTP/1.1 ..." asking to upgrade to a WebSocket.
std::string upgradeRequest(const std::string& hostPort, const std::string& pathAndQuery);

// The length of the HTTP reply's head in `in` (through the blank line), 0
// while incomplete; `switched`: its status was 101; `deflate`: the server
// took permessage-deflate, which this client offers but does not decode.
std::size_t replyHead(const std::string& in, bool& switched, bool& deflate);

enum class Opcode : uint8_t { text = 1, binary = 2, close = 8, ping = 9, pong = 10 };

// Appends one final frame, masked with `mask` as a client must.
void appendFrame(std::string& out, Opcode op, const char* payload, std::size_t size, uint32_t mask);

struct Frame {
    Opcode op;
    std::size_t headerBytes;
    std::size_t payloadBytes;
};

// The frame at the start of `in`, if it is all there.
bool frameAt(const std::string& in, std::size_t from, Frame& frame);

}  // namespace tq::bench
