/*
 * Compares the chosen route with what is running and words the result; a bridge reads OK only when
 * its device runs on the chosen channel.
 */
#include "editor/status.h"

#include <cmath>

namespace tq {

namespace {

int routeIndex (float raw)
{
    // Rounds instead of truncating, so a route stored as 16.9999 still reads as 17.
    return static_cast<int> (std::lround (raw));
}

}  // namespace

juce::String sendStatus (float on, float dest, BridgeState bridge)
{
    if (on < 0.5f)
        return "Off";
    const auto r = routeIndex (dest);
    if (r == 17)
        return "Call\nOK";
    if (r == 0)
        return "Prompter";
    const bool open = bridge.running && bridge.openChannel == r;
    return "Bridge " + juce::String (r) + (open ? "\nOK" : "\nmissing");
}

juce::String receiveStatus (float on, float src, BridgeState bridge, const call::Shared* ring, double now)
{
    if (on < 0.5f)
        return "Off";
    const auto r = routeIndex (src);
    if (r < 16)
    {
        const bool open = bridge.running && bridge.openChannel == r + 1;
        return "Bridge " + juce::String (r + 1) + (open ? "\nOK" : "\nmissing");
    }
    return "Call " + juce::String (r - 15) + (guestIsLive (ring, now) ? "\nOK" : "\nwaiting");
}

bool guestIsLive (const call::Shared* ring, double now)
{
    if (ring == nullptr || ring->written.load (std::memory_order_relaxed) == 0)
        return false;
    // A block stamped 0.9 s ago still counts as live, one stamped 1.0 s ago does not.
    return now - ring->anchorTime.load (std::memory_order_relaxed) < 1.0;
}

}  // namespace tq
