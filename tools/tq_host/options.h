// tq-host's command line.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tq::host {

struct Options {
    std::string plugin;                                   // absolute path of a .vst3 or .lv2 bundle
    std::vector<std::pair<std::string, double>> params;   // identifier, raw (plain) value
    double rate = 48000;
    int block = 512;
    double seconds = 1;
    std::string in;        // input WAV; empty: --tone or silence
    double tone = 0;       // Hz; 0: none
    std::string out;       // output WAV (32-bit float stereo)
    std::string onsets;    // onset times of input and output (onsets.h)
    std::string stateIn, stateOut;
    bool list = false;
    bool validate = false;
};

extern const char* const kUsage;

// False with a one-line reason for anything it cannot accept.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);

}  // namespace tq::host
