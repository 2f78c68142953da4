/*
 * Gives each owner a file name of its own in a folder and records the pairing on disk. A request
 * loads the folder's claims (from disk the first time, from memory after that), tries the wanted
 * name and then numbered ones until one is free or already the owner's, and stores a new pairing.
 * Storing normally overwrites just the closing brace of the JSON file; when that is not possible
 * the whole file is replaced. closeAt links the two ways: it must point at the final brace, or be
 * 0 to force a full write.
 */
#include "app/file_claims.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "app/safe_name.h"
#include "app/utf8.h"

namespace tq::app {
namespace {

constexpr auto kReplace = Json::error_handler_t::replace;

// "<stem><suffix><ext>" in at most 255 bytes, the stem cut between characters.
std::string fitted(const std::string& stem, const std::string& suffix, const std::string& ext) {
    // The suffix and extension are kept whole and the stem gives way. With ".mp4" and " (2)" 8
    // bytes are fixed, so a plain ASCII stem of 252 bytes is cut to 247.
    const size_t fixed = suffix.size() + ext.size();
    const size_t room = fixed < kMaxNameBytes ? kMaxNameBytes - fixed : 0;
    return std::string(utf8Prefix(stem, room)) + suffix + ext;
}

// Invalid UTF-8 is replaced, since dump() would throw on it by default.
std::string entry(const std::string& name, const Json& owner) {
    return "\n " + Json(name).dump(-1, ' ', false, kReplace) + ": " + owner.dump(-1, ' ', false, kReplace);
}

// Syncing a file does not make its directory entry durable; after a rename the folder needs its
// own fsync.
bool syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// The claims of a file's text; a claim cut off by a power cut in the middle
// of its write is dropped with what follows it. False when nothing is usable.
bool parseClaims(const std::string& text, Json& claims, bool& whole) {
    claims = Json::parse(text, nullptr, false);
    whole = claims.is_object();
    if (whole) return true;
    // Steps back one comma at a time and closes the object there: {"a.mp4":"k1","b.mp4":"k becomes
    // {"a.mp4":"k1"}. A comma inside a name or owner costs a try, hence more than one.
    size_t at = text.size();
    for (int tries = 0; tries < 4 && at > 0; ++tries) {
        at = text.rfind(',', at - 1);
        if (at == std::string::npos) break;
        claims = Json::parse(text.substr(0, at) + "}", nullptr, false);
        if (claims.is_object()) return true;
    }
    return false;
}

}  // namespace

FileClaims::Folder& FileClaims::load(const std::string& folder) {
    const auto known = folders.find(folder);
    if (known != folders.end()) return known->second;
    // Entered before reading, so a missing or unreadable file is remembered as empty and not read
    // again. Map references stay valid as other folders are added.
    Folder& f = folders[folder];
    gchar* text = nullptr;
    gsize size = 0;
    if (!g_file_get_contents((folder + "/" + kFile).c_str(), &text, &size, nullptr)) return f;
    const std::string content(text, size);
    g_free(text);
    Json claims;
    bool whole = false;
    if (!parseClaims(content, claims, whole)) return f;  // written whole at the next claim
    for (auto& [name, owner] : claims.items()) f.claims.emplace(name, owner);
    // Further claims go before the closing brace of a file that parsed whole.
    if (whole) f.closeAt = content.rfind('}');
    return f;
}

bool FileClaims::rewrite(const std::string& folder, Folder& f) {
    std::string text = "{";
    for (const auto& [name, owner] : f.claims) text += (text.size() > 1 ? "," : "") + entry(name, owner);
    text += "\n}";
    // Stays 0 if the write or sync fails, so the next claim writes everything again.
    f.closeAt = 0;
    const std::string path = folder + "/" + kFile;
    if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                                     G_FILE_SET_CONTENTS_DURABLE),
                                  0600, nullptr) ||
        !syncFolder(folder))
        return false;
    f.closeAt = text.size() - 1;
    return true;
}

// The new claim must already be in f.claims: a full rewrite takes it from there, and the comma is
// left out when it is the only one.
bool FileClaims::append(const std::string& folder, Folder& f, const std::string& name, const Json& owner) {
    if (f.closeAt == 0) return rewrite(folder, f);
    const std::string path = folder + "/" + kFile;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return rewrite(folder, f);
    fchmod(fd, 0600);  // older runs left it readable by all
    char brace = 0;
    bool done = false;
    if (pread(fd, &brace, 1, static_cast<off_t>(f.closeAt)) == 1 && brace == '}') {
        // Changed under us otherwise: written whole below.
        const std::string text = (f.claims.size() > 1 ? "," : "") + entry(name, owner) + "\n}";
        done = pwrite(fd, text.data(), text.size(), static_cast<off_t>(f.closeAt)) == static_cast<ssize_t>(text.size()) &&
               fdatasync(fd) == 0;
        // The text began where the old brace was and ends with the new one, hence its size less 1.
        if (done) f.closeAt += text.size() - 1;
    }
    ::close(fd);
    return done || rewrite(folder, f);
}

std::string FileClaims::claim(const std::string& folder, const std::string& name, const Json& owner) {
    Folder& f = load(folder);
    auto ownedBy = [&](const std::string& n) {
        const auto it = f.claims.find(n);
        return it == f.claims.end() || it->second == owner;
    };
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    std::string chosen = fitted(stem, "", ext);
    // If k1 owns "Ana.mp4", k2 gets "Ana (2).mp4". When k2 asks again it passes over the first
    // name and stops at its own, and as emplace() then adds nothing, the file is not written.
    for (int n = 2; !ownedBy(chosen); ++n) chosen = fitted(stem, " (" + std::to_string(n) + ")", ext);
    if (f.claims.emplace(chosen, owner).second) append(folder, f, chosen, owner);
    return chosen;
}

std::string FileClaims::fileName(const std::string& folder, const std::string& name, const std::string& key) {
    return claim(folder, name, Json(key));
}

std::string FileClaims::movieName(const std::string& folder, const std::string& name, const std::string& key) {
    // An object never equals the plain string fileName() uses, so a movie and its upload with the
    // same key still get different names.
    return claim(folder, name, Json{{"movie", key}});
}

}  // namespace tq::app
