/*
 * Maps the two program outputs, hdmi and sala, to displays by the name stored in the settings, and
 * brings windows and page in line with that. pick only stores the choice; apply, a separate call,
 * acts on it by asking the page to open or close its program view and placing a window that
 * exists. A window still to be made gets its display from windowRequest. Names are looked up in a
 * fresh list on each call, so an output whose display is gone counts as off while its setting
 * stays.
 */
#include "app/program_screens.h"

#include <cstdio>
#include <string>

#include "app/language.h"
#include "app/program_outputs.h"
#include "app/settings.h"

namespace tq::app {

namespace {

const char* const kOutputs[] = {"hdmi", "sala"};

std::string other(const std::string& output) { return output == "sala" ? "hdmi" : "sala"; }

std::string screenTitle(const Screen& s) {
    char size[64];
    std::snprintf(size, sizeof size, "  (%.0f×%.0f)", s.width, s.height);
    return s.name + size + (s.holdsMainWindow ? tr(" — aquí está TQ Call", " — TQ Call is here") : "");
}

}  // namespace

// Stored choices are matched against these names, so lookups and menu must use this list and not
// displays.screens(): an unnamed display in second place is "Display 2" in both.
std::vector<Screen> ProgramScreens::namedScreens() const {
    std::vector<Screen> list = displays.screens();
    // A display without a model's name (a Wayland output may have none, and
    // GTK 3 keeps its connector's to itself) is listed by its place.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].name.empty()) list[i].name = "Display " + std::to_string(i + 1);
    return list;
}

ProgramScreens::ProgramScreens(Displays& d, Settings& s, Page& p, Ui& u, const ProgramOutputs& a)
    : displays(d), settings(s), page(p), ui(u), audio(a) {}

std::string ProgramScreens::screenKey(const std::string& output) { return output + "Screen"; }

// Of displays sharing a name the first is taken. The index holds only for the list passed in.
std::optional<size_t> ProgramScreens::programScreen(const std::string& output,
                                                    const std::vector<Screen>& screens) const {
    const std::string name = settings.text(screenKey(output));
    if (name.empty()) return std::nullopt;
    for (size_t i = 0; i < screens.size(); ++i)
        if (screens[i].name == name) return i;
    return std::nullopt;
}

bool ProgramScreens::inUse() const {
    const std::vector<Screen> screens = namedScreens();
    return programScreen("hdmi", screens) || programScreen("sala", screens);
}

void ProgramScreens::apply(bool pageInSession) {
    const std::vector<Screen> screens = namedScreens();
    for (const std::string output : kOutputs) {
        const std::optional<size_t> screen = programScreen(output, screens);
        if (screen) {
            // The && guard makes the script do nothing on a page that does not define the
            // function. evaluate does not wait, so a window this opens may not exist yet at the
            // next line.
            if (pageInSession) page.evaluate("window.tqOpenProgram && tqOpenProgram('" + output + "')");
            if (displays.hasProgramWindow(output)) displays.showProgram(output, *screen);
        } else if (displays.hasProgramWindow(output)) {
            page.evaluate("window.tqCloseProgram && tqCloseProgram('" + output + "')");
            displays.hideProgram(output);
        }
    }
}

std::optional<ProgramWindow> ProgramScreens::windowRequest(const std::string& address) const {
    const size_t hash = address.find('#');
    // Only a fragment of exactly "sala" selects that output: x#sala gives sala, while x, x# and
    // x#sala2 give hdmi.
    const std::string output = hash != std::string::npos && address.compare(hash + 1, std::string::npos, "sala") == 0
                                   ? "sala"
                                   : "hdmi";
    const std::optional<size_t> screen = programScreen(output, namedScreens());
    if (!screen) return std::nullopt;
    return ProgramWindow{output, *screen};
}

void ProgramScreens::pageClosed(const std::string& output) { displays.blankProgram(output); }

void ProgramScreens::blank() {
    for (const std::string output : kOutputs) displays.blankProgram(output);
}

void ProgramScreens::addScreens(std::vector<OutputsItem>& items, const std::string& output,
                                const std::vector<Screen>& screens) const {
    const std::string chosen = settings.text(screenKey(output));
    items.push_back({tr("Apagado", "Off"), "pickScreen", "", chosen.empty(), output});
    for (const Screen& s : screens) items.push_back({screenTitle(s), "pickScreen", s.name, s.name == chosen, output});
}

std::vector<OutputsItem> ProgramScreens::menuItems() const {
    const std::vector<Screen> screens = namedScreens();
    std::vector<OutputsItem> items;
    items.push_back({tr("Mesa (grabación de seguridad), imagen en:", "Switcher (backup recording), picture on:")});
    addScreens(items, "hdmi", screens);
    for (OutputsItem& item : audio.menuItems(settings)) items.push_back(std::move(item));
    items.push_back({});
    items.push_back({tr("Monitor de la sala (para que los del estudio vean al invitado):", "Room monitor:")});
    addScreens(items, "sala", screens);
    return items;
}

bool ProgramScreens::pick(const std::string& output, const std::string& name) {
    if (output != "hdmi" && output != "sala") return false;
    if (!name.empty()) {
        for (const Screen& s : namedScreens()) {
            if (!s.holdsMainWindow || s.name != name) continue;
            const int answer = ui.alert({tr("Esa es la pantalla donde está TQ Call", "That's the screen TQ Call is on"),
                                         tr("La imagen del invitado la taparía entera. Elige otra pantalla o mueve "
                                            "antes TQ Call.",
                                            "The guest picture would cover it."),
                                         {tr("Vale", "OK"), tr("Usarla igualmente", "Use it anyway")}});
            // 1 is "Use it anyway"; OK (0) and kDismissed (-1) both leave the settings untouched.
            if (answer != 1) return false;
            break;
        }
        // One display shows one output: with hdmiScreen at A, picking A for sala empties
        // hdmiScreen. This comes after the question, so a refusal changes nothing.
        if (settings.text(screenKey(other(output))) == name) settings.setText(screenKey(other(output)), "");
    }
    settings.setText(screenKey(output), name);
    // Sound follows the picture only while no audio device is chosen, so an earlier choice is
    // kept; when no device matches, the setting stays empty.
    if (output == "hdmi" && !name.empty() && settings.text("hdmiAudio").empty()) {
        const std::string uid = audio.deviceForDisplay(name);
        if (!uid.empty()) settings.setText("hdmiAudio", uid);
    }
    return true;
}

}  // namespace tq::app
