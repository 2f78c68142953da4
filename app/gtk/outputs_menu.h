// The Outputs menu as GTK menu items, for the menu bar (filled each time it
// opens) and for the pop-up the page asks for: check items for the choices,
// disabled items for the headings. Main thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <vector>

#include "app/platform.h"

namespace tq::app::gtk {

// Where the Outputs menu's items come from and where a pick goes.
struct OutputsSource {
    std::function<std::vector<OutputsItem>()> items;
    std::function<void(const OutputsItem&)> pick;
};

// Replaces what `menu` holds with the source's items as they are now;
// `source` must outlive the menu.
void fillOutputsMenu(GtkMenu* menu, const OutputsSource& source);

// A menu that fills itself from `source` each time it is shown.
GtkWidget* makeOutputsMenu(const OutputsSource& source);

}  // namespace tq::app::gtk
