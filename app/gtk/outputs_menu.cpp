/*
 * Turns the source's list of items into GTK menu entries and sends a chosen one back to the
 * source. A menu from makeOutputsMenu is refilled through onShow, while a caller with its own menu
 * uses fillOutputsMenu directly. Each choice owns a Pick with a copy of its item, since the list
 * itself is gone once the menu is filled.
 */
#include "app/gtk/outputs_menu.h"

namespace tq::app::gtk {

namespace {

struct Pick {
    const OutputsSource* source;
    OutputsItem item;
};

void onActivate(GtkMenuItem*, gpointer data) {
    auto* p = static_cast<Pick*>(data);
    p->source->pick(p->item);
}

void freePick(gpointer data, GClosure*) { delete static_cast<Pick*>(data); }

void onShow(GtkWidget* menu, gpointer source) {
    fillOutputsMenu(GTK_MENU(menu), *static_cast<const OutputsSource*>(source));
}

}  // namespace

void fillOutputsMenu(GtkMenu* menu, const OutputsSource& source) {
    GList* old = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* c = old; c != nullptr; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
    g_list_free(old);
    for (const OutputsItem& item : source.items()) {
        GtkWidget* entry = nullptr;
        if (item.title.empty()) {
            entry = gtk_separator_menu_item_new();
        } else if (item.action.empty()) {
            entry = gtk_menu_item_new_with_label(item.title.c_str());
            gtk_widget_set_sensitive(entry, FALSE);
        } else {
            // A check item keeps room for its mark, which indents the choices under their heading.
            entry = gtk_check_menu_item_new_with_label(item.title.c_str());
            // The mark is set before connecting: changing it emits "activate", which would
            // otherwise count as a pick.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), item.checked);
            g_signal_connect_data(entry, "activate", G_CALLBACK(onActivate), new Pick{&source, item}, freePick,
                                  GConnectFlags(0));
        }
        // Shown one by one, as entries added now missed any earlier show of the whole bar.
        gtk_widget_show(entry);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
}

GtkWidget* makeOutputsMenu(const OutputsSource& source) {
    GtkWidget* menu = gtk_menu_new();
    g_signal_connect(menu, "show", G_CALLBACK(onShow), const_cast<OutputsSource*>(&source));
    return menu;
}

}  // namespace tq::app::gtk
