#include "plugin/plugin_state.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tq {
namespace {

constexpr juce::uint32 kMagic = 0x21324356;  // "VC2!"

// A stored value counts only when the whole text is one finite number.
bool parseNumber(const juce::String& text, double& out) {
    const std::string s = text.trim().toStdString();
    if (s.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end == nullptr || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// JUCE's parser steps over a processing instruction inside an element, finds text, steps back
// before the instruction to read that text, and so loops for ever. A state has no instruction
// but its declaration, at the start.
bool hasInstructionInside(const char* text, int length) {
    const std::string_view s(text, static_cast<size_t>(length));
    size_t from = 0;
    const size_t first = s.find('<');
    if (first != std::string_view::npos && s.compare(first, 2, "<?") == 0) {
        const size_t end = s.find("?>", first + 2);
        if (end == std::string_view::npos) return true;
        from = end + 2;
    }
    return s.find("<?", from) != std::string_view::npos;
}

}  // namespace

void saveParameters(juce::AudioProcessorValueTreeState& parameters, juce::MemoryBlock& out) {
    const auto state = parameters.copyState();
    if (const auto xml = state.createXml()) juce::AudioProcessor::copyXmlToBinary(*xml, out);
}

bool restoreParameters(juce::AudioProcessorValueTreeState& parameters, const void* data, int size) {
    if (data == nullptr || size <= 8) return false;
    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != kMagic) return false;
    // A length beyond the data means a cut-off state: never apply a part of one.
    const juce::uint32 length = juce::ByteOrder::littleEndianInt(bytes + 4);
    if (length == 0 || length > static_cast<juce::uint32>(size - 8)) return false;

    // JUCE's parser steps over a malformed UTF-8 sequence whole, past the end of the text if it
    // ends there, so such text is refused before it gets that far.
    if (!juce::CharPointer_UTF8::isValidString(bytes + 8, static_cast<int>(length))) return false;
    if (hasInstructionInside(bytes + 8, static_cast<int>(length))) return false;
    const auto xml = juce::parseXML(juce::String::fromUTF8(bytes + 8, static_cast<int>(length)));
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(parameters.state.getType().toString()))
        return false;

    // Start from the current values so that anything the data leaves out stays.
    auto tree = parameters.copyState();
    for (const auto* child : xml->getChildIterator()) {
        auto target = tree.getChildWithProperty("id", child->getStringAttribute("id"));
        double value = 0;
        if (target.isValid() && parseNumber(child->getStringAttribute("value"), value))
            target.setProperty("value", value, nullptr);
    }
    parameters.replaceState(tree);
    return true;
}

void orderParameterTree(juce::AudioProcessorValueTreeState& parameters, const juce::StringArray& order) {
    juce::ValueTree tree(parameters.state.getType());
    for (const auto& id : order) {
        const auto* value = parameters.getRawParameterValue(id);
        if (value == nullptr) continue;
        juce::ValueTree param("PARAM");
        param.setProperty("id", id, nullptr);
        param.setProperty("value", static_cast<double>(value->load()), nullptr);
        tree.appendChild(param, nullptr);
    }
    parameters.replaceState(tree);
}

}  // namespace tq
