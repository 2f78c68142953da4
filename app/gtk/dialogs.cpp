/*
 * Runs the app's modal dialogs and turns GTK's responses into plain results: a button index, a
 * folder path, or an answer to WebKit's file request. Each function builds its dialog, blocks in a
 * nested main loop until the user answers, reads the result and then releases the dialog. Other
 * main-loop events are still handled meanwhile, so callers must expect their state to change
 * during the call.
 */
#include "app/gtk/dialogs.h"

#include <vector>

#include "app/language.h"

namespace tq::app::gtk {

int runAlert(GtkWindow* parent, const Alert& alert) {
    // Texts go through "%s" so that a percent sign in them is not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                                               alert.message.c_str());
    if (!alert.informative.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert.informative.c_str());
    // GTK puts the last button at the trailing edge: add them reversed so the
    // first (default) one sits where users expect it.
    for (std::size_t i = alert.buttons.size(); i-- > 0;)
        gtk_dialog_add_button(GTK_DIALOG(dialog), alert.buttons[i].c_str(), static_cast<int>(i));
    // Response ids are the indexes in alert.buttons, so 0 is the first button although it was
    // added last.
    if (!alert.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    const int answer = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // GTK's own responses, such as closing the window, are negative and become kDismissed. So does
    // every outcome of an alert without buttons.
    return answer >= 0 && static_cast<std::size_t>(answer) < alert.buttons.size() ? answer : kDismissed;
}

std::string chooseFolder(GtkWindow* parent, const std::string& start, const std::string& message) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        message.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    // This only sets where the chooser opens; start is not returned on cancel.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
    std::string chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        // A chosen place without a local path gives null, which ends up as the same empty string
        // as a cancel.
        if (path != nullptr) chosen = path;
        g_free(path);
    }
    g_object_unref(chooser);
    return chosen;
}

void chooseLogo(GtkWidget* view, WebKitFileChooserRequest* request) {
    GtkWidget* top = gtk_widget_get_toplevel(view);
    // For a view not yet inside a window, the topmost widget is not a toplevel and must not be
    // cast to one.
    GtkWindow* parent = gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(tr("Elige el logo del estudio", "Choose your studio logo"), parent,
                                    GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser),
                                         webkit_file_chooser_request_get_select_multiple(request));
    GtkFileFilter* filter = gtk_file_filter_new();
    // Patterns are case-sensitive, so both spellings are listed.
    for (const char* pattern : {"*.png", "*.jpg", "*.jpeg", "*.webp", "*.PNG", "*.JPG", "*.JPEG", "*.WEBP"})
        gtk_file_filter_add_pattern(filter, pattern);
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), filter);

    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
        std::vector<const gchar*> paths;
        for (GSList* f = files; f != nullptr; f = f->next) paths.push_back(static_cast<const gchar*>(f->data));
        // WebKit expects a null-terminated array. The pointers borrow the strings in files, so the
        // list is freed only after the call.
        paths.push_back(nullptr);
        webkit_file_chooser_request_select_files(request, paths.data());
        g_slist_free_full(files, g_free);
    } else {
        // The request has to be answered on this path too, or the page's file input would be left
        // waiting.
        webkit_file_chooser_request_cancel(request);
    }
    g_object_unref(chooser);
}

}  // namespace tq::app::gtk
