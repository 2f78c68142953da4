// TQ Call as a studio runs it, for the end-to-end tests: the window program
// (no arguments) on an Xvfb display of the test's own, with a scratch home
// and XDG folders and no session bus (with one, WebKit waits for a desktop
// portal). The home, and with it WebKit's storage, the sessions store, the
// log and the recordings, outlives each run, so a second start continues
// where a killed one stopped.
#pragma once

#include <string>
#include <vector>

namespace tq::test {

class CallRun {
public:
    // Makes `home` this process's HOME and XDG folders (so every program the
    // test starts sees them) and starts the display.
    explicit CallRun(std::string home);
    // Stops TQ Call, then the display.
    ~CallRun();
    CallRun(const CallRun&) = delete;
    CallRun& operator=(const CallRun&) = delete;

    // Sets "studioURL" (and "rootFolder" when `rootFolder` is set) and starts
    // `binary` (TQ Call) on the display; false when the display is missing or
    // the program cannot be started.
    bool start(const std::string& studioURL, const std::string& binary);
    // SIGKILL, as a crash or a power cut would end it; waits for the process.
    void kill();
    // SIGTERM; its exit status, or -1 when it had to be killed.
    int stop();

    // The log's lines without their time stamps.
    std::vector<std::string> logLines() const;
    // Waits up to `seconds` for a log line, from line `from` on, matching
    // `pattern` whole: its groups (the whole line first), or nothing.
    std::vector<std::string> waitFor(const std::string& pattern, double seconds, size_t from = 0) const;
    // The log's last lines and TQ Call's own output, for failure messages.
    std::string tail() const;

    const std::string home, logFile;
    std::string rootFolder;  // the recordings root; empty for TQ Call's own

private:
    std::string display;  // ":N", empty when Xvfb did not come up
    int xvfb = -1, call = -1;
};

}  // namespace tq::test
