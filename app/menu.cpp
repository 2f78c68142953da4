/*
 * Builds the whole menu bar as plain data, with no state and no calls into the shell. Each item
 * pairs its text and key with an action name, and that name is the link to the code that acts:
 * AppDelegate::menuAction compares the same strings, so a renamed action must change there too.
 */
#include "app/menu.h"

#include "app/language.h"
#include "app/log.h"

namespace tq::app {

// Texts are chosen by tr during the call, so a menu bar built earlier keeps its old language until
// this runs again.
std::vector<Menu> menuBar() {
    const std::string version = kVersion;
    const MenuItem separator;
    return {
        {"TQ Call",
         {{tr("Acerca de TQ Call ", "About TQ Call ") + version, "", "about"},
          {tr("Buscar actualizaciones…", "Check for updates…"), "", "checkUpdatesMenu"},
          separator,
          {tr("Ocultar TQ Call", "Hide TQ Call"), "h", "hide"},
          {tr("Salir de TQ Call", "Quit TQ Call"), "q", "terminate"}}},
        {tr("Llamada", "Call"),
         {{tr("Inicio (grabaciones programadas)", "Home (scheduled recordings)"), "1", "homeMenu"},
          {tr("Copiar enlace del invitado", "Copy guest link"), "l", "copyLink"},
          separator,
          {tr("Abrir carpeta de esta grabación", "Open this recording's folder"), "o", "openFolder"},
          {tr("Elegir carpeta de grabaciones…", "Choose recordings folder…"), "", "chooseFolder"},
          separator,
          {tr("Recargar la página", "Reload page"), "r", "reloadPage"}}},
        {tr("Edición", "Edit"),
         {{tr("Cortar", "Cut"), "x", "cut"},
          {tr("Copiar", "Copy"), "c", "copy"},
          {tr("Pegar", "Paste"), "v", "paste"},
          {tr("Seleccionar todo", "Select All"), "a", "selectAll"}}},
        {tr("Salidas", "Outputs"), {}, true},
        {tr("Ventana", "Window"), {{tr("Minimizar", "Minimize"), "m", "performMiniaturize"}}},
    };
}

}  // namespace tq::app
