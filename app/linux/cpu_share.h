// TQ Call carries the guests' live voices: the page's main thread (in WebKit's
// web process) posts them and TQ Call's main thread writes them into the
// rings, both ordinary threads. On a loaded machine the scheduler shares the
// CPU out evenly between every busy thread, and the page then falls behind
// real time and its guests break up in the DAW. Started first thing in main,
// this raises TQ Call's share (nice -10, as audio servers' main threads run)
// where the system allows it (CAP_SYS_NICE, or an RLIMIT_NICE that permits
// it); every thread and process started afterwards, the web processes too,
// inherits it, except the programs it hands addresses to (withNormalShare).
// Not real-time: a page's busy loop must never starve the machine.
#pragma once

namespace tq::app {

constexpr int kCallNice = -10;

// For the calling thread, before any other is started. False when refused
// (the share stays as it was).
bool raiseCpuShare();

// The calling thread's nice value, and a change of it (refusals ignored).
int currentNice();
void setNice(int nice);

// Runs `launch` with the calling thread at the ordinary share, so that a
// browser or mail program started from it does not inherit TQ Call's.
template <typename F>
void withNormalShare(F&& launch) {
    const int before = currentNice();
    if (before < 0) setNice(0);
    launch();
    if (before < 0) setNice(before);
}

}  // namespace tq::app
