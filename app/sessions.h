// The sessions store ("sessions.json") and the recording folders: which
// session is open, where its guests' files go, and the page messages about
// sessions.
//
// Main thread only (the dispatcher, menu actions and the recording receiver
// call it). Every change to the store is saved at once; sessions and fields
// the page gives are kept as they are, in their order.
//
// Dispatcher calls, by message:
//   "getSessions" -> sendSessionsToPage      "saveSessions" -> saveSessionsFromPage
//   "saveBrand"   -> saveBrand               "open"  -> open, then the receiver's session
//   "home"        -> (leave guard) close       change, reset the upload, reload the page
//   "openFolder"  -> folderForId + show it   "ready" -> isOpen / takes
//   "rec" on      -> takeStarted             menu    -> menuFolder, rootFolder, setRootFolder
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/message.h"

namespace tq::app {

class Log;
class Page;
class Settings;

class Sessions {
public:
    // `storeFile`: the store's path; `defaultRoot`: the recordings root when
    // the "rootFolder" setting is empty. Nothing is read until load().
    Sessions(Settings& settings, Log& log, std::string storeFile, std::string defaultRoot);

    // Start-up: reads the store and runs the one-time migration of the old
    // single-room settings. An object without "sessions" has none. A store
    // that cannot be read or parsed, or whose "sessions" is not a list, starts empty
    // and is renamed aside ("sessions.json.unreadable-<time>") by the next
    // save, which does not write while that rename fails.
    void load();
    // Writes the store, pretty-printed, atomically over the file, owner-only
    // (0600 in a 0700 folder): it holds every session's call key.
    bool save();

    // "getSessions": window.tqSessions && tqSessions({"sessions":[...],"brand":{...}}).
    void sendSessionsToPage(Page& page) const;
    // "saveSessions": the page's list replaces the sessions; elements that are
    // not objects with a non-empty "id" are dropped, stored "folder" and
    // "takes" values win, and a "folder" text from the page becomes a safe
    // folder name. A list that is not an array is ignored.
    void saveSessionsFromPage(const Json& list);
    // "saveBrand": a dictionary is stored under "brand" and "studioKey" is
    // removed; anything else is ignored.
    void saveBrand(const Json& brand);

    // "open": false for an unknown id. Otherwise the session becomes the open
    // one, its folder is named and made, and "abre «title» (folder)" is
    // logged; the caller then tells the recording receiver, resets the upload
    // counts and reloads the page.
    bool open(std::string_view id);
    // "home", after the leave guard: no session is open any more.
    void close();
    bool isOpen() const { return !currentId.empty(); }
    const std::string& openId() const { return currentId; }
    const std::string& room() const { return currentRoom; }
    const std::string& key() const { return currentKey; }
    const std::string& folderName() const { return currentFolder; }

    // "ready": the open session's "takes" (0 when missing or none is open).
    int64_t takes() const;
    // "rec" with on true: the open session's "takes" grows by one and is saved.
    void takeStarted();

    // The recording folder of the session `id`, named when needed and
    // created; empty for an unknown id ("openFolder").
    std::string folderForId(std::string_view id);
    // Where guest files go now (created): the open session's folder, else
    // the root joined with the remembered folder name or "Sin programar".
    std::string sessionFolder();
    // The "rootFolder" setting, else the default root. Not created.
    std::string rootFolder() const;
    void setRootFolder(const std::string& path);
    // The menu's "open this recording's folder": the current recording folder
    // inside a session, else the root; created.
    std::string menuFolder();

    // The store as it is in memory (tests and the benchmark read it).
    const Json& contents() const { return store; }

private:
    Json* sessionWithId(std::string_view id);
    Json& sessionList();
    std::string folderFor(Json& session);
    void migrate();
    bool keepUnreadableAside();

    Settings& settings;
    Log& log;
    std::string storeFile;
    std::string defaultRoot;
    Json store = Json::object();
    bool unreadable = false;  // the file on disk is to be kept aside before the next save
    std::string currentId, currentRoom, currentKey, currentFolder;
};

// A fresh session id: 12 characters drawn uniformly from the 57 of
// "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789".
std::string newSessionId();

// The folder name of a session scheduled at `when` (ISO 8601 internet
// date-time, with or without fractional seconds; now when it does not parse):
// "yyyy-MM-dd HH.mm" in the local time zone, a blank, the safe name of `title`.
std::string folderNameFor(const std::string& when, const std::string& title);

}  // namespace tq::app
