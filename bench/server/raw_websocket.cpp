/*
 * Client side of a WebSocket connection, worked on plain strings with no socket here. The upgrade
 * request goes out first, and the reply is parsed from the bytes received so far. After that,
 * frames are appended masked to an output string and located in the input without copying their
 * payload.
 */
#include "bench/server/raw_websocket.h"

#include <cstring>

namespace tq::bench {

std::string upgradeRequest(const std::string& hostPort, const std::string& pathAndQuery) {
    // A fixed key: the bench trusts its own server's accept value. It offers
    // permessage-deflate as browsers do, so the server's memory is what
    // theirs costs.
    return "GET " + pathAndQuery + " HTTP/1.1\r\nHost: " + hostPort +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n\r\n";
}

std::size_t replyHead(const std::string& in, bool& switched, bool& deflate) {
    const auto end = in.find("\r\n\r\n");
    // Zero means the blank line has not arrived yet; both flags are then left untouched.
    if (end == std::string::npos) return 0;
    switched = in.compare(0, 12, "HTTP/1.1 101") == 0;
    deflate = in.substr(0, end).find("permessage-deflate") != std::string::npos;
    // Bytes from this offset on already belong to the first frame.
    return end + 4;
}

void appendFrame(std::string& out, Opcode op, const char* payload, std::size_t size, uint32_t mask) {
    out += static_cast<char>(0x80 | static_cast<uint8_t>(op));
    if (size < 126) {
        out += static_cast<char>(0x80 | size);
    } else if (size < 65536) {
        // 126 announces a 16-bit big-endian length: 300 goes out as 126, 1, 44.
        out += static_cast<char>(0x80 | 126);
        out += static_cast<char>(size >> 8);
        out += static_cast<char>(size & 0xff);
    } else {
        out += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
    }
    char key[4];
    // Host byte order does no harm, since the same four bytes are sent and used for the XOR.
    std::memcpy(key, &mask, 4);
    out.append(key, 4);
    const std::size_t at = out.size();
    out.append(payload, size);
    for (std::size_t i = 0; i < size; ++i) out[at + i] = static_cast<char>(out[at + i] ^ key[i & 3]);
}

// Needs from <= in.size(), as the subtraction is unsigned. False means the frame is still
// incomplete, with the output unchanged.
bool frameAt(const std::string& in, std::size_t from, Frame& frame) {
    if (in.size() - from < 2) return false;
    const auto* h = reinterpret_cast<const uint8_t*>(in.data() + from);
    std::size_t header = 2;
    uint64_t size = h[1] & 0x7f;
    if (size == 126) {
        header = 4;
        if (in.size() - from < header) return false;
        size = (uint64_t{h[2]} << 8) | h[3];
    } else if (size == 127) {
        header = 10;
        if (in.size() - from < header) return false;
        size = 0;
        for (int i = 2; i < 10; ++i) size = (size << 8) | h[i];
    }
    if (h[1] & 0x80) header += 4;  // a server never masks, but skip it if one did
    if (in.size() - from < header + size) return false;
    // The mask keeps the opcode and drops the FIN and reserved bits.
    frame = Frame{static_cast<Opcode>(h[0] & 0x0f), header, static_cast<std::size_t>(size)};
    return true;
}

}  // namespace tq::bench
