// The per-user settings store: a GLib key file, one group, keys named as the
// application uses them ("studioURL", "rootFolder", "skipVersion", ...).
// Every change is written to the file at once, owner-only (0600 in a 0700
// folder). A run-only value (a command-line option) is read in place of the
// stored one and never written. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

typedef struct _GKeyFile GKeyFile;

namespace tq::app {

class Settings {
public:
    // Reads `path` when it exists; a missing or unreadable file starts empty.
    explicit Settings(std::string path);
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    bool has(const std::string& key) const;
    // Missing keys read as empty text / 0.
    std::string text(const std::string& key) const;
    int64_t integer(const std::string& key) const;

    void setText(const std::string& key, const std::string& value);
    void setInteger(const std::string& key, int64_t value);
    void remove(const std::string& key);

    // `key` reads `value` for the rest of this run; the file keeps its own.
    void overrideText(const std::string& key, std::string value);

private:
    void save();
    std::string path;
    GKeyFile* file;
    std::map<std::string, std::string> runOnly;
};

}  // namespace tq::app
