/*
 * Plays a mix of up to five rings on one output device. start registers ioProc with this object as
 * client data; from then on the device's callback runs render, which clears the buffers, mixes in
 * chunks through one reader per ring, applies the gain and writes the two sides with put. The main
 * thread reaches a running callback only through atomics, while the rate and the readers are set
 * in start, after stop and before the new callback is registered.
 */
#include "app/program_audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tq::app {

namespace {

// Samples are 4-byte floats interleaved by channel: 2048 bytes with 2 channels hold 256 frames.
// numberChannels must not be 0.
uint32_t framesOf(const hal::Buffer& buffer) {
    return static_cast<uint32_t>(buffer.dataByteSize / (4ull * buffer.numberChannels));
}

// Where one channel lives: a buffer of the list and the channel within it.
struct Place {
    float* data = nullptr;
    uint32_t stride = 0;  // channels of the buffer
    uint32_t frames = 0;  // frames the buffer holds
};

// Channel 1 of one stereo buffer is data + 1 with stride 2; of two mono buffers it is the second
// buffer's start with stride 1. A channel the device lacks gives null data, which put skips.
Place locate(const hal::BufferList& out, uint32_t channel) {
    uint64_t first = 0;
    for (uint32_t b = 0; b < out.numberBuffers; ++b) {
        const hal::Buffer& buffer = out.buffers[b];
        const uint32_t k = buffer.numberChannels;
        if (channel < first + k) {
            if (buffer.data == nullptr) return {};
            return {static_cast<float*>(buffer.data) + static_cast<uint32_t>(channel - first), k, framesOf(buffer)};
        }
        first += k;
    }
    return {};
}

// Rings come from other processes: whatever they hold, the device gets a number within ±1.
float safe(float x) { return std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f); }

void put(const Place& p, const float* mix, uint32_t s, uint32_t n) {
    if (p.data == nullptr) return;
    const uint32_t end = std::min(s + n, p.frames);
    for (uint32_t f = s; f < end; ++f) p.data[static_cast<size_t>(f) * p.stride] = safe(mix[f - s]);
}

}  // namespace

ProgramAudio::ProgramAudio(hal::System& s) : system(s) {}

ProgramAudio::~ProgramAudio() { stop(); }

void ProgramAudio::setRings(const Rings& r) {
    for (size_t i = 0; i < rings.size(); ++i) rings[i].store(r[i], std::memory_order_release);
}

void ProgramAudio::stop() {
    if (device != 0 && procId != nullptr) {
        system.stop(device, procId);
        system.destroyIOProc(device, procId);
    }
    device = 0;
    procId = nullptr;
}

bool ProgramAudio::start(hal::DeviceId id) {
    stop();
    double r = 0;
    if (!system.nominalRate(id, r) || !(r > 0)) return false;
    rate = r;
    system.setBufferFrameSize(id, kBufferFrames);
    for (call::Reader& reader : readers) reader.reset();
    hal::IOProcId proc = nullptr;
    if (!system.createIOProc(id, ioProc, this, proc) || proc == nullptr) return false;
    if (!system.start(id, proc)) {
        system.destroyIOProc(id, proc);
        return false;
    }
    // Set only once the callback has started, so after a failure stop has nothing to undo and
    // playing() is 0.
    procId = proc;
    device = id;
    return true;
}

bool ProgramAudio::alive() { return device != 0 && system.isAlive(device); }

int ProgramAudio::ioProc(hal::DeviceId, double now, const hal::BufferList*, double, hal::BufferList* output, double,
                         void* clientData) {
    static_cast<ProgramAudio*>(clientData)->render(output, now);
    return 0;
}

void ProgramAudio::render(hal::BufferList* out, double now) {
    if (out == nullptr || out->buffers == nullptr) return;
    uint32_t frames = 0;
    for (uint32_t b = 0; b < out->numberBuffers; ++b) {
        const hal::Buffer& buffer = out->buffers[b];
        // Clearing every buffer first leaves silence on the channels beyond the first two, which
        // nothing below writes.
        if (buffer.data != nullptr) std::memset(buffer.data, 0, buffer.dataByteSize);
        if (buffer.numberChannels > 0) frames = std::max(frames, framesOf(buffer));
    }
    const Place left = locate(*out, 0), right = locate(*out, 1);
    // 5000 frames go out as 2048, 2048 and 904, so the mix arrays never overflow.
    for (uint32_t s = 0; s < frames; s += kChunk) {
        const int n = static_cast<int>(std::min<uint32_t>(kChunk, frames - s));
        std::fill_n(mixL, n, 0.0f);
        std::fill_n(mixR, n, 0.0f);
        const size_t count = withStudio.load(std::memory_order_relaxed) ? 5 : 4;
        for (size_t i = 0; i < count; ++i) {
            const call::Shared* ring = rings[i].load(std::memory_order_acquire);
            if (ring == nullptr) continue;
            readers[i].pull(ring, tmpL, tmpR, n, rate, now);
            for (int f = 0; f < n; ++f) {
                mixL[f] += tmpL[f];
                mixR[f] += tmpR[f];
            }
        }
        const float g = gain.load(std::memory_order_relaxed);
        if (g != 1.0f)
            for (int f = 0; f < n; ++f) {
                mixL[f] *= g;
                mixR[f] *= g;
            }
        // Limiting comes after summing and gain: 0.8 + 0.8 at gain 0.5 goes out as 0.8, where
        // limiting the sum first would give 0.5.
        put(left, mixL, s, static_cast<uint32_t>(n));
        put(right, mixR, s, static_cast<uint32_t>(n));
    }
}

}  // namespace tq::app
