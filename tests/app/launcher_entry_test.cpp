// The launcher badge against a private dbus-daemon started here (never the
// desktop's bus): a subscriber on its own connection receives every Update
// signal; a table of badge texts and the properties each one sends, and the
// bus found through XDG_RUNTIME_DIR/bus with a text set before it was reached.
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include "app/linux/launcher_entry.h"
#include "recordings_support.h"

using namespace tq;

namespace {

const char* kUri = "application://tq-call.desktop";

// Runs the default main context on this thread, which is where GDBus delivers the signals to
// onUpdate. False after 20 s without `done` coming true.
bool waitUntil(const std::function<bool()>& done) {
    const gint64 end = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (!done()) {
        if (g_get_monotonic_time() > end) return false;
        // The iteration doesn't block, so the deadline is still checked when no event comes; the 2
        // ms sleep keeps an idle wait from spinning.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    return true;
}

// One received signal. A flag that was not sent also reads as false, so `keys` is what tells
// absent from false.
struct Update {
    std::string path, uri;
    std::vector<std::string> keys;  // sorted
    std::optional<double> progress;
    bool progressVisible = false, urgent = false;
};

class LauncherBadge : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string run = dir / "run";
        // The daemon creates its socket in this folder, so the folder has to exist first. The
        // socket is called "bus" because the last test looks for it under that name.
        g_mkdir_with_parents(run.c_str(), 0700);
        const std::string listen = "--address=unix:path=" + run + "/bus";
        // --nofork keeps the daemon in the process whose pid is stored for TearDown, and
        // --print-address=1 writes the address to the standard output read below.
        const gchar* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                               listen.c_str(), nullptr};
        gint out = -1;
        ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                             static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                                             nullptr, nullptr, &daemon, nullptr, &out, nullptr, nullptr));
        char line[512] = {};
        FILE* f = fdopen(out, "r");
        ASSERT_NE(fgets(line, sizeof line, f), nullptr);  // the address, once it listens
        fclose(f);
        address = std::string(line, strcspn(line, "\n"));
        listener = connect();
        ASSERT_NE(listener, nullptr);
        // Sender, object path and first argument are left open, so an Update from an unexpected
        // path still arrives and fails the test's own check.
        g_dbus_connection_signal_subscribe(listener, nullptr, app::LauncherEntry::kInterface, "Update", nullptr,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onUpdate, this, nullptr);
        // The bus has the match rule once a later call on the same connection is answered.
        GVariant* id = g_dbus_connection_call_sync(listener, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        ASSERT_NE(id, nullptr);
        g_variant_unref(id);
    }
    void TearDown() override {
        g_clear_object(&listener);
        // The pid is 0 when the daemon was never spawned, and kill() with 0 would signal this
        // process's own group.
        if (daemon > 0) {
            kill(daemon, SIGTERM);
            waitpid(daemon, nullptr, 0);
        }
    }

    // A new private connection, null on failure; the caller owns the reference. The message bus
    // flag makes GDBus register with the daemon, which it must do before signals are routed to or
    // from it.
    GDBusConnection* connect() {
        return g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }

    static void onUpdate(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                         GVariant* parameters, gpointer self) {
        Update u;
        u.path = path;
        // Checked first, because g_variant_get needs a value that matches its format string.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})"))) return;
        const gchar* uri = nullptr;
        GVariant* properties = nullptr;
        // "&s" borrows the text from `parameters`, so it is copied into the Update; "@a{sv}"
        // returns a new reference, released below.
        g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
        u.uri = uri;
        GVariantIter iter;
        g_variant_iter_init(&iter, properties);
        const gchar* key = nullptr;
        while (g_variant_iter_next(&iter, "{&sv}", &key, nullptr)) u.keys.push_back(key);
        // The order of a dictionary's entries carries no meaning, so the keys are sorted to
        // compare with fixed lists.
        std::sort(u.keys.begin(), u.keys.end());
        double progress = 0;
        // The lookup fails when the key is missing or isn't a double, and `progress` then stays
        // unset, which differs from a sent 0.0.
        if (g_variant_lookup(properties, "progress", "d", &progress)) u.progress = progress;
        // GLib writes a gboolean, which is an int, so it can't write straight into a bool.
        gboolean flag = FALSE;
        if (g_variant_lookup(properties, "progress-visible", "b", &flag)) u.progressVisible = flag;
        if (g_variant_lookup(properties, "urgent", "b", &flag)) u.urgent = flag;
        g_variant_unref(properties);
        static_cast<LauncherBadge*>(self)->updates.push_back(u);
    }

    test::TempDir dir;
    GPid daemon = 0;
    std::string address;
    GDBusConnection* listener = nullptr;
    std::vector<Update> updates;
};

}  // namespace

TEST_F(LauncherBadge, TextsBecomeProperties) {
    GDBusConnection* bus = connect();
    ASSERT_NE(bus, nullptr);
    app::LauncherEntry entry(kUri, bus);
    // Released before the first show(), so the entry has to work on a reference of its own.
    g_object_unref(bus);
    // Both lists are in sorted order, as onUpdate leaves the keys.
    const std::vector<std::string> withProgress = {"progress", "progress-visible", "urgent"};
    const std::vector<std::string> without = {"progress-visible", "urgent"};
    // "2%" becomes the fraction 0.02. Text that isn't a percentage from 0 to 100 asks for
    // attention instead, and the empty text sends both flags as false. Cases share one entry, so
    // each also shows that the state before it was replaced.
    const struct {
        const char* text;
        std::vector<std::string> keys;
        std::optional<double> progress;
        bool urgent;
    } cases[] = {
        {"REC", without, std::nullopt, true},
        {"2%", withProgress, 0.02, false},
        {"", without, std::nullopt, false},  // clears both
        {"0%", withProgress, 0.0, false},
        {"99%", withProgress, 0.99, false},
        {"REC", without, std::nullopt, true},
        {"101%", without, std::nullopt, true},  // not a percentage: only attention
        {"", without, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Updates pile up across cases, so the wait is for one more than there were before this
        // show().
        const std::size_t before = updates.size();
        entry.show(c.text);
        ASSERT_TRUE(waitUntil([&] { return updates.size() > before; }));
        const Update& u = updates.back();
        EXPECT_EQ(u.uri, kUri);
        // rfind from position 0 matches only at the start, so this tests the prefix and leaves the
        // rest of the path open.
        EXPECT_EQ(u.path.rfind("/com/canonical/unity/launcherentry/", 0), 0u) << u.path;
        EXPECT_EQ(u.keys, c.keys);
        EXPECT_EQ(u.progressVisible, c.progress.has_value());
        // -1 is no possible fraction, so a missing progress can't pass for "0%".
        EXPECT_DOUBLE_EQ(u.progress.value_or(-1), c.progress.value_or(-1));
        EXPECT_EQ(u.urgent, c.urgent);
    }
}

// The shipped constructor: no bus named in the environment, one at
// XDG_RUNTIME_DIR/bus; the text given before the bus answered arrives once.
TEST_F(LauncherBadge, FindsTheSessionBusLater) {
    // An address in this variable would be used first and could lead to the desktop's bus; without
    // it GIO looks for XDG_RUNTIME_DIR/bus, the daemon's socket.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    app::LauncherEntry entry(kUri);
    entry.show("25%");
    ASSERT_TRUE(waitUntil([&] { return !updates.empty(); }));
    EXPECT_EQ(updates[0].progress.value_or(-1), 0.25);
    entry.show("REC");
    ASSERT_TRUE(waitUntil([&] { return updates.size() == 2; }));
    // Had "25%" been sent twice, the second copy would be here and would not be urgent.
    EXPECT_TRUE(updates[1].urgent);
}
