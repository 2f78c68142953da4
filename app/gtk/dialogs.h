// Modal dialogs on the main window (or free-standing without one): alerts,
// the folder chooser and the page's logo chooser. Texts come in the chosen
// language. Main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "app/platform.h"

namespace tq::app::gtk {

// Returns the index of the button taken, or kDismissed when the dialog was
// closed without one (Escape, the window's close button).
int runAlert(GtkWindow* parent, const Alert& alert);

// Empty when the user cancels.
std::string chooseFolder(GtkWindow* parent, const std::string& start, const std::string& message);

// The page's file input: png, jpg, jpeg or webp files, several when the
// request allows; the page gets nothing when the user cancels.
void chooseLogo(GtkWidget* view, WebKitFileChooserRequest* request);

}  // namespace tq::app::gtk
