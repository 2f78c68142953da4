// TQ Receive's editor: source, on/off, mode and level, the meter on the
// processor's level, and a status telling whether the source delivers.
#include "receive/receive_processor.h"

#include "call/clock.h"
#include "editor/editor.h"
#include "editor/status.h"

#include <algorithm>

namespace tq {

juce::AudioProcessorEditor* ReceiveProcessor::createEditor()
{
    const auto* on = parameters.getRawParameterValue ("on");
    const auto* src = parameters.getRawParameterValue ("src");
    auto* editor = new Editor (
        *this, parameters, { "src", "on", "mode", "gain" }, "Receive", "Level",
        [this] { return std::max (0.0f, 60.0f + levelDb.load (std::memory_order_relaxed)); }, 60.0f,
        [this, on, src] {
            return receiveStatus (on->load(), src->load(), { link.running.load(), link.openChannel.load() },
                                  callLink.ring.load(), call::monotonicSeconds());
        });
    editor->comboWidening.push_back ({ "src", 20 });
    editor->resized();
    return editor;
}

}  // namespace tq
