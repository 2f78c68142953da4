/*
 * Holds the language flag and tests the first entry of GLib's ordered language list.
 */
#include "app/language.h"

#include <glib.h>

namespace tq::app {

bool gES = false;

bool firstLanguageIsSpanish() {
    const gchar* const* names = g_get_language_names();
    return names != nullptr && names[0] != nullptr && g_str_has_prefix(names[0], "es");
}

}  // namespace tq::app
