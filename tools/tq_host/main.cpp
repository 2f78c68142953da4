// tq-host: loads a plug-in bundle the way a DAW does and runs it in real time,
// lists its parameters, or validates it. Exit status: 0 success, 1 failure
// (loading, validation, files), 2 bad arguments (one line on stderr).
#include <cstdio>
#include <fstream>
#include <iterator>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include "tools/common/wav.h"
#include "tools/tq_host/loader.h"
#include "tools/tq_host/onsets.h"
#include "tools/tq_host/options.h"
#include "tools/tq_host/params.h"
#include "tools/tq_host/realtime.h"
#include "tools/tq_host/rt_watch.h"
#include "tools/tq_host/signal.h"
#include "tools/tq_host/validate.h"

namespace {

using namespace tq::host;

int fail(const std::string& message) {
    std::fprintf(stderr, "tq-host: %s\n", message.c_str());
    return 1;
}

// One line per parameter: identifier (as the format shows it, an LV2 URI cut
// to the plug-in's own part), name, raw value, text; then the latency.
void list(juce::AudioPluginInstance& plugin) {
    for (auto* p : plugin.getParameters())
        std::printf("%s\t%s\t%g\t%s\n", identifierOf(*p).fromLastOccurrenceOf(":", false, false).toRawUTF8(), p->getName(256).toRawUTF8(), rawOf(*p),
                    p->getCurrentValueAsText().toRawUTF8());
    std::printf("latency\t%d\n", plugin.getLatencySamples());
}

bool readFile(const std::string& path, juce::MemoryBlock& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out.replaceAll(bytes.data(), bytes.size());
    return true;
}

bool writeFile(const std::string& path, const juce::MemoryBlock& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data.getData()), static_cast<std::streamsize>(data.getSize()));
    return static_cast<bool>(out.flush());
}

int host(const Options& options) {
    std::string error;
    Signal input;
    if (!input.load(options.in, options.tone, options.rate, error)) return fail(error);

    LoadedPlugin loaded(options.plugin, options.rate, options.block, error);
    auto* plugin = loaded.get();
    if (plugin == nullptr) return fail(error);

    // Some formats build a fresh instance when prepared: prepare first, then configure.
    plugin->setRateAndBufferSizeDetails(options.rate, options.block);
    plugin->prepareToPlay(options.rate, options.block);
    if (!options.stateIn.empty()) {
        juce::MemoryBlock state;
        if (!readFile(options.stateIn, state)) return fail("cannot read " + options.stateIn);
        plugin->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    }
    for (const auto& [id, raw] : options.params) {
        auto* p = findParameter(*plugin, id);
        if (p == nullptr) {
            std::fprintf(stderr, "tq-host: the plug-in has no parameter %s\n", id.c_str());
            return 2;  // a bad argument, found once the plug-in is loaded
        }
        p->setValueNotifyingHost(normalisedFor(*p, raw));
    }

    if (options.validate) {
        if (!watchModule(options.plugin.c_str())) return fail("cannot find the plug-in's binary in memory");
        const bool vst3 = juce::File(options.plugin).hasFileExtension(".vst3");
        const auto failures = validate(*plugin, !vst3);
        for (const auto& line : failures) std::fprintf(stderr, "tq-host: validate: %s\n", line.c_str());
        if (!failures.empty()) return 1;
        std::printf("validate: ok\n");
        return 0;
    }

    if (options.seconds > 0) {
        const auto result = runRealtime(*plugin, input, options.rate, options.block, options.seconds);
        if (!result.realtime)
            std::fprintf(stderr, "tq-host: the audio thread runs without real-time priority (%s)\n",
                         result.realtimeRefused.c_str());
        if (result.late > 0) std::fprintf(stderr, "tq-host: %lld blocks started late\n", result.late);
        if (!options.out.empty()) {
            tq::tools::WavWriter wav;
            if (!wav.open(options.out, static_cast<int>(options.rate))) return fail("cannot create " + options.out);
            wav.write(result.left.data(), result.right.data(), static_cast<int>(result.left.size()));
            if (!wav.close()) return fail("cannot write " + options.out);
        }
        if (!options.onsets.empty() &&
            !writeOnsets(options.onsets, input.samples(result.left.size()), result, options.rate, options.block))
            return fail("cannot write " + options.onsets);
    }
    // After the run, so texts the plug-in updates on its own (a guest's name) show as a DAW would show them.
    if (options.list) list(*plugin);
    if (!options.stateOut.empty()) {
        juce::MemoryBlock state;
        plugin->getStateInformation(state);
        if (!writeFile(options.stateOut, state)) return fail("cannot write " + options.stateOut);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "tq-host: %s (%s)\n", error.c_str(), kUsage);
        return 2;
    }
    if (options.seconds > 0) stopOnSignals();
    juce::ScopedJuceInitialiser_GUI juce;
    return host(options);
}
