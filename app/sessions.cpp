/*
 * Keeps call sessions in a JSON file and maps each to a recordings folder. load() reads the file
 * into `store` and must come before the other calls; changes are made in `store` and written back
 * whole by save(). The page can read and replace the session list, but stored folders and take
 * counts win over its values. open() copies the chosen session's details into the current fields,
 * which the take and folder methods then work from.
 */
#include "app/sessions.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include <glib.h>
#include <glib/gstdio.h>
#include <sodium.h>

#include "app/language.h"
#include "app/log.h"
#include "app/platform.h"
#include "app/safe_name.h"
#include "app/settings.h"

namespace tq::app {
namespace {

// Makes dump() write U+FFFD for invalid UTF-8, where the default handler would throw.
constexpr auto kReplace = Json::error_handler_t::replace;

std::string textOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A count from the store: whole numbers as they are, others truncated and
// clamped, anything else 0.
int64_t countOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return 0;
    // Tested before the integer case, which is also true for unsigned values; a number above
    // INT64_MAX would turn negative there.
    if (it->is_number_unsigned()) return static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX));
    if (it->is_number_integer()) return it->get<int64_t>();
    const double d = it->get<double>();
    // Written as a negation so that NaN lands here too and gives 0. The bound 9.2e18 lies just
    // under 2^63, so the cast below stays in range; 3.7 gives 3.
    if (!(d > -9.2e18)) return d < 0 ? INT64_MIN : 0;
    return d < 9.2e18 ? static_cast<int64_t>(d) : INT64_MAX;
}

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The app's own folder of a private file: created owner-only, and made so
// when an older run left it open to others.
void makePrivateFolder(const std::string& path) {
    g_mkdir_with_parents(path.c_str(), 0700);
    // Needed besides the mkdir, which leaves the mode of an existing folder alone.
    g_chmod(path.c_str(), 0700);
}

// A name used as it is for a folder inside the root: one entry (no separator,
// not "." or ".."), valid UTF-8 without control characters, at most 255 bytes.
bool isPlainFolderName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameBytes || name == "." || name == "..") return false;
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return false;
    // Unsigned, because bytes of multi-byte characters would be negative as signed char and fall
    // under the 0x20 test.
    for (const unsigned char c : name)
        if (c == '/' || c < 0x20 || c == 0x7F) return false;
    return true;
}

std::string makeFolder(const std::string& path) {
    g_mkdir_with_parents(path.c_str(), 0755);  // a failure shows at the first file write
    return path;
}

std::string utcNow() {
    char text[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

// Picks 12 characters from 57, about 70 bits of randomness. I, O, l, 0 and 1, which are easily
// confused, are not in the alphabet. Returns an empty id if libsodium cannot start.
std::string newSessionId() {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    if (sodium_init() < 0) return {};
    std::string id(12, ' ');
    // The - 1 leaves out the string's terminating zero.
    for (char& c : id) c = alphabet[randombytes_uniform(sizeof alphabet - 1)];
    return id;
}

std::string folderNameFor(const std::string& when, const std::string& title) {
    GDateTime* at = g_date_time_new_from_iso8601(when.c_str(), nullptr);
    // A time that cannot be parsed, or that has no zone, falls back to the current local time.
    GDateTime* local = at ? g_date_time_to_local(at) : g_date_time_new_now_local();
    gchar* date = g_date_time_format(local, "%Y-%m-%d %H.%M");
    // At most 17 bytes of date and time plus 180 of title, so the name passes isPlainFolderName()
    // unchanged. A session at 09:30 local time titled "Demo" ends in "09.30 Demo".
    std::string name = std::string(date ? date : "") + " " + safeName(title);
    g_free(date);
    g_date_time_unref(local);
    if (at) g_date_time_unref(at);
    return name;
}

// Reads nothing from disk; load() does.
Sessions::Sessions(Settings& settings, Log& log, std::string storeFile, std::string defaultRoot)
    : settings(settings), log(log), storeFile(std::move(storeFile)), defaultRoot(std::move(defaultRoot)) {}

void Sessions::load() {
    store = Json::object();
    gchar* text = nullptr;
    gsize size = 0;
    if (g_file_get_contents(storeFile.c_str(), &text, &size, nullptr)) {
        // With exceptions off, bad JSON yields a discarded value, which is not an object and so
        // ends up marked unreadable.
        Json parsed = Json::parse(text, text + size, nullptr, false);
        if (parsed.is_object()) {
            store = std::move(parsed);
            if (store.contains("sessions") && !store["sessions"].is_array()) {
                // Not a list of sessions: unusable, but kept aside rather than lost.
                store["sessions"] = Json::array();
                // Tells save() to move the file aside before writing. The other keys of the store
                // stay in use.
                unreadable = true;
            }
        } else {
            unreadable = true;
        }
        g_free(text);
    } else {
        // Separates a file that exists but cannot be read from a first run, where there is nothing
        // to preserve.
        unreadable = g_file_test(storeFile.c_str(), G_FILE_TEST_EXISTS);
    }
    if (!store.contains("sessions") || !store["sessions"].is_array()) store["sessions"] = Json::array();
    // Comes last because it appends to the list and may save.
    migrate();
}

void Sessions::migrate() {
    const std::string oldRoom = settings.text("room"), oldKey = settings.text("roomKey");
    // Values shorter than 16 characters, including missing ones, mean there is nothing to carry
    // over.
    if (g_utf8_strlen(oldRoom.c_str(), -1) < 16 || g_utf8_strlen(oldKey.c_str(), -1) < 16) return;
    Json session = Json::object();
    session["id"] = newSessionId();
    session["title"] = tr("Prueba", "Test");
    session["when"] = utcNow();
    session["room"] = oldRoom;
    session["key"] = oldKey;
    // Setting the folder here keeps folderFor() from making up a dated name for this session
    // later.
    session["folder"] = settings.has("roomFolder") ? safeFolderName(settings.text("roomFolder")) : "TQ Call";
    session["takes"] = settings.integer("takes");
    session["guest"] = "";
    session["email"] = "";
    sessionList().push_back(std::move(session));
    // Without the removal the next load() would add the same session again.
    for (const char* key : {"room", "roomKey", "roomFolder", "takes"}) settings.remove(key);
    save();
}

bool Sessions::keepUnreadableAside() {
    // With no file there is nothing to move, and save() may go on.
    if (!g_file_test(storeFile.c_str(), G_FILE_TEST_EXISTS)) return true;
    const std::string base = storeFile + ".unreadable-" + std::to_string(std::time(nullptr));
    std::string aside = base;
    // A rename would replace an existing file, so a free name is looked for first: the base, then
    // "-2", "-3" and so on.
    for (int n = 2; g_file_test(aside.c_str(), G_FILE_TEST_EXISTS); ++n) aside = base + "-" + std::to_string(n);
    if (g_rename(storeFile.c_str(), aside.c_str()) != 0) return false;
    g_chmod(aside.c_str(), 0600);  // it may hold call keys
    return true;
}

bool Sessions::save() {
    // If the move fails, nothing is written and the flag stays set, so the old file survives and
    // the next save tries again.
    if (unreadable) {
        if (!keepUnreadableAside()) return false;
        unreadable = false;
    }
    const std::string text = store.dump(2, ' ', false, kReplace);
    // Must come before the write, which does not create folders. The write itself replaces the
    // file as a whole, so a crash leaves either the old or the new content.
    makePrivateFolder(parentOf(storeFile));
    // Every session's call key is in here: the user's alone, also when the save replaces an older file.
    return g_file_set_contents_full(storeFile.c_str(), text.data(), static_cast<gssize>(text.size()),
                                    G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
}

Json& Sessions::sessionList() {
    Json& list = store["sessions"];
    if (!list.is_array()) list = Json::array();
    return list;
}

// The pointer leads into the list in `store` and is void once the list grows or is replaced. With
// duplicate ids the first one wins.
Json* Sessions::sessionWithId(std::string_view id) {
    for (Json& session : sessionList())
        if (session.is_object() && textOf(session, "id") == id) return &session;
    return nullptr;
}

void Sessions::sendSessionsToPage(Page& page) const {
    Json reply = Json::object();
    const auto sessions = store.find("sessions");
    // The page gets an array and an object whatever the store holds.
    reply["sessions"] = sessions != store.end() && sessions->is_array() ? *sessions : Json::array();
    const auto brand = store.find("brand");
    reply["brand"] = brand != store.end() && brand->is_object() ? *brand : Json::object();
    // The guard makes the script do nothing on a page that does not define the function.
    page.evaluate("window.tqSessions && tqSessions(" + reply.dump(-1, ' ', false, kReplace) + ")");
}

// The page's list replaces the stored one, so a session it leaves out is removed. Entries without
// a text id are dropped.
void Sessions::saveSessionsFromPage(const Json& list) {
    if (!list.is_array()) return;  // never read as "erase everything"
    Json fresh = Json::array();
    for (const Json& element : list) {
        if (!element.is_object()) continue;
        const std::string id = textOf(element, "id");
        if (id.empty()) continue;
        Json session = element;
        // A folder text from the page is never a path: one safe name in the root.
        const auto folder = session.find("folder");
        if (folder != session.end() && folder->is_string() && !folder->get_ref<const std::string&>().empty())
            *folder = safeFolderName(folder->get_ref<const std::string&>());
        // Still finds the old entry, because `store` is not changed until the loop is over.
        if (const Json* stored = sessionWithId(id)) {
            // The app sets these two, and the page's copy may be behind: with 3 takes stored and 2
            // sent, 3 stays. A missing or null stored value lets the page's stand.
            for (const char* kept : {"folder", "takes"}) {
                const auto it = stored->find(kept);
                if (it != stored->end() && !it->is_null()) session[kept] = *it;
            }
        }
        fresh.push_back(std::move(session));
    }
    store["sessions"] = std::move(fresh);
    save();
}

void Sessions::saveBrand(const Json& brand) {
    if (!brand.is_object()) return;
    // Replaces the whole brand; fields absent from the new one are not carried over.
    store["brand"] = brand;
    store.erase("studioKey");
    save();
}

// Returns the session's folder path and creates the folder. A name chosen here is saved at once,
// so later changes to the title or time do not move the recordings.
std::string Sessions::folderFor(Json& session) {
    const auto folder = session.find("folder");
    std::string name = folder != session.end() && folder->is_string() ? folder->get<std::string>() : std::string();
    if (name.empty()) {
        const auto title = session.find("title");
        // A missing title gives "TQ Call", whereas an empty one goes through safeName() and
        // becomes "Invitado".
        name = folderNameFor(textOf(session, "when"),
                             title != session.end() && title->is_string() ? title->get<std::string>() : "TQ Call");
        session["folder"] = name;
        save();
    } else if (!isPlainFolderName(name)) {
        // Only a store edited by hand gets here: page texts are made safe on
        // arrival and names made here are plain, so a session never changes folder.
        name = safeFolderName(name);
        session["folder"] = name;
        save();
    }
    return makeFolder(rootFolder() + "/" + name);
}

bool Sessions::open(std::string_view id) {
    Json* session = sessionWithId(id);
    if (!session) return false;
    currentId = std::string(id);
    // Copies, not references: they stay usable if the page removes the session while it is open.
    currentRoom = textOf(*session, "room");
    currentKey = textOf(*session, "key");
    const std::string title = textOf(*session, "title");
    // Must run before the folder is read below, since it may choose or correct the name. It edits
    // the entry in place, so `session` stays valid.
    folderFor(*session);
    currentFolder = textOf(*session, "folder");
    log.writef("abre «%s» (%s)", title.c_str(), currentFolder.c_str());
    return true;
}

void Sessions::close() {
    currentId.clear();
    currentRoom.clear();
    currentKey.clear();
    currentFolder.clear();
}

// Searches by hand because sessionWithId() may create the list and so cannot be called from a
// const method.
int64_t Sessions::takes() const {
    const auto list = store.find("sessions");
    if (!isOpen() || list == store.end() || !list->is_array()) return 0;
    for (const Json& session : *list)
        if (session.is_object() && textOf(session, "id") == currentId) return countOf(session, "takes");
    return 0;
}

void Sessions::takeStarted() {
    if (!isOpen()) return;
    Json* session = sessionWithId(currentId);
    if (!session) return;
    // Stops at INT64_MAX, where adding one would be undefined behaviour.
    const int64_t now = countOf(*session, "takes");
    (*session)["takes"] = now < INT64_MAX ? now + 1 : now;
    save();
}

// An unknown id gives an empty string and creates nothing.
std::string Sessions::folderForId(std::string_view id) {
    Json* session = sessionWithId(id);
    return session ? folderFor(*session) : std::string();
}

std::string Sessions::sessionFolder() {
    if (isOpen())
        if (Json* session = sessionWithId(currentId)) return folderFor(*session);
    // Reached when no session is open, or when the open one has left the list; in that case its
    // remembered folder is still used.
    return makeFolder(rootFolder() + "/" + (currentFolder.empty() ? std::string("Sin programar") : currentFolder));
}

// Read from the settings on each call, so a new root applies from the next folder request.
std::string Sessions::rootFolder() const {
    const std::string chosen = settings.text("rootFolder");
    return chosen.empty() ? defaultRoot : chosen;
}

void Sessions::setRootFolder(const std::string& path) { settings.setText("rootFolder", path); }

// With no session open this is the root itself, not the "Sin programar" folder that
// sessionFolder() would create.
std::string Sessions::menuFolder() { return isOpen() ? sessionFolder() : makeFolder(rootFolder()); }

}  // namespace tq::app
