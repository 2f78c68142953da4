// Fuzz target: the saved state of both processors. Each input is handed as it
// is to setStateInformation of one TQ Receive and one TQ Send, each first put
// back to its defaults. Afterwards every parameter must lie in its range, and
// the state must round-trip: restoring what getStateInformation gives and
// saving again gives the same bytes. One instance of each serves every input
// (a processor starts timers and TQ Send a thread); their rings land in the
// private /dev/shm of tests/support/isolated. The processors are built
// without their editors here (no_editor.cpp).
#include <cmath>
#include <memory>
#include <string>

#include <juce_events/juce_events.h>

#include "receive/receive_processor.h"
#include "scratch.h"
#include "send/send_processor.h"

using namespace tq;

namespace {

juce::MemoryBlock stateOf(juce::AudioProcessor& p) {
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

void checkRanges(const char* name, juce::AudioProcessorValueTreeState& tree) {
    for (auto* p : tree.processor.getParameters()) {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        if (ranged == nullptr) continue;
        const auto& range = ranged->getNormalisableRange();
        const float normal = ranged->getValue();
        const float raw = tree.getRawParameterValue(ranged->getParameterID())->load();
        if (!(normal >= 0.0f && normal <= 1.0f) || !(raw >= range.start && raw <= range.end))
            fuzz::fail(std::string(name) + " parameter " + ranged->getParameterID().toStdString() + " is " +
                       std::to_string(raw) + " (normalised " + std::to_string(normal) + ")");
    }
}

template <typename Processor>
class Subject {
public:
    explicit Subject(const char* name) : name(name), defaults(stateOf(processor)) {}

    void run(const uint8_t* data, size_t size) {
        processor.setStateInformation(defaults.getData(), static_cast<int>(defaults.getSize()));
        processor.setStateInformation(data, static_cast<int>(size));
        checkRanges(name, processor.parameters);
        const auto first = stateOf(processor);
        processor.setStateInformation(first.getData(), static_cast<int>(first.getSize()));
        if (stateOf(processor) != first)
            fuzz::fail(std::string(name) + ": restoring its own state changed it: " + first.toString().toStdString());
    }

private:
    const char* name;
    Processor processor;
    const juce::MemoryBlock defaults;
};

struct Subjects {
    juce::ScopedJuceInitialiser_GUI juce;  // the processors' timers need a message manager
    Subject<ReceiveProcessor> receive{"TQ Receive"};
    Subject<SendProcessor> send{"TQ Send"};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return -1;  // a host hands over what it saved; no need for huge inputs
    static Subjects* subjects = new Subjects;  // never destroyed: libFuzzer exits without unwinding
    subjects->receive.run(data, size);
    subjects->send.run(data, size);
    return 0;
}
