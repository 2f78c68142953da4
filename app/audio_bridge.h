// The page audio bridge: guests' voices from "pcm" messages into the guest
// rings, and the studio mix from "/tqcall.out" back to the page every 10 ms.
//
// Main thread only. The rings are shared with other processes through the
// call writer and counters only; the scratch buffers are sized once here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "call/mapping.h"
#include "call/writer.h"

namespace tq::app {

class Log;
class Message;
class Page;

class AudioBridge {
public:
    static constexpr int kMaxFrames = 8192;     // largest "pcm" block
    static constexpr uint64_t kSendFrames = 4800;  // most frames per pump tick
    static constexpr uint64_t kBacklog = 32768;    // more waiting than this is skipped

    // Ring names: guests 1..4, then the studio ring.
    using Names = std::array<std::string, 5>;
    static Names ringNames();

    AudioBridge();

    // Maps the rings; each failure logs "no se pudo abrir <name>" and leaves that
    // ring unused for the rest of the run.
    void openRings(Log& log, const Names& toOpen = ringNames());
    // Follows the mapped rings whose names were removed and made anew (or left
    // missing: made anew here), so that this process and the plug-ins meet on
    // the same objects again. True when a ring changed: its users need the new
    // addresses. The replaced mappings stay until exit (an output device may
    // be in a block on one).
    bool followRings();

    // One "pcm" message: "g" 1..4, "b64" frames, "sr" rate (48000 when not
    // positive). Anything malformed is dropped silently.
    void onPcm(const Message& message);

    // One pump tick: sends what TQ Send wrote since the last tick through
    // tqPcmOut. The caller checks that the page is ready.
    void pumpOut(Page& page);

    // The next block of every guest makes a format change (a page load).
    void forgetRates();

    call::Shared* guestRing(int g) const { return inMap[g].shared; }
    const call::Shared* studioRing() const { return outMap.shared; }
    double inRate(int g) const { return writers[g].rate(); }

private:
    std::array<call::Mapping, 5> inMap;  // slot 0 unused
    call::Mapping outMap;
    Names names;  // as opened, for followRings
    std::vector<call::Mapping> retired;  // replaced by followRings, mapped until exit
    // Each guest ring has its own writer, which remembers the rate it last
    // published there (the guest's inRate).
    std::array<call::Writer, 5> writers;
    uint64_t outPosition = 0;
    uint32_t outGeneration = 0;
    std::vector<float> L, R, inter;
    std::vector<uint8_t> raw;  // decoded "b64"
    std::string script;        // reused for each tqPcmOut call
    std::string b64;
};

}  // namespace tq::app
