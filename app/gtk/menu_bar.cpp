/*
 * Builds the menu bar from the core's menu descriptions and routes a chosen item, by click or Ctrl
 * shortcut, to one shared handler. Each entry carries its own Activation, with the action text and
 * a pointer to that handler, which goes away with the signal connection. A menu marked for outputs
 * comes from makeOutputsMenu, which refills it when shown.
 */
#include "app/gtk/menu_bar.h"

namespace tq::app::gtk {

namespace {

struct Activation {
    // Points at the caller's function rather than copying it, so a handler assigned later still
    // gets the actions.
    const MenuHandler* handler;
    std::string action;
};

void onActivate(GtkMenuItem*, gpointer data) {
    auto* a = static_cast<Activation*>(data);
    (*a->handler)(a->action);
}

void freeActivation(gpointer data, GClosure*) { delete static_cast<Activation*>(data); }

}  // namespace

GtkWidget* makeMenuBar(const std::vector<Menu>& menus, GtkAccelGroup* keys, const MenuHandler& handler,
                       const OutputsSource& outputs) {
    GtkWidget* bar = gtk_menu_bar_new();
    for (const Menu& menu : menus) {
        GtkWidget* top = gtk_menu_item_new_with_label(menu.title.c_str());
        GtkWidget* sub = menu.outputs ? makeOutputsMenu(outputs) : gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(sub), keys);
        for (const MenuItem& item : menu.items) {
            if (item.title.empty()) {
                gtk_menu_shell_append(GTK_MENU_SHELL(sub), gtk_separator_menu_item_new());
                continue;
            }
            GtkWidget* entry = gtk_menu_item_new_with_label(item.title.c_str());
            g_signal_connect_data(entry, "activate", G_CALLBACK(onActivate), new Activation{&handler, item.action},
                                  freeActivation, GConnectFlags(0));
            // The key is a GDK key name: "q" gives Ctrl+Q, which emits the same signal as a click.
            if (!item.key.empty())
                gtk_widget_add_accelerator(entry, "activate", keys, gdk_keyval_from_name(item.key.c_str()),
                                           GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
            gtk_menu_shell_append(GTK_MENU_SHELL(sub), entry);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    return bar;
}

}  // namespace tq::app::gtk
