// Minimal WAV files for the tools: write 32-bit float stereo, read 16/24/32-bit
// PCM or 32-bit float of one or two channels. Not for audio threads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tq::tools {

class WavWriter {
public:
    ~WavWriter();
    bool open(const std::string& path, int rate);  // false when the file cannot be created
    void write(const float* left, const float* right, int n);
    bool close();                                   // patches the sizes; false on a write error

private:
    std::FILE* file = nullptr;
    uint64_t frames = 0;
    int rate = 0;
    bool failed = false;
};

struct WavData {
    int rate = 0;
    std::vector<float> left, right;
};

// Reads a whole file; false with a one-line reason in `error` on failure.
bool readWav(const std::string& path, WavData& out, std::string& error);

}  // namespace tq::tools
