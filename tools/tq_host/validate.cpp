/*
 * Puts a loaded plug-in through a series of checks and gathers each failure as a line of text,
 * carrying on after a failure so that one run reports them all. State and texts are checked on the
 * calling thread; then `process` prepares the plug-in afresh for each rate and block size and runs
 * it on a separate thread while the caller keeps the message loop going. Heap and lock counts come
 * from rt_watch and stay zero unless watchModule has found the plug-in's binary beforehand.
 */
#include "tools/tq_host/validate.h"

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

#include "tools/tq_host/params.h"
#include "tools/tq_host/rt_watch.h"
#include "tools/tq_host/signal.h"
#include "tools/tq_host/symbols.h"

namespace tq::host {
namespace {

using Failures = std::vector<std::string>;

// Runs `work` on a thread of its own while this thread keeps the message loop going.
template <typename Work>
void onAudioThread(Work&& work) {
    std::atomic<bool> done{false};
    std::thread audio([&] {
        work();
        done = true;
    });
    while (!done) juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    audio.join();
}

// Restoring a state the plug-in has just saved should change nothing, so the bytes saved before
// and after must match. Two empty blocks would match as well, which is why emptiness is tested
// separately.
void checkState(juce::AudioPluginInstance& plugin, Failures& failures) {
    juce::MemoryBlock first, second;
    plugin.getStateInformation(first);
    plugin.setStateInformation(first.getData(), static_cast<int>(first.getSize()));
    plugin.getStateInformation(second);
    if (first.isEmpty()) failures.push_back("state: the plug-in saved nothing");
    if (first != second) failures.push_back("state: save, restore and save gave different bytes");
}

void checkTexts(juce::AudioPluginInstance& plugin, Failures& failures) {
    for (auto* p : plugin.getParameters()) {
        if (p == plugin.getBypassParameter()) continue;  // the format's own, not the plug-in's
        for (const float v : sampleValues(*p)) {
            // Texts are compared, not values, because a text may be rounded: 0.3333 shown as
            // "0.33" may read back as 0.33, which passes as long as that shows "0.33" again.
            const auto text = p->getText(v, 1024);
            auto back = p->getText(p->getValueForText(text), 1024);
            // JUCE's LV2 host shows a toggle as "On"/"Off" but reads a port's text as a
            // number unless the port is an enumeration: a switch whose number reads back passes.
            if (back != text && p->isBoolean()) back = p->getText(p->getValueForText(v >= 0.5f ? "1" : "0"), 1024);
            if (back != text)
                failures.push_back("text: parameter " + identifierOf(*p).toStdString() + " shows '" +
                                   text.toStdString() + "' but reads it back as '" + back.toStdString() + "'");
        }
    }
}

// Counts samples that are NaN, infinite or denormal.
int badSamples(const juce::AudioBuffer<float>& buffer, int n) {
    int bad = 0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < n; ++i) {
            const int kind = std::fpclassify(buffer.getSample(c, i));
            // Exact zero has a class of its own, FP_ZERO, so silence is not counted.
            bad += kind == FP_NAN || kind == FP_INFINITE || kind == FP_SUBNORMAL;
        }
    return bad;
}

// One run of `process`; `blocks` leaves out the oversized block that may follow.
struct Pass {
    double rate;
    int block;
    int blocks;
};

// Processes a tone in `blocks` blocks and one block twice the prepared size.
void process(juce::AudioPluginInstance& plugin, const Pass& pass, bool oversized, bool countLocks,
             Failures& failures) {
    const auto where = std::to_string(static_cast<int>(pass.rate)) + " Hz, block " + std::to_string(pass.block);
    // Released and prepared again each time, because the rate and block size differ between
    // passes.
    plugin.releaseResources();
    plugin.setRateAndBufferSizeDetails(pass.rate, pass.block);
    plugin.prepareToPlay(pass.rate, pass.block);

    Signal tone;
    std::string unused;
    tone.load({}, 997.0, pass.rate, unused);
    const int channels = std::max({plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels(), 1});
    // Allocated at twice the block size so that the setSize calls in the loop only ever shrink it
    // or return to this size.
    juce::AudioBuffer<float> buffer(channels, pass.block * 2);
    juce::MidiBuffer midi;
    midi.ensureSize(256);

    int bad = 0;
    RtCounts counts;
    uintptr_t site = 0;
    onAudioThread([&] {
        long long frame = 0;
        // With 40 blocks of 512 and `oversized` set, the loop runs 41 times and the last block has
        // 1024 frames.
        for (int b = 0; b < pass.blocks + (oversized ? 1 : 0); ++b) {
            const int n = b < pass.blocks ? pass.block : pass.block * 2;  // the last one is oversized
            buffer.setSize(channels, n, false, false, true);
            tone.fill(buffer, frame, n);
            // A wrapper may grow its own buffers for an oversized block: only output is checked there.
            if (n > pass.block) {
                plugin.processBlock(buffer, midi);
            } else {
                // Reset before each block, so that the counts read after it belong to this call
                // alone; the sums are kept in `counts`. Filling the buffer and checking the output
                // stay outside the scope.
                resetRtCounts();
                {
                    AudioScope scope;
                    plugin.processBlock(buffer, midi);
                }
                const auto c = rtCounts();
                counts.allocations += c.allocations;
                counts.lockWaits += c.lockWaits;
                counts.ownAllocations += c.ownAllocations;
                counts.ownLockWaits += c.ownLockWaits;
                // Keeps the site from the first block that had one, since the next reset clears
                // it.
                if (site == 0) site = c.firstSite;
            }
            bad += badSamples(buffer, n);
            frame += n;
        }
    });
    if (bad > 0) failures.push_back(where + ": " + std::to_string(bad) + " NaN, infinite or denormal samples");
    const auto inFunction = [site] {
        // Looked up only now, with the audio thread finished, because it reads the whole binary
        // and allocates.
        const auto name = site != 0 ? functionAt(watchedModule(), site) : std::string();
        return name.empty() ? std::string() : ", the first in " + name;
    };
    // Splits the total into two lines: 5 calls of which 2 are the plug-in's own give one line for
    // 2 and another for the remaining 3.
    const auto report = [&](uint64_t total, uint64_t own, const char* what) {
        if (own > 0)
            failures.push_back(where + ": " + std::to_string(own) + " " + what + " in the plug-in's own code");
        if (total > own)
            failures.push_back(where + ": " + std::to_string(total - own) + " " + what +
                               " in the framework's format wrapper only" + inFunction());
    };
    report(counts.allocations, counts.ownAllocations, "heap calls");
    if (countLocks) report(counts.lockWaits, counts.ownLockWaits, "lock waits");
}

// Parameters jump around from another thread while the audio thread processes.
void processWhileChanging(juce::AudioPluginInstance& plugin, bool oversized, Failures& failures) {
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        // A fixed seed repeats the same sequence of values on every run, though not its timing
        // against the audio thread.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        auto& parameters = plugin.getParameters();
        while (!stop) {
            for (auto* p : parameters) p->setValue(value(random));
            std::this_thread::yield();
        }
    });
    // Lock waits are not reported here, as the changing thread may itself hold a lock the process
    // call wants; heap calls still are.
    process(plugin, {48000, 256, 400}, oversized, false, failures);
    // The changer has no other way out of its loop, so this must come before the join. The
    // defaults are set after the join, or its last random values could overwrite them.
    stop = true;
    changer.join();
    for (auto* p : plugin.getParameters()) p->setValue(p->getDefaultValue());
}

}  // namespace

Failures validate(juce::AudioPluginInstance& plugin, bool oversized) {
    Failures failures;
    checkState(plugin, failures);
    checkTexts(plugin, failures);
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (int block : {1, 64, 512, 4096}) process(plugin, {rate, block, block == 1 ? 2000 : 40}, oversized, true, failures);
    processWhileChanging(plugin, oversized, failures);
    return failures;
}

}  // namespace tq::host
