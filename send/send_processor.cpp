/*
 * Passes the first two channels through unchanged and sends a gained copy to one place, picked in
 * each block by the route index: 0 is the teleprompter FIFO, 1 to 16 a bridge channel, 17 the
 * studio ring. The FIFO joins two threads: processBlock fills it and run() empties it into
 * loopback UDP packets, each storing only its own index. A new "dest" acts on two paths, the value
 * processBlock reads and applyDestination, which points the links. prepareToPlay has to size the
 * buffers before a block can glide or fade.
 */
#include "send/send_processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "call/clock.h"
#include "plugin/plugin_state.h"
#include "plugin/switch_choice.h"

namespace tq {
namespace {

// Must equal the position of "Call" in destinationChoices: one teleprompter entry, then sixteen
// bridge channels.
constexpr int kStudioRoute = 17;

// The order is the route numbering that processBlock and applyDestination compare against, so
// moving an entry changes where it sends.
juce::StringArray destinationChoices() {
    juce::StringArray choices{"Teleprompter"};
    for (int channel = 1; channel <= 16; ++channel) choices.add("Bridge " + juce::String(channel));
    choices.add("Call");
    return choices;
}

// Route index: nearest integer, halves to even.
int routeOf(float raw) { return static_cast<int>(std::nearbyint(raw)); }

// Decibels to a linear factor, 10^(dB/20): 0 dB gives 1, 6 dB about 1.995; -100 and below is
// silence.
float gainOf(float db) { return db > -100.0f ? std::pow(10.0f, 0.05f * db) : 0.0f; }

float levelOf(float peak) {
    return peak > 0.0f ? std::max(20.0f * std::log10(peak), -100.0f) : -100.0f;
}

}  // namespace

juce::AudioProcessorValueTreeState::ParameterLayout SendProcessor::layout() {
    return {std::make_unique<SwitchChoice>(juce::ParameterID{"on", 1}, "Send", true),
            std::make_unique<juce::AudioParameterFloat>(
                juce::ParameterID{"gain", 1}, "Send Level", juce::NormalisableRange<float>(-12.0f, 24.0f, 0.5f), 0.0f,
                juce::AudioParameterFloatAttributes().withLabel("dB")),
            std::make_unique<RouteChoice>(juce::ParameterID{"dest", 2}, "Destination", destinationChoices(), 0, 0)};
}

SendProcessor::SendProcessor()
    : PluginBase(BusesProperties()
                     .withInput("Input", juce::AudioChannelSet::stereo(), true)
                     .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      juce::Thread("TQ Send"),
      parameters(*this, nullptr, "TQSend", layout()) {
    onValue = parameters.getRawParameterValue("on");
    gainValue = parameters.getRawParameterValue("gain");
    destValue = parameters.getRawParameterValue("dest");
    orderParameterTree(parameters, {"on", "gain", "dest"});
    parameters.addParameterListener("dest", this);
    // Sized once here and not in prepareToPlay: the sender thread reads this memory from
    // startThread on, and a reallocation would pull it away.
    prompterFifo.assign(static_cast<size_t>(prompterSize), 0.0f);
    applyDestination();
    startThread();
}

SendProcessor::~SendProcessor() {
    // The listener goes first, so no change calls into an object being torn down; the thread must
    // end before the members it reads are destroyed.
    parameters.removeParameterListener("dest", this);
    stopThread(1000);
}

void SendProcessor::prepareToPlay(double rate, int blockSize) {
    sampleRate.store(rate);
    link.hostRate.store(rate);
    // The sender thread may be between loading and storing its read index: it
    // empties the FIFO itself, so nothing here writes an index it owns.
    prompterDropTo.store(prompterWrite.load(std::memory_order_relaxed), std::memory_order_release);
    peak = 0.0f;
    // At least 4096 frames, so a host that exceeds its announced block size still fits up to
    // there.
    const auto frames = static_cast<size_t>(std::max(blockSize, 4096));
    scratchL.assign(frames, 0.0f);
    scratchR.assign(frames, 0.0f);
    gains.assign(frames, 0.0f);
    weights.assign(frames, 0.0f);
    settle();
}

void SendProcessor::settle() {
    routes.settle(sampleRate.load(), routeOf(destValue->load()));
    glide.last = gainOf(gainValue->load());
}

void SendProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) {
    juce::ScopedNoDenormals noDenormals;
    const int channels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    // Channels 0 and 1 are never written, which is the pass-through. The supported layouts have no
    // others, so extra ones are silenced.
    for (int c = 2; c < channels; ++c) buffer.clear(c, 0, n);

    // While off, the fades follow the controls, so switching on starts at the present gain and
    // destination instead of moving there from old ones.
    if (onValue->load() < 0.5f || channels == 0 || n == 0) {
        levelDb.store(-100.0f);
        peak = 0.0f;
        settle();
        return;
    }
    // A block beyond the prepared buffers goes at once, without glide or fade.
    if (static_cast<size_t>(n) > gains.size()) settle();
    const float g = gainOf(gainValue->load());
    // The route returned here picks the sink, not the parameter itself: while fading out it is
    // still the old destination.
    const int route = routes.begin(routeOf(destValue->load()));
    if (route <= 0)
        sendToPrompter(buffer, n, g);
    else
        sendStereo(buffer, n, g, route);
}

// Mono into the teleprompter FIFO; what does not fit is dropped.
void SendProcessor::sendToPrompter(const juce::AudioBuffer<float>& buffer, int n, float g) {
    // The mono mix is an average, so 0.4 and 0.2 at gain 1 give 0.3; a mono track keeps its full
    // level.
    const bool stereo = buffer.getNumChannels() >= 2;
    const float half = stereo ? 0.5f : 1.0f;
    const float s = g * half;
    const float* c0 = buffer.getReadPointer(0);
    const float* c1 = stereo ? buffer.getReadPointer(1) : nullptr;
    const bool gliding = glide.moves(g);
    if (gliding) glide.ramp(gains.data(), g, n);
    const bool fading = routes.weights(weights.data(), true, n);
    const float* gainAt = gains.data();
    const float* weightAt = weights.data();

    const int write = prompterWrite.load(std::memory_order_relaxed);
    // One slot stays empty, so equal indices mean empty and not full. With read 10 and write
    // 65530, free is -65520 + 65536 = 16 and at most 15 samples go in.
    int free = prompterRead.load(std::memory_order_acquire) - write;
    if (free <= 0) free += prompterSize;
    const int k = std::min(free - 1, n);
    if (k > 0) {
        float* fifo = prompterFifo.data();
        // Samples up to the end of the FIFO, the rest from its start: with write 65530 and k 15,
        // that is 6 and then 9.
        const int firstRun = std::min(k, prompterSize - write);
        for (int i = 0; i < k; ++i) {
            const float x = (stereo ? c0[i] + c1[i] : c0[i]) * (gliding ? gainAt[i] * half : s);
            fifo[i < firstRun ? write + i : i - firstRun] = fading ? x * weightAt[i] : x;
            // Metered before the fade weight. The decay halves the peak in about 1386 samples.
            peak = std::max(std::abs(x), peak * 0.9995f);
        }
        // Stored after the samples: the release makes them visible to the sender thread, which
        // loads this index with acquire.
        prompterWrite.store((write + k) % prompterSize, std::memory_order_release);
    }
    levelDb.store(levelOf(peak));
}

// The meter shows the send level's signal even while the destination fades or is missing.
void SendProcessor::sendStereo(const juce::AudioBuffer<float>& buffer, int n, float g, int route) {
    using Ops = juce::FloatVectorOperations;
    if (static_cast<size_t>(n) > scratchL.size()) return;
    const float* c0 = buffer.getReadPointer(0);
    const float* c1 = buffer.getNumChannels() >= 2 ? buffer.getReadPointer(1) : c0;
    float* left = scratchL.data();
    float* right = scratchR.data();
    if (glide.moves(g)) {
        glide.ramp(gains.data(), g, n);
        Ops::multiply(left, c0, gains.data(), n);
        Ops::multiply(right, c1, gains.data(), n);
    } else {
        Ops::copyWithMultiply(left, c0, g, n);
        Ops::copyWithMultiply(right, c1, g, n);
    }
    const auto l = Ops::findMinAndMax(left, n);
    const auto r = Ops::findMinAndMax(right, n);
    // Negated minima give the absolute peak: left from -0.7 to 0.4 and right from -0.2 to 0.5 make
    // 0.7. Taken before fade() scales the buffers in place.
    const float b = std::max({-l.getStart(), l.getEnd(), -r.getStart(), r.getEnd(), 0.0f});
    const auto fade = [&](bool delivers) {
        if (!routes.weights(weights.data(), delivers, n)) return;
        Ops::multiply(left, weights.data(), n);
        Ops::multiply(right, weights.data(), n);
    };

    if (route == kStudioRoute) {
        // The call link hands out rings read-only; this processor is their one audio writer.
        // Fading out, it keeps to the ring it wrote (rings stay mapped) whatever the link holds now.
        const call::Shared* shared = routes.leaving() ? writer.ring() : callLink.ring.load(std::memory_order_acquire);
        auto* ring = const_cast<call::Shared*>(shared);
        fade(ring != nullptr);
        if (ring == nullptr)
            writer.forget();
        else
            writer.write(*ring, left, right, n, sampleRate.load());
    } else {
        // Only the channel of this route: after a change the link still carries the old one for a while.
        const bool open = link.enterDaw() && link.openChannel.load() == route;
        fade(open);
        if (open) link.fifo.push(left, right, n, call::monotonicSeconds());
        // Also follows an enterDaw that returned false, so the pair has to stay matched on both
        // ways.
        link.leaveDaw();
    }
    // The same decay as in sendToPrompter, in one step for the block: about 0.77 for 512 samples.
    peak = std::max(b, peak * std::pow(0.9995f, static_cast<float>(n)));
    levelDb.store(levelOf(peak));
}

void SendProcessor::run() {
    juce::DatagramSocket socket(false);
    // A header of four 4-byte words (magic, rate, packet number, sample count), then up to 480
    // floats: 1936 bytes at most.
    std::vector<char> packet(16 + kPacketSamples * 4, 0);
    juce::uint32 number = 0;
    while (!threadShouldExit()) {
        wait(5);
        for (;;) {
            // The exchange takes a request once. Since it is read before the write index, that
            // index is at least as new as the request, which therefore cannot seem to lie ahead of
            // it.
            const int dropTo = prompterDropTo.exchange(-1, std::memory_order_acquire);  // before the write index
            int read = prompterRead.load(std::memory_order_relaxed);
            // With read 65000 and write 200 this is 736: one full packet, and 256 samples that
            // wait.
            int available = (prompterWrite.load(std::memory_order_acquire) - read + prompterSize) % prompterSize;
            // With read 100, write 1000 and a request for 600, 500 samples go and 400 stay. A
            // reader already at 700 gets 65436, more than the 300 available, and ignores the
            // request.
            const int dropped = (dropTo - read + prompterSize) % prompterSize;
            if (dropTo >= 0 && dropped <= available) {  // never backwards
                read = dropTo;
                available -= dropped;
                prompterRead.store(read, std::memory_order_release);
            }
            // While sending is on only full packets leave; once off, the remainder goes in one short one.
            if (available < kPacketSamples && (available == 0 || onValue->load() >= 0.5f)) break;
            const int n = std::min(available, kPacketSamples);

            char* p = packet.data();
            const auto put = [p](int offset, juce::uint32 v) {  // little-endian on any machine
                for (int i = 0; i < 4; ++i) p[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
            };
            put(0, kPacketMagic);
            put(4, static_cast<juce::uint32>(static_cast<juce::int32>(std::nearbyint(sampleRate.load()))));
            put(8, number);
            put(12, static_cast<juce::uint32>(n));
            // A packet across the end is copied in two pieces: from 65300, 236 samples and then
            // 244. Without a wrap the second copy has zero bytes.
            const int firstRun = std::min(n, prompterSize - read);
            std::memcpy(p + 16, prompterFifo.data() + read, static_cast<size_t>(firstRun) * 4);
            std::memcpy(p + 16 + firstRun * 4, prompterFifo.data(), static_cast<size_t>(n - firstRun) * 4);
            // Only after the copy, since the release hands these slots back to the audio thread to
            // overwrite.
            prompterRead.store((read + n) % prompterSize, std::memory_order_release);

            if (socket.getRawSocketHandle() >= 0) socket.write("127.0.0.1", kPort, p, 16 + 4 * n);
            // Counts on even if the write failed, so a lost packet shows as a gap in the numbers
            // and is not sent again.
            ++number;
        }
    }
}

// Route 5 asks the bridge link for channel 5 and sets the call index to 0; route 17 asks for
// channel 0 and index 1; route 0 leaves both at 0. On the message thread the call link acts on it
// at once.
void SendProcessor::applyDestination() {
    const int route = routeOf(destValue->load());
    link.wantChannel.store(route >= 1 && route <= 16 ? route : 0);
    callLink.index = route == kStudioRoute ? 1 : 0;
    if (juce::MessageManager::existsAndIsCurrentThread()) callLink.timerCallback();
}

void SendProcessor::parameterChanged(const juce::String&, float) { applyDestination(); }

bool SendProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const {
    const auto in = layouts.getMainInputChannelSet();
    return in == layouts.getMainOutputChannelSet() &&
           (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}

void SendProcessor::getStateInformation(juce::MemoryBlock& destData) { saveParameters(parameters, destData); }

void SendProcessor::setStateInformation(const void* data, int sizeInBytes) {
    restoreParameters(parameters, data, sizeInBytes);
    // Points the links at the restored destination whether or not the restore notified the
    // listener.
    applyDestination();
}

}  // namespace tq
