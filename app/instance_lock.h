// One TQ Call per user: every run, window or headless, holds an exclusive
// lock on a file in the user's config folder, so that two runs never write
// the same rings, sessions store and recordings. The lock belongs to the
// process and goes with it however it ends (no stale lock after a crash), and
// its descriptor is not inherited by the processes TQ Call starts.
//
// The window shell is also a unique application on the session bus: a second
// launch there hands its activation to the running one, which comes forward;
// the lock covers runs without a bus and headless ones.
#pragma once

#include <string>

namespace tq::app {

class InstanceLock {
public:
    // Takes the lock on `path`, making its folder when missing.
    explicit InstanceLock(const std::string& path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when another run holds it. A lock file that cannot be made (a
    // read-only config folder) does not stop TQ Call: it runs unguarded.
    bool anotherRuns() const { return busy; }

private:
    int fd = -1;
    bool busy = false;
};

// Standard error's line for a second run that gives way.
constexpr const char* kAlreadyRunning = "tq-call: TQ Call is already running for this user\n";

}  // namespace tq::app
