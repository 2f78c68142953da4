// The menu bar's actions that belong to the core; the shell does hiding,
// editing and minimising itself.
#include <string>

#include "app/app_delegate.h"
#include "app/language.h"

namespace tq::app {

namespace {

// The page address cut at "/call/studio" (else at its query or fragment, so
// the key never travels), then "/call/#r=" and the room.
std::string guestLink(const std::string& page, const std::string& room) {
    std::size_t cut = page.find("/call/studio");
    if (cut == std::string::npos) cut = page.find_first_of("?#");
    return page.substr(0, cut) + "/call/#r=" + room;
}

}  // namespace

bool AppDelegate::menuAction(const std::string& action) {
    if (action == "about") {
        platform.ui.alert(
            {std::string("TQ Call ") + kVersion,
             tr("Tarquel. Videollamadas para grabar invitados a distancia: cada invitado se graba en su ordenador "
                "(vídeo y WAV) y llega aquí solo. Su voz entra en el DAW con TQ Receive (origen «Call 1») y lo que "
                "oye sale de TQ Send (destino «Call»).",
                "Tarquel. Video calls to record remote guests: each guest is recorded on their own computer (video "
                "and WAV) and it arrives here automatically. Their voice enters the DAW with TQ Receive (source "
                "«Call 1») and what they hear comes from TQ Send (destination «Call»)."),
             {"OK"}});
    } else if (action == "homeMenu") {
        goHome();
    } else if (action == "copyLink") {
        if (sessions.room().empty())
            platform.ui.beep();
        else
            platform.ui.setPasteboard(guestLink(address, sessions.room()));
    } else if (action == "openFolder") {
        openRecordingsFolder();
    } else if (action == "chooseFolder") {
        chooseRecordingsFolder();
    } else if (action == "reloadPage") {
        loadPage();
    } else if (action == "checkUpdatesMenu") {
        checkUpdatesMenu();
    } else if (action == "terminate") {
        if (shouldTerminate()) platform.ui.quit();
    } else {
        return false;
    }
    return true;
}

}  // namespace tq::app
