/*
 * Picks the devices for two players, the switcher sound and the guests' monitor, and keeps them
 * playing what was asked. Each player is made on its first request and then reused: applySwitcher
 * and monitor hand over rings and mix settings on each call, but restart the device only when it
 * changed or died. Devices are listed afresh for each lookup, so a stored unique id that is not
 * listed now counts as no device.
 */
#include "app/program_outputs.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

#include "app/language.h"
#include "app/log.h"
#include "app/settings.h"

namespace tq::app {

namespace {

std::string folded(const std::string& text) {
    gchar* f = g_utf8_casefold(text.c_str(), -1);
    std::string out = f != nullptr ? f : "";
    g_free(f);
    return out;
}

// The page's volume as a gain: nothing sensible (missing, negative, not a number) is silence.
float gainOf(double vol) {
    // 0.5 stays 0.5, 9 becomes 4, and -1 or NaN becomes 0. The finite test also turns infinity
    // into silence rather than the maximum.
    return std::isfinite(vol) && vol > 0 ? static_cast<float>(std::min<double>(vol, ProgramOutputs::kMaxGain))
                                         : 0.0f;
}

}  // namespace

std::vector<OutputDevice> outputDevices(hal::System& system) {
    std::vector<OutputDevice> list;
    for (const hal::DeviceId id : system.devices()) {
        int streams = 0;
        OutputDevice d;
        if (!system.streamCount(id, hal::Scope::output, streams) || streams == 0) continue;
        if (!system.name(id, d.name) || !system.uid(id, d.uid)) continue;
        d.id = id;
        list.push_back(std::move(d));
    }
    return list;
}

ProgramOutputs::ProgramOutputs(hal::System& s, Log& l) : system(s), log(l) {}

hal::DeviceId ProgramOutputs::find(const std::string& uid) const {
    hal::DeviceId found = 0;
    for (const OutputDevice& d : devices())
        if (d.uid == uid) found = d.id;
    return found;
}

void ProgramOutputs::applySwitcher(const Settings& settings, const ProgramAudio::Rings& rings) {
    if (!progAudio) progAudio = std::make_unique<ProgramAudio>(system);
    // Rings and studio flag go in before any start, so the first callback already mixes the right
    // sources.
    progAudio->setRings(rings);
    progAudio->withStudio.store(settings.integer("hdmiWithStudio") != 0);
    const std::string uid = settings.text("hdmiAudio");
    const hal::DeviceId id = uid.empty() ? 0 : find(uid);
    // 0 stands both for no choice and for a chosen device that is not listed; in the second case
    // switcherLost still reports true after this stop.
    if (id == 0) {
        progAudio->stop();
    } else if (id != progAudio->playing() || !progAudio->alive()) {
        // A failed start leaves the player stopped with playing() at 0, so the next call tries
        // again.
        if (progAudio->start(id))
            log.writef("salida HDMI: audio por %s a %.0f Hz", uid.c_str(), progAudio->deviceRate());
        else
            log.writef("salida HDMI: no se pudo abrir el audio %s", uid.c_str());
    }
}

bool ProgramOutputs::switcherLost(const Settings& settings) {
    return progAudio && !settings.text("hdmiAudio").empty() && !progAudio->alive();
}

void ProgramOutputs::setRings(const ProgramAudio::Rings& rings) {
    if (progAudio) progAudio->setRings(rings);
    ProgramAudio::Rings guests = rings;
    // Slot 4 is the studio ring; emptying it keeps the studio out of the monitor.
    guests[4] = nullptr;
    if (monAudio) monAudio->setRings(guests);
}

void ProgramOutputs::monitor(const std::string& uid, double vol, const ProgramAudio::Rings& rings) {
    if (!monAudio) monAudio = std::make_unique<ProgramAudio>(system);
    ProgramAudio::Rings guests = rings;
    guests[4] = nullptr;
    monAudio->setRings(guests);
    monAudio->withStudio.store(false);
    monAudio->gain.store(gainOf(vol));
    const hal::DeviceId id = uid.empty() ? 0 : find(uid);
    if (id == 0) {
        monAudio->stop();
    } else if (id != monAudio->playing() || !monAudio->alive()) {
        if (monAudio->start(id))
            log.writef("escucha: invitados por %s", uid.c_str());
        else
            log.writef("escucha: no se pudo abrir %s", uid.c_str());
    }
}

std::vector<OutputsItem> ProgramOutputs::menuItems(const Settings& settings) const {
    const std::string chosen = settings.text("hdmiAudio");
    const bool withStudio = settings.integer("hdmiWithStudio") != 0;
    std::vector<OutputsItem> items;
    items.push_back({tr("Audio de la mesa por:", "Switcher audio to:"), "", "", false});
    items.push_back({tr("Sin audio", "No audio"), "pickAudio", "", chosen.empty()});
    for (const OutputDevice& d : devices()) items.push_back({d.name, "pickAudio", d.uid, d.uid == chosen});
    items.push_back({tr("Suena: solo los invitados", "Sound: guests only"), "pickMix", "0", !withStudio});
    items.push_back({tr("Suena: invitados + estudio (la conversación entera)", "Sound: guests + studio"), "pickMix",
                     "1", withStudio});
    return items;
}

std::string ProgramOutputs::deviceForDisplay(const std::string& display) const {
    const std::string screen = folded(display);
    std::string uid;
    // An empty text is found inside any other, so an empty name on either side would match and has
    // to be ruled out first.
    if (screen.empty()) return uid;
    for (const OutputDevice& d : devices()) {
        const std::string name = folded(d.name);
        if (name.empty()) continue;
        // Display "TV" matches device "tv hdmi", and display "TV Salon 2" matches device "tv
        // salon". There is no break: a later match replaces an earlier one.
        if (name.find(screen) != std::string::npos || screen.find(name) != std::string::npos) uid = d.uid;
    }
    return uid;
}

}  // namespace tq::app
