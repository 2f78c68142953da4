// The quit and leave guards: guest material still arriving must not be cut
// off by a quit, by leaving the session or by logging out without the user
// saying so.
#include "app/app_delegate.h"
#include "app/language.h"

namespace tq::app {

namespace {

const char* guardMessage(bool recording) {
    return recording ? tr("Se está grabando", "Recording in progress")
                     : tr("Aún está llegando la grabación del invitado", "The guest's recording is still arriving");
}

}  // namespace

bool AppDelegate::shouldTerminate() {
    if (!uploadPending()) return true;
    Alert alert;
    alert.message = guardMessage(recording);
    alert.informative = tr(
        "Si cierras ahora, lo que falte se quedará guardado en el ordenador del invitado y llegará la próxima vez "
        "que abras TQ Call con la misma sala (mientras él tenga la página abierta).",
        "If you quit now, what's missing stays on the guest's computer and will arrive next time you open TQ Call "
        "with the same room (while the guest keeps the page open).");
    alert.buttons = {tr("Seguir", "Keep running"), tr("Salir igualmente", "Quit anyway")};
    // Only the second button goes: a guard closed without an answer keeps running.
    return platform.ui.alert(alert) == 1;
}

void AppDelegate::followGuards() {
    const std::string reason = uploadPending() ? guardMessage(recording) : "";
    if (reason == logoutHeld) return;
    logoutHeld = reason;
    platform.shell.holdLogout(reason);
}

bool AppDelegate::okToLeaveCall() {
    if (!uploadPending()) return true;
    Alert alert;
    alert.message = guardMessage(recording);
    alert.informative = tr(
        "Si sales de la sala, lo que falte se queda guardado en el ordenador del invitado y llegará cuando vuelvas "
        "a entrar en esta grabación (mientras él tenga la página abierta).",
        "If you leave, what's missing stays on the guest's computer and arrives when you reopen this recording.");
    alert.buttons = {tr("Quedarme", "Stay"), tr("Salir igualmente", "Leave anyway")};
    return platform.ui.alert(alert) == 1;
}

}  // namespace tq::app
