// One open recording file of the recording receiver, and the 44-byte WAV
// header it keeps valid after every piece. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tq::app {

struct TQFile {
    bool wav = false;      // a WAV file whose header TQ Call maintains
    int fd = -1;           // -1 while closed between pieces
    int32_t sr = 48000;    // WAV format, from the piece that opened the file
    int32_t ch = 2;
    int32_t bits = 24;
    uint64_t dataEnd = 0;  // largest end of any piece, counted from the payload start
    std::string path;
    uint64_t lastUse = 0;  // when a piece last used the descriptor
    uint64_t batch = 0;    // the receiver's filling batch that holds it, if still that one
    size_t slot = 0;       // its place there
};

// The payload of a WAV file starts here.
constexpr uint64_t kWavHeaderBytes = 44;

// The header for `file` (PCM format code 1 for every depth; sizes from
// `dataEnd`, 0xFFFFFFFF once they do not fit in 32 bits).
void makeWavHeader(const TQFile& file, uint8_t out[kWavHeaderBytes]);

// Writes the header at offset 0 in one positional write; false when it was not
// written whole (errno tells why).
bool writeWavHeader(const TQFile& file);

}  // namespace tq::app
