// What a plug-in validator checks, on a loaded plug-in: saved state round trip,
// parameter text round trips, clean output (no NaN, infinity or denormal) at
// 44100/48000/96000 Hz with blocks of 1, 64, 512 and 4096 frames and a block
// above the prepared maximum, parameters changed from another thread while it
// processes, and no heap call or lock wait inside the process call.
// Message thread; processing runs on a thread of its own.
#pragma once

#include <string>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

namespace tq::host {

// Every failure as one line; empty when the plug-in passes.
// `oversized` adds a block twice the prepared maximum to every pass; VST3 hosts
// never do that (the format forbids it, and JUCE 7's VST3 wrapper overruns its
// scratch buffer on one), so tq-host asks for it with LV2 only.
std::vector<std::string> validate(juce::AudioPluginInstance& plugin, bool oversized);

}  // namespace tq::host
