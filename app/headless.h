// Headless mode: the core with no window. Page messages come from standard
// input (one JSON object per line, in order, one line per main-loop turn so
// timers run between lines); every script evaluated in the page goes to
// standard output, one per line; every user-interface action goes to the
// events file as one JSON line, and so do the shell's start-up steps
// ("activity", "menu" with the whole menu bar, "window") and the hold on
// logging out ("holdLogout", an empty reason letting it go). Alerts answer
// `answer` (0 = first button, beyond the last: the first; negative: closed
// without a button). Opening a downloaded package is recorded as
// "openPackage" before the update service opens it as the window would.
#pragma once

#include <string>

#include "app/call.h"

namespace tq::app {

class Updates;

struct HeadlessOptions {
    std::string eventsFile;  // empty: actions are not recorded
    int answer = 0;
    Updates* updates = nullptr;  // none: update checks find no answer
    CallMaker calls;             // none: no call of TQ Call's own
    std::string studioURL;       // set: the page's address for this run only
};

// Runs until the end of input, then lets the timers due in the next 100 ms
// run and ends like a quit (AppDelegate::finish). Returns the exit status:
// 1, at once, when TQ Call already runs for this user (InstanceLock).
int runHeadless(const HeadlessOptions& options);

}  // namespace tq::app
