// The fuzz build compiles the two processors without their editors (the editor
// and its drawing are most of what they would add to the build): they have none.
#include "receive/receive_processor.h"
#include "send/send_processor.h"

namespace tq {

juce::AudioProcessorEditor* ReceiveProcessor::createEditor() { return nullptr; }
juce::AudioProcessorEditor* SendProcessor::createEditor() { return nullptr; }

}  // namespace tq
