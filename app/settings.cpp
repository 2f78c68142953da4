/*
 * Keeps the key file in memory for the whole run: reads are answered from it, and a change made
 * through a setter rewrites the whole file before the call returns. Values given to overrideText()
 * sit in a separate map that has() and text() look at as well, while integer() and the setters
 * work on the key file alone, so an override never reaches the disk.
 */
#include "app/settings.h"

#include <glib.h>
#include <glib/gstdio.h>

namespace tq::app {

namespace {
constexpr const char* kGroup = "TQ Call";
}

Settings::Settings(std::string filePath) : path(std::move(filePath)), file(g_key_file_new()) {
    // Keeping the comments here lets them survive the next save, which writes the file anew from
    // memory.
    g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
}

Settings::~Settings() { g_key_file_free(file); }

bool Settings::has(const std::string& key) const {
    return runOnly.count(key) != 0 || g_key_file_has_key(file, kGroup, key.c_str(), nullptr) != FALSE;
}

std::string Settings::text(const std::string& key) const {
    if (const auto it = runOnly.find(key); it != runOnly.end()) return it->second;
    gchar* v = g_key_file_get_string(file, kGroup, key.c_str(), nullptr);
    if (v == nullptr) return {};
    std::string out(v);
    g_free(v);
    return out;
}

int64_t Settings::integer(const std::string& key) const {
    return g_key_file_get_int64(file, kGroup, key.c_str(), nullptr);
}

void Settings::setText(const std::string& key, const std::string& value) {
    g_key_file_set_string(file, kGroup, key.c_str(), value.c_str());
    save();
}

void Settings::setInteger(const std::string& key, int64_t value) {
    g_key_file_set_int64(file, kGroup, key.c_str(), value);
    save();
}

void Settings::remove(const std::string& key) {
    // Removing an absent key writes nothing, and a run-only value for the key stays in force.
    if (g_key_file_remove_key(file, kGroup, key.c_str(), nullptr)) save();
}

void Settings::overrideText(const std::string& key, std::string value) { runOnly[key] = std::move(value); }

void Settings::save() {
    gchar* dir = g_path_get_dirname(path.c_str());
    g_mkdir_with_parents(dir, 0700);
    g_chmod(dir, 0700);  // the app's own folder, also when an older run left it open
    g_free(dir);
    gsize size = 0;
    gchar* text = g_key_file_to_data(file, &size, nullptr);
    g_file_set_contents_full(path.c_str(), text, static_cast<gssize>(size), G_FILE_SET_CONTENTS_CONSISTENT, 0600,
                             nullptr);
    g_free(text);
}

}  // namespace tq::app
