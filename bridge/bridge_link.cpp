#include "bridge/bridge_link.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "bridge/bridge_names.h"
#include "call/clock.h"

namespace tq {

namespace {

constexpr int kPeriodMs = 500;

int framesOf(const hal::Buffer& b) {
    if (b.numberChannels == 0 || b.data == nullptr) return 0;
    return static_cast<int>(b.dataByteSize / (4u * b.numberChannels));
}

int framesOf(const hal::BufferList& list) {
    int frames = 0;
    for (uint32_t i = 0; i < list.numberBuffers; ++i) frames = std::max(frames, framesOf(list.buffers[i]));
    return frames;
}

// Calls f(buffer, channelInBuffer, logicalChannel) for logical channels 0 and 1,
// numbered across the buffers of the list in order.
template <typename F>
void forStereoChannels(const hal::BufferList& list, F&& f) {
    uint32_t base = 0;
    for (uint32_t i = 0; i < list.numberBuffers && base < 2; ++i) {
        const hal::Buffer& b = list.buffers[i];
        for (uint32_t c = 0; c < b.numberChannels && base + c < 2; ++c) f(b, c, base + c);
        base += b.numberChannels;
    }
}

}  // namespace

BridgeLink::BridgeLink(int direction, hal::System* system)
    : direction(direction), system(system != nullptr ? *system : hal::current()) {
    startTimer(kPeriodMs);
}

BridgeLink::~BridgeLink() {
    stopTimer();
    close();
}

void BridgeLink::close() {
    running.store(false, std::memory_order_seq_cst);  // before waitForDaw's load: see there
    if (device != 0 && procId != nullptr) {
        system.stop(device, procId);
        system.destroyIOProc(device, procId);
    }
    procId = nullptr;
    device = 0;
    openChannel.store(0);
}

void BridgeLink::timerCallback() {
    BridgeNames::get().refresh(false);
    const int w = wantChannel.load();

    if (running.load()) {
        const uint64_t seen = callbacks.load();
        stalls = seen == lastCallbacks ? stalls + 1 : 0;
        lastCallbacks = seen;
        double rate = 0;
        if (!system.nominalRate(device, rate) || stalls >= kStallTicks)
            close();
        else if (rate > 0 && rate != deviceRate.load())
            close();
    }
    if (w == openChannel.load() && running.load()) return;
    close();
    if (w <= 0) return;
    open(w);
}

void BridgeLink::open(int w) {
    device = system.deviceForUid(BridgeNames::uid(w).toStdString());
    if (device == 0) {
        openChannel.store(w);
        return;
    }
    double rate = 0;
    if (!system.nominalRate(device, rate) || !(rate > 0)) {
        device = 0;
        openChannel.store(w);
        return;
    }
    system.setBufferFrameSize(device, kBufferFrames);  // a refusal is fine
    if (!waitForDaw()) {
        device = 0;
        openChannel.store(w);
        return;
    }
    // A DAW block reads the rate inside its bracket: it changes only with the reset.
    deviceRate.store(rate);
    fifo.reset();
    if (!system.createIOProc(device, &BridgeLink::ioProc, this, procId) || procId == nullptr) {
        procId = nullptr;
        device = 0;
        openChannel.store(w);
        return;
    }
    setStreamUsage(hal::Scope::input, direction == 1);
    setStreamUsage(hal::Scope::output, direction == 0);
    if (!system.start(device, procId)) {
        system.destroyIOProc(device, procId);
        procId = nullptr;
        device = 0;
        openChannel.store(w);
        return;
    }
    stalls = 0;
    lastCallbacks = callbacks.load();
    openChannel.store(w);
    running.store(true);
}

// `running` is off here, so a DAW block that enters from now on leaves the FIFO
// alone; one that entered before the close may still be inside for the rest of
// its block (microseconds). Message thread; gives up after 200 ms, and the next
// tick tries again.
//
// The store to `running` in close() and the load of `dawInside` here pair with
// enterDaw's increment and its load of `running` (a Dekker handshake): all four
// are sequentially consistent, so at least one side sees the other's write.
// An acquire load here could still read a count from before the increment.
bool BridgeLink::waitForDaw() {
    const double until = juce::Time::getMillisecondCounterHiRes() + 200.0;
    while (dawInside.load(std::memory_order_seq_cst) != 0) {
        if (juce::Time::getMillisecondCounterHiRes() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

void BridgeLink::setStreamUsage(hal::Scope scope, bool on) {
    std::vector<uint8_t> usage;
    if (device == 0 || procId == nullptr || !system.getStreamUsage(device, procId, scope, usage) || usage.empty())
        return;
    std::fill(usage.begin(), usage.end(), on ? 1 : 0);
    system.setStreamUsage(device, procId, scope, usage);
}

int BridgeLink::ioProc(hal::DeviceId, double, const hal::BufferList* input, double, hal::BufferList* output, double,
                       void* clientData) {
    auto* self = static_cast<BridgeLink*>(clientData);
    self->callbacks.fetch_add(1);
    if (self->direction == 0 && output != nullptr)
        self->render(*output);
    else if (self->direction == 1 && input != nullptr && input->numberBuffers > 0)
        self->capture(*input);
    return 0;
}

void BridgeLink::render(hal::BufferList& output) {
    for (uint32_t i = 0; i < output.numberBuffers; ++i)
        if (output.buffers[i].data != nullptr) std::memset(output.buffers[i].data, 0, output.buffers[i].dataByteSize);
    const int frames = framesOf(output);
    float left[kChunk];
    float right[kChunk];
    const double host = hostRate.load();
    const double rate = deviceRate.load();
    for (int s = 0; s < frames; s += kChunk) {
        const int n = std::min(kChunk, frames - s);
        if (host > 0 && rate > 0) {
            fifo.pull(left, right, n, host / rate, rate, call::monotonicSeconds());
        } else {
            std::fill(left, left + n, 0.0f);
            std::fill(right, right + n, 0.0f);
        }
        forStereoChannels(output, [&](const hal::Buffer& b, uint32_t c, uint32_t channel) {
            const float* src = channel == 0 ? left : right;
            auto* dst = static_cast<float*>(b.data);
            const int last = std::min(s + n, framesOf(b));
            for (int f = s; f < last; ++f) dst[static_cast<size_t>(f) * b.numberChannels + c] = src[f - s];
        });
    }
}

void BridgeLink::capture(const hal::BufferList& input) {
    const int frames = framesOf(input);
    uint32_t channels = 0;
    for (uint32_t i = 0; i < input.numberBuffers; ++i) channels += input.buffers[i].numberChannels;
    float left[kChunk];
    float right[kChunk];
    for (int s = 0; s < frames; s += kChunk) {
        const int n = std::min(kChunk, frames - s);
        std::fill(left, left + n, 0.0f);
        std::fill(right, right + n, 0.0f);
        forStereoChannels(input, [&](const hal::Buffer& b, uint32_t c, uint32_t channel) {
            float* dst = channel == 0 ? left : right;
            const auto* src = static_cast<const float*>(b.data);
            const int last = std::min(s + n, framesOf(b));
            for (int f = s; f < last; ++f) dst[f - s] = src[static_cast<size_t>(f) * b.numberChannels + c];
        });
        if (channels == 1) std::copy(left, left + n, right);
        fifo.push(left, right, n, call::monotonicSeconds());
    }
}

}  // namespace tq
