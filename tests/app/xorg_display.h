// A real X server of the test's own with two monitors, for the window tests
// that need more than one (Xvfb gives GTK a single monitor): Xorg on the
// dummy video driver, on a display number it picks itself, with its
// configuration and log in a scratch folder, no VT and no TCP. Its second
// output is switched on with xrandr, so GDK sees the monitors "DUMMY0"
// (1600×1200 at 0,0) and "DUMMY1" (1280×720 at 1600,0).
#pragma once

#include <sys/types.h>

#include <string>

namespace tq::test {

class XorgDisplay {
public:
    // Starts the server and both monitors; ok() says whether that worked and
    // reason() why not (no Xorg or dummy driver, or the end of its log).
    XorgDisplay();
    ~XorgDisplay();
    XorgDisplay(const XorgDisplay&) = delete;
    XorgDisplay& operator=(const XorgDisplay&) = delete;

    bool ok() const { return pid > 0 && reasonText.empty(); }
    const std::string& reason() const { return reasonText; }
    const std::string& name() const { return display; }  // ":N"

    // Runs xrandr with `arguments` on this server; true when it succeeded.
    bool xrandr(const std::string& arguments);
    // The second monitor off and on again.
    bool secondMonitor(bool on);

private:
    std::string dir;
    std::string display;
    std::string reasonText;
    pid_t pid = -1;
};

// The server of the running two-monitor test program, started by its main().
extern XorgDisplay* ownXorg;

}  // namespace tq::test
