/*
 * Builds the header from the file's format and payload size, low byte first whatever the machine's
 * byte order, and writes it with a positional write that leaves the descriptor's own offset alone.
 */
#include "app/tq_file.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace tq::app {
namespace {

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

void makeWavHeader(const TQFile& file, uint8_t out[kWavHeaderBytes]) {
    const uint32_t sr = static_cast<uint32_t>(file.sr), ch = static_cast<uint32_t>(file.ch),
                   bits = static_cast<uint32_t>(file.bits);
    std::memcpy(out, "RIFF", 4);
    // This size leaves out the first 8 bytes of the file, so it is the other 36 header bytes plus
    // the payload: 1000 payload bytes give 1036.
    put32(out + 4, file.dataEnd + 36 >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(file.dataEnd + 36));
    std::memcpy(out + 8, "WAVEfmt ", 8);
    put32(out + 16, 16);
    put16(out + 20, 1);
    put16(out + 22, ch);
    put32(out + 24, sr);
    // For 48000 Hz, 2 channels and 24 bits this is 288000 bytes a second, and the next field is 6
    // bytes a frame.
    put32(out + 28, sr * ch * bits / 8);  // 32-bit product, wrapping like the format's own field
    put16(out + 32, ch * bits / 8);
    put16(out + 34, bits);
    std::memcpy(out + 36, "data", 4);
    put32(out + 40, file.dataEnd > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(file.dataEnd));
}

bool writeWavHeader(const TQFile& file) {
    uint8_t header[kWavHeaderBytes];
    makeWavHeader(file, header);
    const ssize_t n = pwrite(file.fd, header, sizeof header, 0);
    // A short write sets no errno, so one is supplied for the caller to report.
    if (n >= 0 && n != static_cast<ssize_t>(sizeof header)) errno = ENOSPC;
    return n == static_cast<ssize_t>(sizeof header);
}

}  // namespace tq::app
