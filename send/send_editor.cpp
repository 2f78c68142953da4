// TQ Send's editor: destination, on/off and send level, the meter on the
// processor's level, and a status naming where the audio goes.
#include "send/send_processor.h"

#include "editor/editor.h"
#include "editor/status.h"

#include <algorithm>

namespace tq {

juce::AudioProcessorEditor* SendProcessor::createEditor()
{
    const auto* on = parameters.getRawParameterValue ("on");
    const auto* dest = parameters.getRawParameterValue ("dest");
    auto* editor = new Editor (
        *this, parameters, { "dest", "on", "gain" }, "Send", "Level",
        [this] { return std::max (0.0f, 60.0f + levelDb.load (std::memory_order_relaxed)); }, 60.0f,
        [this, on, dest] {
            return sendStatus (on->load(), dest->load(), { link.running.load(), link.openChannel.load() });
        });
    editor->comboWidening.push_back ({ "dest", 20 });
    editor->resized();
    return editor;
}

}  // namespace tq
