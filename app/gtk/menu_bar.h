// The core's menu bar as a GTK menu bar: Ctrl for the command key, one
// callback for every item's action. The Outputs menu is filled from its own
// source each time it opens.
// Main thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "app/gtk/outputs_menu.h"
#include "app/platform.h"

namespace tq::app::gtk {

using MenuHandler = std::function<void(const std::string& action)>;

// `handler` and `outputs` must outlive the menu bar; accelerators go into `keys`.
GtkWidget* makeMenuBar(const std::vector<Menu>& menus, GtkAccelGroup* keys, const MenuHandler& handler,
                       const OutputsSource& outputs);

}  // namespace tq::app::gtk
