/*
 * Broadcasts the badge as a D-Bus signal and finds the bus without blocking. The constructor
 * starts the search, onBus stores the connection and show() stores the text; send() does nothing
 * until there is a connection, so onBus sends a text that came first. A cancellable shared with
 * the pending search tells onBus when the entry has been destroyed.
 */
#include "app/linux/launcher_entry.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cstdlib>

namespace tq::app {

namespace {

// "0%" to "100%": the badge's upload progress.
bool percentOf(const std::string& text, int& percent) {
    // One to three digits and a '%', so `percent` cannot overflow: "25%" goes 2, then 25, while
    // "999%" is read in full and refused by the last check.
    if (text.size() < 2 || text.size() > 4 || text.back() != '%') return false;
    percent = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        percent = percent * 10 + (text[i] - '0');
    }
    return percent <= 100;
}

// Only an existing bus: GIO would otherwise autolaunch one through X11.
bool sessionBusExists() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    gchar* socket = g_build_filename(runtime, "bus", nullptr);
    GStatBuf st;
    // Something named "bus" that is not a socket does not count.
    const bool found = g_stat(socket, &st) == 0 && S_ISSOCK(st.st_mode);
    g_free(socket);
    return found;
}

// The entry's object path, as libunity makes it: one per application.
std::string pathFor(const std::string& appUri) {
    return "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(appUri.c_str()));
}

// Made by the constructor and freed in onBus. It holds its own reference to the cancellable, so
// onBus can test it after the entry is gone, before touching `entry`.
struct Pending {
    LauncherEntry* entry;
    GCancellable* cancel;
};

}  // namespace

// `objectPath` is computed from the member `appUri`, which must therefore stay declared before it.
LauncherEntry::LauncherEntry(std::string uri) : appUri(std::move(uri)), objectPath(pathFor(appUri)) {
    if (!sessionBusExists()) return;
    cancel = g_cancellable_new();
    g_bus_get(G_BUS_TYPE_SESSION, cancel, reinterpret_cast<GAsyncReadyCallback>(onBus),
              new Pending{this, static_cast<GCancellable*>(g_object_ref(cancel))});
}

LauncherEntry::LauncherEntry(std::string uri, GDBusConnection* c)
    : appUri(std::move(uri)), objectPath(pathFor(appUri)),
      connection(c != nullptr ? static_cast<GDBusConnection*>(g_object_ref(c)) : nullptr) {}

LauncherEntry::~LauncherEntry() {
    if (cancel != nullptr) {
        // The callback still runs after this, from the main loop, and frees its Pending then.
        g_cancellable_cancel(cancel);
        g_object_unref(cancel);
    }
    g_clear_object(&connection);
}

void LauncherEntry::onBus(GObject*, GAsyncResult* result, void* data) {
    auto* pending = static_cast<Pending*>(data);
    // The result is collected in every case: the reference it returns either passes to the entry
    // or is released.
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    // Cancelled: the entry is gone, even when the bus was reached.
    if (g_cancellable_is_cancelled(pending->cancel)) {
        g_clear_object(&bus);
    } else if (bus != nullptr) {
        LauncherEntry& entry = *pending->entry;
        entry.connection = bus;
        if (!entry.text.empty()) entry.send();
    }
    g_object_unref(pending->cancel);
    delete pending;
}

void LauncherEntry::show(const std::string& badge) {
    text = badge;
    send();
}

void LauncherEntry::send() {
    if (connection == nullptr) return;
    // The null destination makes it a broadcast. The "@a{sv}" takes over the floating reference
    // from properties(), and the call takes over the tuple.
    g_dbus_connection_emit_signal(connection, nullptr, objectPath.c_str(), kInterface, "Update",
                                  g_variant_new("(s@a{sv})", appUri.c_str(), properties(text)), nullptr);
}

GVariant* LauncherEntry::properties(const std::string& text) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    int percent = 0;
    const bool progress = percentOf(text, percent);
    if (progress) g_variant_builder_add(&builder, "{sv}", "progress", g_variant_new_double(percent / 100.0));
    // Both flags are sent each time, so an empty text switches off what an earlier signal switched
    // on. "25%" gives progress 0.25, visible and not urgent.
    g_variant_builder_add(&builder, "{sv}", "progress-visible", g_variant_new_boolean(progress));
    g_variant_builder_add(&builder, "{sv}", "urgent", g_variant_new_boolean(!progress && !text.empty()));
    return g_variant_builder_end(&builder);
}

}  // namespace tq::app
