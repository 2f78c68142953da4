// Loads a plug-in the way a DAW does: from its bundle, through its format
// (VST3 by bundle path, LV2 by the URI its bundle's manifest declares).
// Message thread only.
#pragma once

#include <memory>
#include <string>

#include <juce_audio_processors/juce_audio_processors.h>

namespace tq::host {

class LoadedPlugin {
public:
    // Null `instance` with a one-line reason in `error` when the bundle cannot be loaded.
    LoadedPlugin(const std::string& bundle, double rate, int block, std::string& error);
    ~LoadedPlugin();

    juce::AudioPluginInstance* get() const { return instance.get(); }

private:
    juce::AudioPluginFormatManager formats;  // outlives the instance
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

}  // namespace tq::host
