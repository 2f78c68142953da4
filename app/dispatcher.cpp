// The page bridge's dispatcher: every message type the page posts on "tq",
// compared in a fixed order; unknown types are ignored without a log line.
#include <glib.h>

#include <cstring>
#include <string>

#include "app/app_delegate.h"
#include "app/hand_over.h"
#include "app/message.h"
#include "call/name.h"

namespace tq::app {

namespace {

// Broken UTF-8, in a device name for example, is replaced instead of making dump() throw.
std::string dumpCompact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

void AppDelegate::didReceiveScriptMessage(const Message& m) {
    const std::string_view t = m.text("t");

    if (t == "pcm") {
        const int32_t g = m.int32("g");
        // The call writes its guests' rings from GStreamer's thread; a ring has one writer.
        if (call && g >= 1 && g <= 4) {
            if (!pcmRefused[g]) log.writef("pcm de la página rechazado: el invitado %d está en la llamada de TQ Call", g);
            // Later blocks for this slot are dropped without a log line until stopCall() clears
            // the flags.
            pcmRefused[g] = true;
        } else {
            audio.onPcm(m);
        }
    } else if (t == "chunk") {
        receiver.onChunk(m);
    } else if (t == "guest") {
        const int32_t g = m.int32("g");
        const std::string name(m.text("name"));
        // During a call the page's name is only logged, not written to the ring. The range check
        // comes first because `g` indexes the ring array, and an unmapped ring has nowhere to put
        // a name.
        if (g >= 1 && g <= 4 && !call && audio.guestRing(g) != nullptr)
            tq::call::setName(audio.guestRing(g), name.c_str());
        log.writef("invitado %d: %s", g, name.c_str());
    } else if (t == "ready") {
        pageReady = true;
        receiver.pageAnnounced();
        sentGuests = Json();  // a new page has seen none
        if (sessions.isOpen()) {
            evaluate("window.tqSetTakeStart && tqSetTakeStart(" + std::to_string(sessions.takes()) + ")");
            applyProgram();
            sendProgramState();
        }
    } else if (t == "getSessions") {
        // A page that asks for the sessions counts as announced, just as with "ready", so the pump
        // may start sending to it.
        pageReady = true;
        receiver.pageAnnounced();
        sessions.sendSessionsToPage(platform.page);
    } else if (t == "saveSessions") {
        sessions.saveSessionsFromPage(m.value("sessions"));
    } else if (t == "saveBrand") {
        sessions.saveBrand(m.value("brand"));
    } else if (t == "open") {
        // A refused id leaves the running call and page untouched. Otherwise the old call ends
        // first: stopCall() recomputes the totals from the old page's counts, so zeroing them has
        // to come after it. loadPage() and startCall() follow, as both read the room and key of
        // the session just opened.
        if (sessions.open(m.text("id"))) {
            stopCall();
            receiver.sessionChanging();
            pageTotal = pageAcked = upTotal = upAcked = 0;
            followGuards();
            loadPage();
            startCall();
        }
    } else if (t == "home") {
        goHome();
    } else if (t == "openURL") {
        if (const auto address = handOverAddress(std::string(m.text("url")))) platform.ui.openAddress(*address);
    } else if (t == "getOutputs") {
        // Starts as an array so that having no devices gives the page [] and not null.
        Json list = Json::array();
        for (const OutputDevice& d : program.devices()) list.push_back({{"uid", d.uid}, {"name", d.name}});
        evaluate("window.tqOutputs && tqOutputs(" + dumpCompact(list) + ")");
    } else if (t == "monitor") {
        program.monitor(std::string(m.text("uid")), m.number("vol"), programRings());
    } else if (t == "hdmiMenu") {
        platform.displays.popUpMenu(outputsItems());
    } else if (t == "openFolder") {
        const std::string folder = sessions.folderForId(m.text("id"));
        if (!folder.empty()) platform.ui.showFolder(folder);
    } else if (t == "rec") {
        recording = m.flag("on");
        // Counted only when a take starts inside a session; "ready" later hands this count to the
        // page through tqSetTakeStart.
        if (recording && sessions.isOpen()) sessions.takeStarted();
        const std::string take(m.text("take"));
        log.writef("%s %s", recording ? "REC" : "STOP", take.c_str());
        if (call) call->record(recording, take);
        updateBadge();
        // `recording` alone makes uploadPending() true, so the guards have to be brought up to
        // date here even though no upload count has changed.
        followGuards();
    } else if (t == "upload") {
        // The page reports running totals, so they replace the earlier ones; uploadChanged() then
        // adds the call guests' counts on top.
        pageTotal = m.uint64("total");
        pageAcked = m.uint64("acked");
        uploadChanged();
    } else if (t == "copy") {
        platform.ui.setPasteboard(std::string(m.text("text")));
    } else if (t == "log") {
        log.write("web: " + std::string(m.text("msg")));
    } else if (t == "guestState") {
        log.writef("invitado %s: %s", m.printed("g").c_str(), m.printed("state").c_str());
    } else if (t == "pictures") {
        pictures.place(m);
    }
}

}  // namespace tq::app
