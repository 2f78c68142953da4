/*
 * Drives the application from start-up to quitting. start() maps the rings before startCall()
 * hands their addresses to a call; timers then bring the studio mix and the guests' state to the
 * page. Both wait for pageReady, which loadPage() clears and the page's own announcement sets
 * again. startCall() and stopCall() bracket what belongs to one call. Upload counts from the page
 * and from the call meet in uploadChanged(), which feeds the badge and the guards.
 */
#include "app/app_delegate.h"

#include <algorithm>
#include <cmath>

#include <ctime>

#include "app/hand_over.h"
#include "app/language.h"
#include "app/menu.h"
#include "app/page_address.h"
#include "call/clock.h"
#include "engine/ice_uris.h"

namespace tq::app {

AppDelegate::AppDelegate(Platform p, AudioBridge::Names rings)
    : platform(p),
      sessions(platform.settings, log, platform.places.storeFile, platform.places.defaultRoot),
      receiver(platform.page, platform.ui, log, sessions),
      updateCheck({platform.ui, platform.settings, log, platform.updates, [this] { return sessions.isOpen(); },
                   [this] {
                       if (shouldTerminate()) platform.ui.quit();
                   }}),
      program(platform.outputs.system(), log),
      screens(platform.displays, platform.settings, platform.page, platform.ui, program),
      ringNames(std::move(rings)) {}

// Runs before the members are destroyed, while the timers' handlers still have a whole object to
// work on. After an explicit finish() the second run finds the timer ids already zeroed.
AppDelegate::~AppDelegate() { finish(); }

void AppDelegate::start() {
    gES = firstLanguageIsSpanish();
    platform.shell.beginActivity("TQ Call: llamada y grabación");
    log.open(platform.places.logFile);
    audio.openRings(log, ringNames);
    sessions.load();
    platform.shell.buildMenu(menuBar());
    updateCheck.start();
    platform.shell.buildWindow();
    loadPage();
    startCall();
    firstPump = MainLoop::later(0, [this] {
        firstPump = 0;
        pumpOut();
    });
    outTimer = MainLoop::every(10, [this] { pumpOut(); });
    // A ring removed and made anew (the DAW's plug-ins make a missing one) is
    // followed as fast as the plug-ins' links follow it.
    ringTimer = MainLoop::every(500, [this] {
        if (audio.followRings()) program.setRings(programRings());
    });
    applyProgram();
}

void AppDelegate::finish() {
    MainLoop::cancel(retry);
    retry = 0;
    MainLoop::cancel(firstPump);
    MainLoop::cancel(outTimer);
    MainLoop::cancel(progTimer);
    MainLoop::cancel(ringTimer);
    firstPump = outTimer = progTimer = ringTimer = 0;
    updateCheck.stop();
    receiver.flushAcks();  // through the call's channels while they are open
    stopCall();
    receiver.finishExports(kQuitGrace);
}

// While the page is not ready the read position stands still. If more than 32768 frames pile up
// meanwhile, the bridge's next tick jumps to the newest 4800, so a long reload does not replay old
// sound.
void AppDelegate::pumpOut() {
    if (pageReady) audio.pumpOut(platform.page);
}

ProgramAudio::Rings AppDelegate::programRings() const {
    return {audio.guestRing(1), audio.guestRing(2), audio.guestRing(3), audio.guestRing(4), audio.studioRing()};
}

void AppDelegate::applyProgram() {
    screens.apply(pageReady && sessions.isOpen());
    program.applySwitcher(platform.settings, programRings());
    // The watchdog calls applyProgram() itself; without this check each such pass would start
    // another timer.
    if (progTimer == 0)
        progTimer = MainLoop::every(2000, [this] {
            if (program.switcherLost(platform.settings)) applyProgram();
        });
}

void AppDelegate::pickOutput(const OutputsItem& item) {
    if (item.action == "pickScreen")
        pickScreen(item.output, item.value);
    else if (item.action == "pickAudio")
        pickAudio(item.value);
    else if (item.action == "pickMix")
        pickMix(item.value == "1");
}

void AppDelegate::pickScreen(const std::string& output, const std::string& name) {
    if (!screens.pick(output, name)) return;
    applyProgram();
    sendProgramState();
}

void AppDelegate::pickAudio(const std::string& uid) {
    platform.settings.setText("hdmiAudio", uid);
    applyProgram();
    sendProgramState();
}

// No sendProgramState() here: that state depends on the screens and on "hdmiAudio", which this
// switch leaves alone.
void AppDelegate::pickMix(bool withStudio) {
    platform.settings.setInteger("hdmiWithStudio", withStudio ? 1 : 0);
    applyProgram();
}

// Loads at clock seconds 100, 100 and 101 get the stamps 100, 101 and 102: a stamp runs ahead of
// the clock rather than repeat.
void AppDelegate::loadPage() {
    pageReady = false;
    audio.forgetRates();
    pictures.pageLoading();
    // Every load gets a stamp of its own: two loads within one second would
    // otherwise differ only in the fragment, which a browser view follows
    // inside the page it has, without loading it again.
    loadStamp = std::max(loadStamp + 1, static_cast<int64_t>(time(nullptr)));
    address = pageAddress(platform.settings.text("studioURL"), sessions.room(), sessions.key(), loadStamp);
    platform.page.load(address);
}

void AppDelegate::loadFailed(const std::string& description) {
    log.write("error al cargar: " + description);
    platform.page.showHtml(errorPageHtml(description));
    // A retry that fails comes back here and sets the next one, which gives the repetition.
    // Cancelling first keeps at most one pending.
    MainLoop::cancel(retry);
    retry = MainLoop::later(kRetryMs, [this] {
        retry = 0;
        if (!pageReady) loadPage();
    });
}

void AppDelegate::loadTimedOut() {
    loadFailed(tr("la página no terminó de cargar en 20 segundos", "the page did not finish loading in 20 seconds"));
}

void AppDelegate::downloadRefused(const std::string& address) { log.write("descarga rechazada: " + address); }

void AppDelegate::pageProcessEnded() {
    log.write("la página se cerró: recargando");
    loadPage();
}

bool AppDelegate::decideNavigation(const std::string& target, bool mainFrame, bool userStarted) {
    switch (navigationRule(address, target, mainFrame, userStarted)) {
        case Navigation::follow:
            return true;
        case Navigation::handOver:
            if (const auto handed = handOverAddress(target)) platform.ui.openAddress(*handed);
            return false;
        case Navigation::drop:
            log.write("navegación descartada: " + target);
            return false;
    }
    return false;
}

// loadPage() must follow close(), because it builds the address from the session's room and key.
// `recording` and the page's counts are zeroed before uploadChanged(), so the badge and the guards
// see nothing pending.
void AppDelegate::goHome() {
    if (sessions.isOpen() && !okToLeaveCall()) return;
    stopCall();
    sessions.close();
    receiver.sessionChanging();
    screens.blank();
    recording = false;
    pageTotal = pageAcked = 0;
    uploadChanged();
    loadPage();
}

void AppDelegate::startCall() {
    // Stopping first means that the early returns below leave no call at all, not the previous
    // one.
    stopCall();
    if (!platform.calls || !sessions.isOpen() || sessions.room().empty() || sessions.key().empty()) return;
    std::string studio = platform.settings.text("studioURL");
    if (studio.empty()) studio = defaultStudioAddress();
    // The bundled page, or any page not served under a call service's path, has no service to call through.
    if (engine::signalingAddress(studio).empty()) return;
    CallSetup setup;
    for (int g = 1; g <= 4; ++g) setup.guests[g] = audio.guestRing(g);
    setup.studio = audio.studioRing();
    setup.pieces = &pieces;
    setup.log = [this](const std::string& line) { log.write(line); };
    setup.progress = [this](int slot, uint64_t total, uint64_t acked) {
        if (slot < 1 || slot > 4) return;
        guestUpload[slot] = {total, acked};
        uploadChanged();
    };
    setup.pictures = [this](int slot, std::shared_ptr<const engine::Picture> picture) {
        pictures.picture(slot, std::move(picture), tq::call::monotonicSeconds());
    };
    call = platform.calls(setup);
    if (!call || !call->start(studio, sessions.room(), sessions.key())) {
        // A `call` that is kept must be a running one: the dispatcher uses it to decide whether
        // the page or the call writes the guests' rings.
        call.reset();
        return;
    }
    guestsTimer = MainLoop::every(kGuestsMs, [this] {
        sendGuests();
        pictures.tick(tq::call::monotonicSeconds());
    });
}

// The timer that uses the call goes first, then the call, and only then the pieces and pictures it
// feeds. The closing uploadChanged() brings the totals back to the page's own. Without a call only
// the timer is cancelled, so callers need not check.
void AppDelegate::stopCall() {
    MainLoop::cancel(guestsTimer);
    guestsTimer = 0;
    if (!call) return;
    call.reset();
    pictures.withdrawAll();
    pieces.clear();
    guestUpload = {};
    pcmRefused = {};
    sentGuests = Json();
    uploadChanged();
}

void AppDelegate::sendGuests() {
    if (!call || !pageReady) return;
    Json list = call->guests();
    for (Json& g : list) {
        const int slot = g.value("g", 0);
        if (slot < 1 || slot > 4) continue;
        // Hundredths: a level moving below what a meter shows is no change.
        if (g.contains("level")) g["level"] = std::round(g["level"].get<double>() * 100) / 100;
        g["total"] = guestUpload[slot].first;
        g["acked"] = guestUpload[slot].second;
    }
    // Compared after rounding and after the counts are added: a level going from 0.456 to 0.459
    // sends nothing (both 0.46), a changed count does. A null `sentGuests` equals no list, which
    // forces the first send.
    if (list == sentGuests) return;
    sentGuests = list;
    // Replacing broken UTF-8 keeps a guest's name from making dump() throw.
    evaluate("window.tqGuests&&tqGuests(" + list.dump(-1, ' ', false, Json::error_handler_t::replace) + ")");
}

// Each guest's acknowledged amount is capped at its total, so one guest's surplus cannot hide what
// is still owed elsewhere. With the page at 90 of 100 and a guest reporting 70 of 50, the sums are
// 140 of 150, still pending; uncapped they would be 160 of 150 and look finished.
void AppDelegate::uploadChanged() {
    upTotal = pageTotal;
    upAcked = pageAcked;
    for (const auto& [total, acked] : guestUpload) {
        upTotal += total;
        upAcked += std::min(acked, total);
    }
    updateBadge();
    followGuards();
}

void AppDelegate::openRecordingsFolder() { platform.ui.showFolder(sessions.menuFolder()); }

void AppDelegate::chooseRecordingsFolder() {
    const std::string chosen = platform.ui.chooseFolder(
        sessions.rootFolder(),
        tr("Carpeta donde TQ Call guarda las grabaciones de los invitados (dentro, una carpeta por sala)",
           "Folder where TQ Call saves guest recordings (one subfolder per room)"));
    if (!chosen.empty()) sessions.setRootFolder(chosen);
}

void AppDelegate::sendProgramState() {
    const bool inUse = screens.inUse() || !platform.settings.text("hdmiAudio").empty();
    evaluate(std::string("window.tqProgramState && tqProgramState(") + (inUse ? "true" : "false") + ")");
}

}  // namespace tq::app
