/*
 * Runs dpkg-deb, waits for it and picks three named values out of its "Name: value" lines. Fields
 * are returned only when the program succeeded and all three are non-empty; otherwise the error
 * carries what it printed to standard error.
 */
#include "tools/tq_release/package_fields.h"

#include <glib.h>

#include <cstring>

namespace tq::release {

std::optional<PackageFields> readPackageFields(const std::string& deb, std::string& error) {
    // "./" keeps a name that starts with "-" from reading as an option.
    const std::string path = deb.empty() || deb.front() == '/' ? deb : "./" + deb;
    // The arguments go to the program without a shell, so spaces and quotes in the path need no
    // escaping.
    const gchar* argv[] = {"dpkg-deb", "--field", path.c_str(), "Package", "Version", "Architecture", nullptr};
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = -1;
    const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                  &out, &err, &status, nullptr);
    // The spawn succeeding says only that the program started; its exit status is judged
    // separately.
    const bool ok = ran && g_spawn_check_wait_status(status, nullptr);
    std::optional<PackageFields> fields;
    if (ok) {
        PackageFields f;
        gchar** lines = g_strsplit(out, "\n", -1);
        for (gchar** line = lines; *line != nullptr; ++line) {
            const char* colon = std::strchr(*line, ':');
            if (colon == nullptr) continue;
            // Splits at the first colon only, so "Version: 1:2.0" keeps "1:2.0" as its value.
            const std::string name(*line, colon - *line);
            gchar* value = g_strstrip(g_strdup(colon + 1));
            if (name == "Package") f.package = value;
            if (name == "Version") f.version = value;
            if (name == "Architecture") f.architecture = value;
            g_free(value);
        }
        g_strfreev(lines);
        if (!f.package.empty() && !f.version.empty() && !f.architecture.empty()) fields = f;
    }
    if (!fields)
        error = deb + ": not a Debian package with Package, Version and Architecture" +
                (err != nullptr && *err != '\0' ? std::string(" (") + g_strstrip(err) + ")" : std::string());
    g_free(out);
    g_free(err);
    return fields;
}

}  // namespace tq::release
