// The menu bar the shell installs: menus, items, key equivalents and actions,
// with texts in the current interface language (gES). Main thread.
#pragma once

#include <vector>

#include "app/platform.h"

namespace tq::app {

std::vector<Menu> menuBar();

}  // namespace tq::app
