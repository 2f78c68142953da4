/*
 * Carries sound between the page's scripts and the shared rings. Inbound, a base64 block is
 * decoded into `raw`, split into `L` and `R` and written by that guest's own writer. Outbound,
 * each tick copies the frames after outPosition into `inter` and encodes them into one script
 * call. openRings() has to come first, since both directions skip a ring that is not mapped;
 * followRings() later swaps mappings in place.
 */
#include "app/audio_bridge.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "app/base64.h"
#include "app/log.h"
#include "app/message.h"
#include "app/platform.h"
#include "call/shared.h"

namespace tq::app {

AudioBridge::Names AudioBridge::ringNames() {
    return {call::inName(1), call::inName(2), call::inName(3), call::inName(4), call::kStudioName};
}

AudioBridge::AudioBridge()
    : L(kMaxFrames, 0.0f), R(kMaxFrames, 0.0f), inter(2 * kMaxFrames, 0.0f), raw(8 * kMaxFrames + 8) {
    // Fits the largest tick, so the string need not grow: 4800 frames are 38400 bytes, or 51200
    // base64 characters, plus room for the call around them.
    script.reserve(64 + 4 * (8 * kSendFrames) / 3 + 4);
}

void AudioBridge::openRings(Log& log, const Names& toOpen) {
    names = toOpen;
    for (int g = 1; g <= 4; ++g)
        if (!inMap[g].open(names[g - 1].c_str())) log.writef("no se pudo abrir %s", names[g - 1].c_str());
    if (!outMap.open(names[4].c_str())) log.writef("no se pudo abrir %s", names[4].c_str());
}

bool AudioBridge::followRings() {
    bool changed = false;
    for (int i = 0; i < 5; ++i) {
        call::Mapping& map = i < 4 ? inMap[i + 1] : outMap;
        const char* name = names[i].c_str();
        if (map.shared == nullptr || map.isCurrent(name)) continue;
        call::Mapping fresh;
        if (!fresh.open(name)) continue;  // kept as it is; tried again next time
        // Moved aside, not unmapped: a reader still holding the old address keeps valid memory.
        retired.push_back(std::move(map));
        map = std::move(fresh);
        changed = true;
    }
    return changed;
}

void AudioBridge::onPcm(const Message& message) {
    const int32_t g = message.int32("g");
    if (g < 1 || g > 4 || inMap[g].shared == nullptr) return;

    // Room for 8192 frames and a partial one; anything larger fails to decode.
    const long bytes = base64::decodeInto(message.text("b64"), raw.data(), raw.size());
    // One frame is two 4-byte floats. This also catches the -1 of a failed decode; a trailing
    // partial frame is cut off below, so 20 bytes give 2 frames.
    if (bytes < 8) return;
    const int n = static_cast<int>(bytes / 8);
    if (n > kMaxFrames) return;

    const uint8_t* p = raw.data();
    for (int i = 0; i < n; ++i, p += 8) {
        std::memcpy(&L[i], p, 4);
        std::memcpy(&R[i], p + 4, 4);
    }
    const double sr = message.number("sr");
    const double rate = sr > 0 && std::isfinite(sr) ? sr : 48000.0;
    writers[g].write(*inMap[g].shared, L.data(), R.data(), n, rate);
}

void AudioBridge::pumpOut(Page& page) {
    call::Shared* ring = outMap.shared;
    if (ring == nullptr) return;
    const uint64_t w = ring->written.load(std::memory_order_acquire);
    const uint32_t gen = ring->generation.load(std::memory_order_acquire);
    if (gen != outGeneration || w < outPosition) {
        // A new writer, a rate change or a recreated ring: start at its position.
        outPosition = w;
        outGeneration = gen;
        return;
    }
    const uint64_t d = w - outPosition;
    if (d == 0) return;
    const uint64_t n = d < kSendFrames ? d : kSendFrames;
    // With 6000 frames waiting, the oldest 4800 go now and 1200 stay for the next tick. With 40000
    // waiting, the first 35200 are skipped and the newest 4800 are sent.
    const uint64_t s = d <= kBacklog ? outPosition : w - kSendFrames;

    // The ring is interleaved already: copy straight into the outgoing block.
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t slot = (s + i) & call::kSlotMask;
        inter[2 * i] = ring->frames[2 * slot];
        inter[2 * i + 1] = ring->frames[2 * slot + 1];
    }
    outPosition = s + n;

    base64::encode(inter.data(), 8 * n, b64);
    // The header comes from another process: a rate that is no integer prints 0.
    const double sr = ring->sampleRate.load(std::memory_order_relaxed);
    // The range is checked before the cast, because converting NaN or a value too large for the
    // type is undefined. NaN fails both comparisons and gives 0.
    const long rate = sr >= 0 && sr < static_cast<double>(std::numeric_limits<int>::max()) ? static_cast<long>(sr) : 0;
    script.assign("window.tqPcmOut&&tqPcmOut('");
    script.append(b64);
    script.append("',");
    script.append(std::to_string(rate));
    script.push_back(')');
    page.evaluate(script);
}

void AudioBridge::forgetRates() {
    for (auto& w : writers) w.forget();
}

}  // namespace tq::app
