/*
 * Writes and reads WAV files by building and parsing the bytes by hand. The writer puts down a
 * 44-byte header with zero sizes, appends interleaved stereo floats while counting frames, then
 * seeks back on closing to fill in the real sizes. A short write is remembered in a flag and comes
 * out in the result of close(). The reader loads the whole file into memory, walks its chunks and
 * turns the first data chunk into two float channels.
 */
#include "tools/common/wav.h"

#include <cstring>

namespace tq::tools {
namespace {

void put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
// The top byte is widened first, since shifting it by 24 as an int could run into the sign bit.
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void header(uint8_t* h, int rate, uint64_t frames) {
    const uint32_t data = frames * 8 > 0xFFFFFFF0u ? 0xFFFFFFF0u : uint32_t(frames * 8);
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + data);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 3);  // IEEE float
    put16(h + 22, 2);
    put32(h + 24, uint32_t(rate));
    put32(h + 28, uint32_t(rate) * 8);
    put16(h + 32, 8);
    put16(h + 34, 32);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data);
}

}  // namespace

// The result is lost here, so a caller that cares about write errors calls close() itself; this
// second call then finds no file and does nothing.
WavWriter::~WavWriter() { close(); }

bool WavWriter::open(const std::string& path, int sampleRate) {
    file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    rate = sampleRate;
    frames = 0;
    uint8_t h[44];
    header(h, rate, 0);
    failed = std::fwrite(h, 1, 44, file) != 44;
    return !failed;
}

void WavWriter::write(const float* left, const float* right, int n) {
    if (file == nullptr) return;
    for (int i = 0; i < n; ++i) {
        const float f[2] = {left[i], right[i]};
        if (std::fwrite(f, sizeof f, 1, file) != 1) failed = true;
    }
    frames += uint64_t(n);
}

bool WavWriter::close() {
    if (file == nullptr) return !failed;
    uint8_t h[44];
    header(h, rate, frames);
    std::fseek(file, 0, SEEK_SET);
    if (std::fwrite(h, 1, 44, file) != 44) failed = true;
    if (std::fclose(file) != 0) failed = true;
    file = nullptr;
    return !failed;
}

bool readWav(const std::string& path, WavData& out, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) { error = "cannot open " + path; return false; }
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + got);
    std::fclose(f);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        error = path + " is not a WAV file";
        return false;
    }
    int format = 0, channels = 0, bits = 0;
    size_t p = 12;
    while (p + 8 <= bytes.size()) {
        const uint32_t size = get32(&bytes[p + 4]);
        const size_t body = p + 8;
        const size_t avail = bytes.size() - body;
        // A chunk that claims more than the file holds is cut to what is there, so a truncated
        // recording still reads.
        const size_t len = size < avail ? size : avail;
        if (std::memcmp(&bytes[p], "fmt ", 4) == 0 && len >= 16) {
            format = get16(&bytes[body]);
            channels = get16(&bytes[body + 2]);
            out.rate = int(get32(&bytes[body + 4]));
            bits = get16(&bytes[body + 14]);
            // Extensible format: the real format code is the first two bytes of the GUID at offset
            // 24, hence the 26 bytes needed.
            if (format == 0xFFFE && len >= 26) format = get16(&bytes[body + 24]);
        } else if (std::memcmp(&bytes[p], "data", 4) == 0) {
            // With no fmt chunk before the data, channels is still 0 and is refused here, which
            // also keeps frameBytes above zero.
            const bool ok = (channels == 1 || channels == 2) && out.rate > 0 &&
                            ((format == 1 && (bits == 16 || bits == 24 || bits == 32)) || (format == 3 && bits == 32));
            if (!ok) { error = path + ": unsupported WAV format"; return false; }
            const size_t frameBytes = size_t(channels) * size_t(bits / 8);
            const size_t n = len / frameBytes;
            out.left.resize(n);
            out.right.resize(n);
            for (size_t i = 0; i < n; ++i) {
                float v[2] = {0, 0};
                for (int c = 0; c < channels; ++c) {
                    const uint8_t* s = &bytes[body + i * frameBytes + size_t(c) * size_t(bits / 8)];
                    // 24-bit samples move to the top of a 32-bit word so the sign lands in bit 31:
                    // bytes 00 00 40 become 0x40000000, or 0.5.
                    if (format == 3) std::memcpy(&v[c], s, 4);
                    else if (bits == 16) v[c] = int16_t(get16(s)) / 32768.0f;
                    else if (bits == 24) v[c] = float(int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24) / 2147483648.0);
                    else v[c] = float(int32_t(get32(s)) / 2147483648.0);
                }
                out.left[i] = v[0];
                out.right[i] = channels == 2 ? v[1] : v[0];
            }
            return true;
        }
        // Chunks are padded to an even length: a 5-byte body moves p on by 6.
        p = body + len + (len & 1);
    }
    error = path + " has no audio data";
    return false;
}

}  // namespace tq::tools
