// Fuzz target: the sessions store. The input is the store file's bytes, a NUL
// byte, then page messages as JSON lines ("saveSessions", "saveBrand",
// "open", "rec", "openFolder"); without a NUL there is no store file. Nothing
// stored may be lost: a file the loader cannot use is set aside byte for byte
// before the first save, the fields of a usable one that the page does not
// own stay, and after every save the file holds what is in memory.
#include <glib.h>

#include <string>
#include <string_view>

#include "app/log.h"
#include "app/message.h"
#include "app/sessions.h"
#include "app/settings.h"
#include "scratch.h"

using namespace tq;

namespace {

const fuzz::Scratch& home() {
    static const fuzz::Scratch scratch;
    return scratch;
}

std::string fileText(const std::string& path, bool& found) {
    gchar* text = nullptr;
    gsize size = 0;
    found = g_file_get_contents(path.c_str(), &text, &size, nullptr);
    std::string out = found ? std::string(text, size) : std::string();
    g_free(text);
    return out;
}

app::Json parsed(std::string_view text) { return app::Json::parse(text.begin(), text.end(), nullptr, false); }

// Once saved, the store on disk holds what is in memory (as it prints: bad
// UTF-8 is replaced). Until then the file is the original, if any.
void checkSaved(const app::Sessions& sessions, const std::string& storeFile, const std::string* original) {
    bool found = false;
    const std::string text = fileText(storeFile, found);
    if (!found || (original != nullptr && text == *original)) return;
    if (parsed(text) != parsed(sessions.contents().dump(-1, ' ', false, app::Json::error_handler_t::replace)))
        fuzz::fail("the store on disk is not what is in memory");
}

// The original bytes, somewhere under the store's folder by another name.
bool keptAside(const std::string& original) {
    for (const std::string& entry : home().entries()) {
        if (entry.find(".unreadable-") == std::string::npos) continue;
        bool found = false;
        if (fileText(home() / entry, found) == original && found) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const bool hasStore = nul != std::string_view::npos;
    const std::string original(hasStore ? input.substr(0, nul) : std::string_view());
    std::string_view messages = hasStore ? input.substr(nul + 1) : input;

    home().clear();
    const std::string storeFile = home() / "data/sessions.json";
    g_mkdir_with_parents((home() / "data").c_str(), 0700);
    if (hasStore && !g_file_set_contents(storeFile.c_str(), original.data(), static_cast<gssize>(original.size()),
                                         nullptr))
        fuzz::fail("cannot write the store");

    app::Settings settings(home() / "settings.ini");
    app::Log log;
    app::Sessions sessions(settings, log, storeFile, home() / "root");
    sessions.load();

    const app::Json before = parsed(original);
    const bool usable = before.is_object() && (!before.contains("sessions") || before["sessions"].is_array());
    while (!messages.empty()) {
        const std::size_t end = std::min(messages.find('\n'), messages.size());
        const auto m = app::JsonMessage::parse(messages.substr(0, end));
        messages.remove_prefix(std::min(end + 1, messages.size()));
        if (!m) continue;
        const std::string_view t = m->text("t");
        if (t == "saveSessions") sessions.saveSessionsFromPage(m->value("sessions"));
        else if (t == "saveBrand") sessions.saveBrand(m->value("brand"));
        else if (t == "open") sessions.open(m->text("id"));
        else if (t == "rec") sessions.takeStarted();
        else if (t == "openFolder") sessions.folderForId(m->text("id"));
        checkSaved(sessions, storeFile, hasStore ? &original : nullptr);
    }

    bool found = false;
    const std::string now = fileText(storeFile, found);
    if (hasStore && !usable && now != original && !keptAside(original))
        fuzz::fail("an unusable store was replaced without being kept aside");
    if (hasStore && usable) {
        const app::Json after = found ? parsed(now) : before;
        for (const auto& [key, value] : before.items())
            if (key != "sessions" && key != "brand" && key != "studioKey" &&
                (!after.contains(key) || after[key] != value))
                fuzz::fail("stored field lost: " + key);
    }
    return 0;
}
