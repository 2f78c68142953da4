// Status lines of the two plug-ins' editors: the upper line, a line feed and
// the lower line (or only an upper line, when the meter caption goes below).
// Called on the message thread at every editor paint; they read only what is
// passed in.
#pragma once

#include "call/shared.h"

#include <juce_core/juce_core.h>

namespace tq {

// What the editor needs to know of a bridge link: is a device running, and on
// which channel (1..16) is it open.
struct BridgeState
{
    bool running = false;
    int openChannel = 0;
};

// TQ Send. on and dest are the raw values of "on" and "dest" (route index:
// 0 prompter, 1..16 bridge channel, 17 studio ring).
juce::String sendStatus (float on, float dest, BridgeState bridge);

// TQ Receive. on and src are the raw values of "on" and "src" (route index:
// 0..15 bridge channel index + 1, 16..19 guest 1..4). ring is the guest ring
// the call link has mapped, or null; now is call::monotonicSeconds().
juce::String receiveStatus (float on, float src, BridgeState bridge, const call::Shared* ring, double now);

// A guest ring carries live audio: written at least once, and its latest block
// stamped less than a second before now. Plain loads, no sequence counter: a
// torn read only delays the answer by one paint.
bool guestIsLive (const call::Shared* ring, double now);

}  // namespace tq
