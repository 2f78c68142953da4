/*
 * Builds the path of each file and folder the program uses by joining GLib's per-user folders with
 * fixed names, without creating anything.
 */
#include "app/places.h"

#include <glib.h>

namespace tq::app {

namespace {

std::string join(const char* a, const char* b) {
    gchar* p = g_build_filename(a, b, nullptr);
    std::string out(p);
    g_free(p);
    return out;
}

}  // namespace

Places Places::ofUser() {
    Places p;
    p.settingsFile = join(join(g_get_user_config_dir(), "TQ Call").c_str(), "settings.ini");
    p.lockFile = join(join(g_get_user_config_dir(), "TQ Call").c_str(), "instance.lock");
    p.storeFile = join(join(g_get_user_data_dir(), "TQ Call").c_str(), "sessions.json");
    p.logFile = join(join(g_get_user_state_dir(), "TQ Call").c_str(), "TQ Call.log");
    const char* videos = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS);
    // GLib gives null when the desktop defines no such folder. The fallback's temporary string
    // lives until the full expression ends, so its c_str() stays valid inside the outer join.
    p.defaultRoot = join(videos != nullptr ? videos : join(g_get_home_dir(), "Videos").c_str(), "TQ Call");
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    p.downloads = downloads != nullptr ? downloads : join(g_get_home_dir(), "Downloads");
    return p;
}

}  // namespace tq::app
