#include "receive/receive_processor.h"

#include <algorithm>
#include <cmath>

#include "call/clock.h"
#include "plugin/plugin_state.h"
#include "plugin/switch_choice.h"

namespace tq {
namespace {

constexpr int kGuestRoutes = 16;  // routes 0..15 are bridge channels 1..16, 16..19 guests 1..4

juce::StringArray sourceChoices() {
    juce::StringArray choices;
    for (int channel = 1; channel <= 16; ++channel) choices.add("Bridge " + juce::String(channel));
    for (int guest = 1; guest <= 4; ++guest) choices.add("Call " + juce::String(guest));
    return choices;
}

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
    onValue = parameters.getRawParameterValue("on");
    gainValue = parameters.getRawParameterValue("gain");
    srcValue = parameters.getRawParameterValue("src");
    modeValue = parameters.getRawParameterValue("mode");
    orderParameterTree(parameters, {"src", "on", "mode", "gain"});
    parameters.addParameterListener("src", this);
    parameters.addParameterListener("on", this);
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
    const auto frames = static_cast<size_t>(std::max(maximumBlock, 4096));
    scratchL.assign(frames, 0.0f);
    scratchR.assign(frames, 0.0f);
}

void ReceiveProcessor::receive(int route, int n) {
    float* left = scratchL.data();
    float* right = scratchR.data();
    if (route < kGuestRoutes) {
        if (link.enterDaw() && sampleRate > 0) {
            // Read inside the bracket, so it is the rate of the device the FIFO was reset for.
            const double ratio = link.deviceRate.load() / sampleRate;
            link.fifo.pull(left, right, n, ratio, sampleRate, call::monotonicSeconds());
        } else {
            std::fill_n(left, n, 0.0f);
            std::fill_n(right, n, 0.0f);
        }
        link.leaveDaw();
        return;
    }
    const call::Shared* ring = callLink.ring.load(std::memory_order_acquire);
    if (ring != lastRing) {
        reader.reset();
        lastRing = ring;
    }
    reader.pull(ring, left, right, n, sampleRate, call::monotonicSeconds());
}

void ReceiveProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) {
    juce::ScopedNoDenormals noDenormals;
    const int channels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    for (int c = 2; c < channels; ++c) buffer.clear(c, 0, n);

    if (onValue->load() < 0.5f || channels == 0 || n == 0 || static_cast<size_t>(n) > scratchL.size()) {
        levelDb.store(-100.0f);
        peak = 0.0f;
        return;
    }
    receive(static_cast<int>(std::lround(srcValue->load())), n);

    const float gain = gainValue->load();
    const float g = gain > -100.0f ? std::pow(10.0f, gain * 0.05f) : 0.0f;
    const bool add = modeValue->load() > 0.5f;
    float* left = scratchL.data();
    float* right = scratchR.data();
    // Peak of what goes onto the track: g * the received peak, g being >= 0.
    const auto peakOf = [n](const float* x) {
        const auto range = juce::FloatVectorOperations::findMinAndMax(x, n);
        return std::max(-range.getStart(), range.getEnd());
    };
    float b = 0.0f;
    if (channels == 1) {
        juce::FloatVectorOperations::add(left, right, n);  // folded to mono: 0.5 * (L + R) * g
        b = 0.5f * g * peakOf(left);
        if (add)
            juce::FloatVectorOperations::addWithMultiply(buffer.getWritePointer(0), left, 0.5f * g, n);
        else
            juce::FloatVectorOperations::copyWithMultiply(buffer.getWritePointer(0), left, 0.5f * g, n);
    } else {
        b = g * std::max(peakOf(left), peakOf(right));
        if (add) {
            juce::FloatVectorOperations::addWithMultiply(buffer.getWritePointer(0), left, g, n);
            juce::FloatVectorOperations::addWithMultiply(buffer.getWritePointer(1), right, g, n);
        } else {
            juce::FloatVectorOperations::copyWithMultiply(buffer.getWritePointer(0), left, g, n);
            juce::FloatVectorOperations::copyWithMultiply(buffer.getWritePointer(1), right, g, n);
        }
    }
    b = std::max(b, 0.0f);
    peak = std::max(b, peak * std::pow(0.9995f, static_cast<float>(n)));
    levelDb.store(levelOf(peak));
}

bool ReceiveProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const {
    const auto in = layouts.getMainInputChannelSet();
    return in == layouts.getMainOutputChannelSet() &&
           (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}

void ReceiveProcessor::parameterChanged(const juce::String&, float) {
    int channel = 0, guest = 0;
    if (onValue->load() > 0.5f) {
        const int route = static_cast<int>(std::lround(srcValue->load()));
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
    parameterChanged({}, 0.0f);
}

}  // namespace tq
