// The application badge on the desktop's launcher (dock, panel, task
// manager): the Unity LauncherEntry signal (com.canonical.Unity.LauncherEntry,
// member Update) on the session bus, which those launchers listen to. A
// percentage text ("25%") becomes a progress bar, any other text (the
// recording mark "REC") asks for attention (urgent), an empty text clears
// both. The bus is found asynchronously, only when one exists: an address in
// DBUS_SESSION_BUS_ADDRESS or the socket XDG_RUNTIME_DIR/bus; no bus is ever
// started (autolaunched) for it. Without one, nothing is sent. Main thread.
#pragma once

#include <string>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;
typedef struct _GVariant GVariant;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;

namespace tq::app {

class LauncherEntry {
public:
    static constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";

    // `appUri` is "application://" followed by the desktop file's id; finds the session bus.
    explicit LauncherEntry(std::string appUri);
    // On `connection` (tests: a bus of their own).
    LauncherEntry(std::string appUri, GDBusConnection* connection);
    ~LauncherEntry();
    LauncherEntry(const LauncherEntry&) = delete;
    LauncherEntry& operator=(const LauncherEntry&) = delete;

    // Sends the badge `text`. Until the bus is reached only the latest text is
    // kept, and sent on arrival unless it is empty (nothing to clear yet).
    void show(const std::string& text);

    // The Update signal's properties for `text`, an a{sv} (floating reference).
    static GVariant* properties(const std::string& text);

private:
    static void onBus(GObject*, GAsyncResult* result, void* pending);
    void send();

    std::string appUri;
    std::string objectPath;
    std::string text;
    GDBusConnection* connection = nullptr;
    GCancellable* cancel = nullptr;
};

}  // namespace tq::app
