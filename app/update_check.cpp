/*
 * Carries a check from a timer or a user request through fetching, parsing and comparing versions
 * to an offer, a download and the quit that follows it. The requested flag travels with the check
 * and decides whether an outcome without an offer is shown or passes in silence. Replies hold a
 * weak reference to a member of the object, so one that arrives after its destruction does
 * nothing.
 */
#include "app/update_check.h"

#include <glib.h>

#include "app/language.h"
#include "app/message.h"
#include "app/version.h"

#ifndef TQ_SITE_DOMAIN
#define TQ_SITE_DOMAIN "tarquel.example"
#endif

namespace tq::app {

bool isUsableVersion(const std::string& v) {
    if (v.empty() || v.size() > 32) return false;
    for (const char c : v)
        if (c != '.' && (c < '0' || c > '9')) return false;
    return true;
}

bool isHttpsAddress(const std::string& address) {
    for (const char c : address)
        if (!g_ascii_isgraph(c)) return false;
    if (address.compare(0, 8, "https://") != 0) return false;
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return false;
    const char* host = g_uri_get_host(uri);
    const bool ok = host != nullptr && *host != '\0';
    g_uri_unref(uri);
    return ok;
}

std::optional<UpdateAnswer> parseUpdateAnswer(const std::string& body) {
    // With exceptions turned off, a body that does not parse yields a discarded value, which fails
    // the object test below.
    const Json json = Json::parse(body, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto version = json.find("version");
    if (version == json.end() || !version->is_string()) return std::nullopt;
    UpdateAnswer answer{version->get<std::string>(), std::nullopt};
    if (!isUsableVersion(answer.version)) return std::nullopt;
    const auto url = json.find("url");
    // A "url" of another type is left out and the answer stays usable, but without an address it
    // cannot lead to an offer.
    if (url != json.end() && url->is_string()) answer.url = url->get<std::string>();
    return answer;
}

UpdateCheck::Schedule UpdateCheck::mainLoopSchedule() {
    return [](unsigned ms, bool repeat, MainLoop::Task task) {
        return repeat ? MainLoop::every(ms, std::move(task)) : MainLoop::later(ms, std::move(task));
    };
}

UpdateCheck::UpdateCheck(Context c, Schedule s) : context(std::move(c)), schedule(std::move(s)) {}

UpdateCheck::~UpdateCheck() { stop(); }

void UpdateCheck::start() {
    // Cancels timers from an earlier start, so calling this twice does not leave two sets running.
    stop();
    first = schedule(kFirstCheckMs, false, [this] {
        // The one-shot timer is spent, so its id is dropped and a later stop() does not cancel it
        // again.
        first = 0;
        check(false);
    });
    every = schedule(kEveryMs, true, [this] { check(false); });
}

void UpdateCheck::stop() {
    MainLoop::cancel(first);
    MainLoop::cancel(every);
    first = every = 0;
}

void UpdateCheck::check(bool requested) {
    // No update service counts as a failed fetch: a requested check gets the alert, a silent one
    // ends quietly.
    if (context.updates == nullptr) {
        answered(requested, std::nullopt);
        return;
    }
    std::weak_ptr<bool> live = alive;
    context.updates->fetchLatest([this, live, requested](std::optional<std::string> body) {
        if (live.lock()) answered(requested, body);
    });
}

void UpdateCheck::answered(bool requested, const std::optional<std::string>& body) {
    const std::optional<UpdateAnswer> answer = body ? parseUpdateAnswer(*body) : std::nullopt;
    // What the server offered, so a studio's log shows that checks get through.
    if (answer) context.log.writef("update: latest %s", answer->version.c_str());
    if (answer && answer->url && compareVersions(answer->version, kVersion) > 0) {
        // A request by the user overrides both a skipped version and an open session; a silent
        // check needs neither to stand in the way. Either way a newer version ends here, so the
        // alerts below are not shown for it.
        if (requested || (context.settings.text("skipVersion") != answer->version && !context.sessionOpen()))
            offer(*answer);
        return;
    }
    if (!requested) return;
    if (answer) {
        context.ui.alert({tr("Tienes la última versión", "You're up to date"),
                          std::string(tr("TQ Call ", "TQ Call ")) + kVersion +
                              tr(" es la más reciente.", " is the latest."),
                          {"OK"}});
    } else {
        context.ui.alert({tr("No se pudo comprobar", "Couldn't check for updates"),
                          tr("Revisa la conexión a internet e inténtalo otra vez.",
                             "Check your internet connection and try again."),
                          {"OK"}});
    }
}

void UpdateCheck::offer(const UpdateAnswer& answer) {
    const int taken = context.ui.alert(
        {std::string(tr("Hay una versión nueva de TQ Call (", "A new version of TQ Call is available (")) +
             answer.version + ")",
         std::string(tr("Tienes la ", "You have ")) + kVersion +
             tr(". Se descarga y se abre el instalador; TQ Call se cerrará para actualizarse.",
                ". The installer will be downloaded and opened; TQ Call will quit to update."),
         {tr("Descargar e instalar", "Download and install"), tr("Ahora no", "Not now"),
          tr("Saltar esta versión", "Skip this version")}});
    // The result is the index of the button in the list above: 0 downloads, 2 skips, and "Not now"
    // changes nothing, so a later check can offer the version again.
    if (taken == 0) download(*answer.url, answer.version);
    // Only this exact version is silenced: after skipping 1.2, a silent check still offers 1.3.
    if (taken == 2) context.settings.setText("skipVersion", answer.version);
}

void UpdateCheck::download(const std::string& address, const std::string& version) {
    // The address comes straight from the answer, so it is tested here, before it is logged or
    // handed to the platform.
    if (!isHttpsAddress(address)) return;
    context.log.writef("update: downloading %s", address.c_str());
    if (context.updates == nullptr) {
        downloaded({});
        return;
    }
    std::weak_ptr<bool> live = alive;
    context.updates->download(address, version, [this, live](std::string path) {
        if (live.lock()) downloaded(path);
    });
}

void UpdateCheck::downloaded(const std::string& path) {
    // An empty path means the download failed. A path can only come from the update service, so
    // the pointer is not null here.
    if (!path.empty()) {
        context.updates->openPackage(path);
        context.quit();
        return;
    }
    context.ui.alert({tr("No se pudo descargar la actualización", "Couldn't download the update"),
                      std::string(tr("Inténtalo más tarde o descárgala desde ",
                                     "Try again later or download it from ")) +
                          TQ_SITE_DOMAIN + ".",
                      {"OK"}});
}

}  // namespace tq::app
