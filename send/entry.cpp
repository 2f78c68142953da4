// The plug-in wrappers' factory hook.
#include "send/send_processor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new tq::SendProcessor(); }
