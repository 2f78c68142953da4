/*
 * Picks a JUCE plug-in format by the bundle's extension, works out the identifier that format
 * wants, looks up the plug-in under it and creates one instance. A step that fails leaves the
 * instance null with a reason in error, so callers test get() before use.
 */
#include "tools/tq_host/loader.h"

#include <regex>

namespace tq::host {
namespace {

// The plug-in URI of an LV2 bundle: the subject its manifest declares "a lv2:Plugin".
juce::String lv2Uri(const juce::File& bundle) {
    const auto manifest = bundle.getChildFile("manifest.ttl").loadFileAsString().toStdString();
    // Needs subject and type side by side: "<urn:x> a lv2:Plugin" gives urn:x. The first match
    // wins, and an unreadable manifest reads as empty text and matches nothing.
    static const std::regex plugin(R"(<([^>]+)>\s+a\s+lv2:Plugin)");
    std::smatch match;
    return std::regex_search(manifest, match, plugin) ? juce::String(match[1].str()) : juce::String();
}

}  // namespace

LoadedPlugin::LoadedPlugin(const std::string& bundle, double rate, int block, std::string& error) {
    const juce::File file(bundle);
    juce::AudioPluginFormat* format = nullptr;
    juce::String identifier;
    if (file.hasFileExtension(".vst3")) {
        format = new juce::VST3PluginFormat();
        identifier = file.getFullPathName();
    } else if (file.hasFileExtension(".lv2")) {
        format = new juce::LV2PluginFormat();
        identifier = lv2Uri(file);
        if (identifier.isEmpty()) {
            error = "no lv2:Plugin in " + bundle + "/manifest.ttl";
            return;
        }
        // Makes the bundle known to the format's world next to the usual places.
        format->searchPathsForPlugins(juce::FileSearchPath(file.getParentDirectory().getFullPathName()), false);
    } else {
        error = "not a .vst3 or .lv2 bundle: " + bundle;
        return;
    }
    // formats takes ownership here; the raw pointer stays good for the calls below.
    formats.addFormat(format);

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile(found, identifier);
    if (found.isEmpty()) {
        error = "no plug-in found in " + bundle;
        return;
    }
    juce::String reason;
    // A bundle with several plug-ins yields the first one found.
    instance = formats.createPluginInstance(*found[0], rate, block, reason);
    if (instance == nullptr) error = "cannot instantiate " + bundle + ": " + reason.toStdString();
}

LoadedPlugin::~LoadedPlugin() {
    if (instance != nullptr) instance->releaseResources();
    instance.reset();
}

}  // namespace tq::host
