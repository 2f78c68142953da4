// A rack of plug-in instances in one process, processed in series on one
// audio thread in real time, as a DAW's single-threaded graph would: every
// block, each instance gets its input and its output is checked for breaks
// (sine_breaks.h) where a steady sine is expected. What the audio thread
// costs is timed on the monotonic clock; the process's resident memory is
// sampled every second by the message thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tq::load {

struct Member {
    std::string bundle;
    std::vector<std::pair<std::string, double>> params;  // identifier, raw value
    std::string route;      // the parameter whose text the report shows
    double inputHz = 0;     // a sine at -12 dBFS as input; 0: silence
    double expectHz = 0;    // the sine its output should carry; 0: not checked
};

struct MemberResult {
    std::string route;      // what its route parameter shows after the run
    double soundedAt = -1;  // seconds
    long long breaks = 0;
    double level = 0;
};

struct RackResult {
    std::vector<MemberResult> members;
    double meanLoad = 0, maxLoad = 0;  // time in the rack per block, over the block's period, after settling
    long long late = 0;                 // blocks that started after their slot had passed
    bool realtime = false;              // the audio thread ran SCHED_FIFO (as a DAW's)
    std::string realtimeRefused;        // why not
    double cpuSeconds = 0;              // the audio thread's CPU time
    double rssSettled = 0, rssEnd = 0, rssMax = 0;  // MiB
};

// Message thread. Loads every member, runs them all for `seconds` (statistics
// from `settle` seconds on), and fills `result`; false with a reason when a
// member cannot be loaded or configured.
bool runRack(const std::vector<Member>& members, double rate, int block, double seconds, double settle,
             RackResult& result, std::string& error);

}  // namespace tq::load
