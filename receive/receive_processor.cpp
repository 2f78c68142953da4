/*
 * Brings one chosen source into a track, either a bridge channel read through a FIFO or a guest's
 * ring. A parameter change tells the two links what to open, and the audio block then picks the
 * route to serve, pulls it into scratch buffers, applies gain and fades, and mixes or replaces.
 * Within a block the route must be begun before it is received and its weights taken afterwards,
 * since both later steps depend on whether the route is leaving. Whatever the links have not
 * opened yet is treated as not delivering, so a new source fades in only once it does.
 */
#include "receive/receive_processor.h"

#include <algorithm>
#include <cmath>

#include "call/clock.h"
#include "plugin/plugin_state.h"
#include "plugin/switch_choice.h"

namespace tq {
namespace {

constexpr int kGuestRoutes = 16;  // routes 0..15 are bridge channels 1..16, 16..19 guests 1..4

// The position in this list is the route number that the rest of the code computes with, so "Call
// 1" must stay at index 16. Reordering would also change what saved states select.
juce::StringArray sourceChoices() {
    juce::StringArray choices;
    for (int channel = 1; channel <= 16; ++channel) choices.add("Bridge " + juce::String(channel));
    for (int guest = 1; guest <= 4; ++guest) choices.add("Call " + juce::String(guest));
    return choices;
}

int routeOf(float raw) { return static_cast<int>(std::lround(raw)); }

// Decibels to a linear factor: 6 dB gives 10^0.3, about 2. At -100 dB or below the result is
// exactly 0.
float gainOf(float db) { return db > -100.0f ? std::pow(10.0f, db * 0.05f) : 0.0f; }

// The floor of -100 dB also covers a peak of 0, whose logarithm is minus infinity.
float levelOf(float peak) {
    return peak > 0.0f ? std::max(20.0f * std::log10(peak), -100.0f) : -100.0f;
}

}  // namespace

juce::AudioProcessorValueTreeState::ParameterLayout ReceiveProcessor::layout() {
    return {std::make_unique<RouteChoice>(juce::ParameterID{"src", 1}, "Source", sourceChoices(), 1, 1),
            std::make_unique<SwitchChoice>(juce::ParameterID{"on", 1}, "Receive", true),
            std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{"mode", 1}, "Mode",
                                                         juce::StringArray{"Replace", "Add"}, 0),
            std::make_unique<juce::AudioParameterFloat>(
                juce::ParameterID{"gain", 1}, "Level", juce::NormalisableRange<float>(-24.0f, 24.0f, 0.5f), 0.0f,
                juce::AudioParameterFloatAttributes().withLabel("dB"))};
}

ReceiveProcessor::ReceiveProcessor()
    : PluginBase(BusesProperties()
                     .withInput("Input", juce::AudioChannelSet::stereo(), true)
                     .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, "TQReceive", layout()) {
    // These pointers must be set before the listeners are added and before parameterChanged, which
    // reads through them. They also spare the audio thread a lookup by name.
    onValue = parameters.getRawParameterValue("on");
    gainValue = parameters.getRawParameterValue("gain");
    srcValue = parameters.getRawParameterValue("src");
    modeValue = parameters.getRawParameterValue("mode");
    orderParameterTree(parameters, {"src", "on", "mode", "gain"});
    parameters.addParameterListener("src", this);
    parameters.addParameterListener("on", this);
    // Listeners hear only changes, so the default values are passed to the links by hand.
    parameterChanged({}, 0.0f);
}

ReceiveProcessor::~ReceiveProcessor() {
    parameters.removeParameterListener("src", this);
    parameters.removeParameterListener("on", this);
}

void ReceiveProcessor::prepareToPlay(double rate, int maximumBlock) {
    sampleRate = rate;
    link.hostRate.store(rate);
    peak = 0.0f;
    // With at least 4096 frames, a host that exceeds a small announced maximum is still served;
    // processBlock leaves the track as it is for anything longer.
    const auto frames = static_cast<size_t>(std::max(maximumBlock, 4096));
    scratchL.assign(frames, 0.0f);
    scratchR.assign(frames, 0.0f);
    gains.assign(frames, 0.0f);
    weights.assign(frames, 0.0f);
    settle();
}

// Also runs on each block while the switch is off, so switching on starts at the current gain,
// route and mode with no leftover fade.
void ReceiveProcessor::settle() {
    routes.settle(sampleRate, routeOf(srcValue->load()));
    glide.last = gainOf(gainValue->load());
    dry.prepare(sampleRate, modeValue->load() > 0.5f ? 1.0f : 0.0f);
}

bool ReceiveProcessor::receive(int route, int n) {
    float* left = scratchL.data();
    float* right = scratchR.data();
    if (route < kGuestRoutes) {
        // Only the channel of this route: after a change the link still carries the old one for a while.
        bool delivers = false;
        if (link.enterDaw() && link.openChannel.load() == route + 1 && sampleRate > 0) {
            // Read inside the bracket, so it is the rate of the device the FIFO was reset for.
            const double ratio = link.deviceRate.load() / sampleRate;
            link.fifo.pull(left, right, n, ratio, sampleRate, call::monotonicSeconds());
            delivers = link.fifo.locked;
        } else {
            // The scratch buffers still hold the previous block, which would otherwise sound
            // again.
            std::fill_n(left, n, 0.0f);
            std::fill_n(right, n, 0.0f);
        }
        // Reached on both paths, even when enterDaw returned false.
        link.leaveDaw();
        return delivers;
    }
    // A source fading out keeps its ring (rings stay mapped); otherwise the call
    // link's ring once it serves this guest, which after a change on another
    // thread than the message thread takes until its next tick.
    const call::Shared* ring = lastRing;
    if (!routes.leaving()) {
        const int guest = route - 15;
        const auto serves = [&] { return callLink.active.load(std::memory_order_acquire) == guest; };
        // The guest is checked before and after the ring is loaded; a single check could pair this
        // guest's number with another guest's ring.
        ring = serves() ? callLink.ring.load(std::memory_order_acquire) : nullptr;
        if (!serves()) ring = nullptr;  // changed while read
    }
    // The reader's progress belongs to one ring, so it starts afresh on a change, including a
    // change to none.
    if (ring != lastRing) {
        reader.reset();
        lastRing = ring;
    }
    reader.pull(ring, left, right, n, sampleRate, call::monotonicSeconds());
    return reader.locked;
}

void ReceiveProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) {
    using Ops = juce::FloatVectorOperations;
    juce::ScopedNoDenormals noDenormals;
    const int channels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    for (int c = 2; c < channels; ++c) buffer.clear(c, 0, n);

    // Here the track's first two channels pass through untouched, and the meter drops at once
    // instead of decaying.
    if (onValue->load() < 0.5f || channels == 0 || n == 0 || static_cast<size_t>(n) > scratchL.size()) {
        levelDb.store(-100.0f);
        peak = 0.0f;
        settle();
        return;
    }
    const bool delivers = receive(routes.begin(routeOf(srcValue->load())), n);

    const float g = gainOf(gainValue->load());
    const bool add = modeValue->load() > 0.5f;
    float* left = scratchL.data();
    float* right = scratchR.data();
    // Peak of what goes onto the track: g * the received peak, g being >= 0.
    const auto peakOf = [n](const float* x) {
        const auto range = Ops::findMinAndMax(x, n);
        return std::max(-range.getStart(), range.getEnd());
    };
    // The received signal's factor per sample while the gain glides or the source fades.
    float* factor = gains.data();
    const bool fading = routes.weights(weights.data(), delivers, n);
    const bool gliding = glide.moves(g);
    // From 1 to 0.5 over 4 samples this writes 0.875, 0.75, 0.625, 0.5, and the next block starts
    // from 0.5.
    if (gliding) glide.ramp(factor, g, n);
    if (gliding && fading)
        Ops::multiply(factor, weights.data(), n);
    else if (fading)
        Ops::copyWithMultiply(factor, weights.data(), g, n);
    const bool mixing = dry.value != (add ? 1.0f : 0.0f);

    float b = 0.0f;
    // With nothing moving, one constant factor is enough, and the peak is scaled by it instead of
    // being measured after the multiplication.
    if (!gliding && !fading && !mixing) {
        if (channels == 1) {
            Ops::add(left, right, n);  // folded to mono: 0.5 * (L + R) * g
            b = 0.5f * g * peakOf(left);
            if (add)
                Ops::addWithMultiply(buffer.getWritePointer(0), left, 0.5f * g, n);
            else
                Ops::copyWithMultiply(buffer.getWritePointer(0), left, 0.5f * g, n);
        } else {
            b = g * std::max(peakOf(left), peakOf(right));
            if (add) {
                Ops::addWithMultiply(buffer.getWritePointer(0), left, g, n);
                Ops::addWithMultiply(buffer.getWritePointer(1), right, g, n);
            } else {
                Ops::copyWithMultiply(buffer.getWritePointer(0), left, g, n);
                Ops::copyWithMultiply(buffer.getWritePointer(1), right, g, n);
            }
        }
    } else {
        // Only the mode is moving here, so the factor has not been written yet.
        if (!gliding && !fading) Ops::fill(factor, g, n);
        if (channels == 1) {
            Ops::add(left, right, n);
            Ops::multiply(left, factor, n);
            Ops::multiply(left, 0.5f, n);
        } else {
            Ops::multiply(left, factor, n);
            Ops::multiply(right, factor, n);
        }
        const int outputs = std::min(channels, 2);
        b = outputs == 1 ? peakOf(left) : std::max(peakOf(left), peakOf(right));
        // Only the track's own audio is faded; the received signal keeps its level in both modes.
        // At 48000 Hz the fade takes 240 samples, so it spans several blocks of 64.
        if (mixing) dry.run(weights.data(), add ? 1.0f : 0.0f, n);  // the route's weights are in factor now
        for (int c = 0; c < outputs; ++c) {
            float* out = buffer.getWritePointer(c);
            const float* wet = c == 0 ? left : right;
            if (mixing) {
                Ops::multiply(out, weights.data(), n);
                Ops::add(out, wet, n);
            } else if (add) {
                Ops::add(out, wet, n);
            } else {
                Ops::copy(out, wet, n);
            }
        }
    }
    b = std::max(b, 0.0f);
    // The decay is per sample, so the meter falls equally fast at any block size: 480 frames
    // multiply it by about 0.787, roughly 2.1 dB.
    peak = std::max(b, peak * std::pow(0.9995f, static_cast<float>(n)));
    levelDb.store(levelOf(peak));
}

bool ReceiveProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const {
    const auto in = layouts.getMainInputChannelSet();
    return in == layouts.getMainOutputChannelSet() &&
           (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}

// Zero stands for no channel or no guest. Route 17 gives channel 0 and guest 2, route 3 gives
// channel 4 and guest 0, and switched off both are 0, so at most one link is asked for audio.
void ReceiveProcessor::parameterChanged(const juce::String&, float) {
    int channel = 0, guest = 0;
    if (onValue->load() > 0.5f) {
        const int route = routeOf(srcValue->load());
        channel = route < kGuestRoutes ? route + 1 : 0;
        guest = route >= kGuestRoutes ? route - 15 : 0;
    }
    link.wantChannel.store(channel);
    callLink.index = guest;
    if (juce::MessageManager::existsAndIsCurrentThread()) callLink.timerCallback();
}

void ReceiveProcessor::getStateInformation(juce::MemoryBlock& destData) {
    saveParameters(parameters, destData);
}

void ReceiveProcessor::setStateInformation(const void* data, int sizeInBytes) {
    restoreParameters(parameters, data, sizeInBytes);
    // Runs even when the data was refused, which merely applies the current values again.
    parameterChanged({}, 0.0f);
}

}  // namespace tq
