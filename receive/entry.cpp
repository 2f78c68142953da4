// The plug-in wrappers' factory hook.
#include "receive/receive_processor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new tq::ReceiveProcessor(); }
