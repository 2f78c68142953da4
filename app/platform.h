// What TQ Call's core needs from the desktop around it: the shell (process
// activity, menu bar, main window), the page, the user interface, displays
// and the audio device layer. The window shell implements these
// with the browser view and the desktop; headless mode with standard output
// and an events file. Every call is made on the main thread and returns
// without waiting on the page.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/picture.h"
#include "hal/hal.h"

namespace tq::app {

// One menu bar item; an empty title is a separator. `key` is the key
// equivalent with the command modifier (empty: none); `action` names the
// command the shell sends back ("about", "homeMenu", "copy", ...).
struct MenuItem {
    std::string title;
    std::string key;
    std::string action;
};

struct Menu {
    std::string title;
    std::vector<MenuItem> items;
    bool outputs = false;  // the Outputs menu: filled each time it opens
};

// What the core asks of the window shell during start-up, in this order,
// after the language is chosen, the log opened, the rings mapped and the
// store loaded, so the shell builds everything in the chosen language.
class Shell {
public:
    virtual ~Shell() = default;
    // Held until the process ends: keeps the system from idling, suspending
    // or throttling TQ Call during a call (user-initiated, latency-critical).
    virtual void beginActivity(const std::string& reason) {}
    // Installs the menu bar, texts already in the chosen language.
    virtual void buildMenu(const std::vector<Menu>& menus) {}
    // Builds the main window and its browser view, with the "tq" channel.
    virtual void buildWindow() {}
    // While a take records or guest material arrives, asks the desktop to hold
    // back logging out, giving `reason`; a new reason replaces the old one and
    // an empty one lets logging out go again.
    virtual void holdLogout(const std::string& reason) {}
};

class Page {
public:
    virtual ~Page() = default;
    // Runs `script` in the studio page; never waits for its result, ignores its errors.
    virtual void evaluate(const std::string& script) = 0;
    // Starts loading `address` ignoring cached data; the page announces itself
    // later with "ready" or "getSessions".
    virtual void load(const std::string& address) = 0;
    // Shows `html` with no base address (the error page); it shares the "tq" channel.
    virtual void showHtml(const std::string& html) = 0;
};

// What Ui::alert answers for a dialog closed without a button (Escape, the
// window's close button): the caller's choice that does nothing.
constexpr int kDismissed = -1;

struct Alert {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;  // first is the default
};

class Ui {
public:
    virtual ~Ui() = default;
    // Modal: returns the index of the button taken (0 = first), or
    // kDismissed when the dialog was closed without one.
    virtual int alert(const Alert& alert) = 0;
    virtual void beep() = 0;
    // Clears the general pasteboard and puts `text` on it as plain text.
    virtual void setPasteboard(const std::string& text) = 0;
    // Opens an address with the system's default handler.
    virtual void openAddress(const std::string& address) = 0;
    // Shows an existing folder in the file browser.
    virtual void showFolder(const std::string& path) = 0;
    // Modal folder chooser starting in `start`; empty when the user cancels.
    virtual std::string chooseFolder(const std::string& start, const std::string& message) = 0;
    // Badge on the application icon; empty text removes it.
    virtual void setBadge(const std::string& text) = 0;
    // Ends the application after the current main-loop turn.
    virtual void quit() = 0;
};

// One item of the Outputs menu (built by the core each time it opens). Items
// with an action are indented and checked when they match the settings; an
// item without a title is a separator, one without an action a disabled heading.
struct OutputsItem {
    std::string title{};
    std::string action{};  // "pickScreen", "pickAudio", "pickMix" or empty
    std::string value{};   // a display's name, a device's unique id, "0"/"1" for the mix; empty: off
    bool checked = false;
    std::string output{};  // for "pickScreen": "hdmi" or "sala"
};

// A display as the desktop lists it.
struct Screen {
    std::string name;              // the model's name, empty when it has none
    double width = 0, height = 0;  // in pixels (size times scale factor)
    bool holdsMainWindow = false;
};

// The desktop's displays and the program windows on them ("hdmi", "sala").
// The core's ProgramScreens makes every decision; the shell only lists and
// moves. `screen` indexes screens() as listed in the same main-loop turn.
// Headless mode has no displays.
class Displays {
public:
    virtual ~Displays() = default;
    // In the desktop's order.
    virtual std::vector<Screen> screens() const { return {}; }
    virtual bool hasProgramWindow(const std::string& output) const { return false; }
    // Fits the output's existing window to `screen` and brings it to the
    // front without taking focus.
    virtual void showProgram(const std::string& output, size_t screen) {}
    // Hides the output's window and leaves it empty.
    virtual void hideProgram(const std::string& output) {}
    // Leaves the output's window empty (black) where it is.
    virtual void blankProgram(const std::string& output) {}
    // Pops the Outputs menu up at the mouse pointer.
    virtual void popUpMenu(const std::vector<OutputsItem>& items) {}
};

// Where the page wants a guest's picture: a rectangle in its view's pixels
// (CSS pixels at zoom 1), from its top left corner.
struct PictureRect {
    int g = 0;  // guest 1..4
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PictureRect& o) const {
        return g == o.g && x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

// The guests' pictures painted natively over the page's views: the call
// screen ("call") and the program windows ("sala", "hdmi"). The core decides
// what is shown where; the shell paints, scaled to each rectangle. Headless
// mode shows none.
class Pictures {
public:
    virtual ~Pictures() = default;
    // Guest `slot`'s newest picture; null: it has none now, and the page's
    // own placeholder shows where it was.
    virtual void showPicture(int slot, std::shared_ptr<const engine::Picture> picture) {}
    // Where view `view` ("call", "sala" or "hdmi") shows its guests now; an
    // empty list: nowhere.
    virtual void placePictures(const std::string& view, const std::vector<PictureRect>& at) {}
};

// The audio device layer program audio plays on: the process's own (JACK)
// unless a test hands in another.
class OutputDevices {
public:
    virtual ~OutputDevices() = default;
    virtual hal::System& system() { return hal::current(); }
};

// The maker's update service: the answer, the installer package and opening
// it. Replies and downloads finish on other threads; `done` always runs on
// the main thread, exactly once.
class Updates {
public:
    virtual ~Updates() = default;
    // The update answer's body; none when there is no reply, no body or an
    // unusable one (error, size limit).
    virtual void fetchLatest(std::function<void(std::optional<std::string> body)> done) = 0;
    // Downloads the package at https `address`, checks that the maker signed
    // it and that it is `version`, and moves it into the downloads folder;
    // `done` gets its path, empty when any of that failed.
    virtual void download(const std::string& address, const std::string& version,
                          std::function<void(std::string path)> done) = 0;
    // Opens a downloaded package with the desktop's default handler for packages.
    virtual void openPackage(const std::string& path) = 0;
};

}  // namespace tq::app
