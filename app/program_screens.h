// The program screens: the guest picture full-screen on the room monitor
// ("sala") and on the display that feeds the video switcher ("hdmi"). The
// page draws both pictures in windows it opens; this decides which display
// carries which output, when the page is asked to open or close a picture,
// and what the Outputs menu offers. The shell (Displays) only lists displays
// and moves windows.
//
// A display is known only by its name (one without a name by its place in the
// list, "Display 2"), and with two of the same name the first listed wins: a
// display that goes away leaves its output off but chosen, and takes it again
// when it (or one of the same model) comes back.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/platform.h"

namespace tq::app {

class ProgramOutputs;
class Settings;

// Where a window the page opens goes.
struct ProgramWindow {
    std::string output;  // "hdmi" or "sala"
    size_t screen = 0;   // index in Displays::screens()
};

class ProgramScreens {
public:
    ProgramScreens(Displays& displays, Settings& settings, Page& page, Ui& ui, const ProgramOutputs& audio);

    // "salaScreen" for "sala", "hdmiScreen" for "hdmi".
    static std::string screenKey(const std::string& output);

    // The display chosen for `output` among `screens`: the first with the
    // stored name; none when the setting is empty or no display has it.
    std::optional<size_t> programScreen(const std::string& output, const std::vector<Screen>& screens) const;
    // A display is found for "hdmi" or "sala".
    bool inUse() const;

    // Windows and page in line with the settings, "hdmi" then "sala". The
    // page is asked to open a picture only when `pageInSession` (it has
    // announced itself and a session is open); a window whose display is off
    // or gone is closed in the page, hidden and emptied.
    void apply(bool pageInSession);

    // A window the page opens for `address`: "sala" when its fragment is
    // exactly "sala", else "hdmi"; none (refused) when that output has no display.
    std::optional<ProgramWindow> windowRequest(const std::string& address) const;
    // The page closed the picture of `output`: its window stays, empty.
    void pageClosed(const std::string& output);
    // Every program window empty (the session was left).
    void blank();

    // The whole Outputs menu in the interface language: the switcher's
    // display, its sound (from `audio`), the room monitor's display.
    std::vector<OutputsItem> menuItems() const;

    // Chooses display `name` (empty: off) for `output`. Choosing the display
    // TQ Call is on asks first, and the first answer keeps the old choice
    // (false). One display never carries both outputs; a switcher display
    // chosen without a sound device brings the device of its name, if any.
    bool pick(const std::string& output, const std::string& name);

private:
    // The displays listed, each with a name.
    std::vector<Screen> namedScreens() const;
    void addScreens(std::vector<OutputsItem>& items, const std::string& output,
                    const std::vector<Screen>& screens) const;

    Displays& displays;
    Settings& settings;
    Page& page;
    Ui& ui;
    const ProgramOutputs& audio;
};

}  // namespace tq::app
