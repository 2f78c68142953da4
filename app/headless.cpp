#include "app/headless.h"

#include <glib.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "app/app_delegate.h"
#include "app/instance_lock.h"
#include "app/message.h"

namespace tq::app {

namespace {

// One JSON line per action, written through at once.
class Events {
public:
    // Opened for appending, so earlier events in the file stay. A file that cannot be opened
    // leaves `file` null, and write() then does nothing, as with an empty path.
    explicit Events(const std::string& path) : file(path.empty() ? nullptr : std::fopen(path.c_str(), "a")) {}
    ~Events() {
        if (file != nullptr) std::fclose(file);
    }
    void write(const Json& event) {
        if (file == nullptr) return;
        // Invalid UTF-8 in a text is replaced instead of making dump throw. The indent of -1 keeps
        // the event on one line, since line breaks inside strings are escaped.
        const std::string line = event.dump(-1, ' ', false, Json::error_handler_t::replace);
        std::fputs(line.c_str(), file);
        std::fputc('\n', file);
        std::fflush(file);
    }

private:
    std::FILE* file;
};

class EventsShell final : public Shell {
public:
    explicit EventsShell(Events& e) : events(e) {}
    void beginActivity(const std::string& reason) override {
        events.write({{"event", "activity"}, {"reason", reason}});
    }
    void buildMenu(const std::vector<Menu>& menus) override {
        // Made an array explicitly, so that an empty menu bar is written as [] and not as null.
        Json list = Json::array();
        for (const Menu& menu : menus) {
            Json items = Json::array();
            for (const MenuItem& item : menu.items)
                items.push_back({{"title", item.title}, {"key", item.key}, {"action", item.action}});
            list.push_back({{"title", menu.title}, {"items", items}, {"outputs", menu.outputs}});
        }
        events.write({{"event", "menu"}, {"menus", list}});
    }
    void buildWindow() override { events.write({{"event", "window"}}); }
    void holdLogout(const std::string& reason) override {
        events.write({{"event", "holdLogout"}, {"reason", reason}});
    }

private:
    Events& events;
};

class StdoutPage final : public Page {
public:
    explicit StdoutPage(Events& e) : events(e) {}
    void evaluate(const std::string& script) override {
        std::fwrite(script.data(), 1, script.size(), stdout);
        std::fputc('\n', stdout);
        // Without the flush a reader on a pipe would wait until the buffer fills.
        std::fflush(stdout);
    }
    void load(const std::string& address) override { events.write({{"event", "load"}, {"address", address}}); }
    void showHtml(const std::string& html) override { events.write({{"event", "html"}, {"html", html}}); }

private:
    Events& events;
};

class EventsUi final : public Ui {
public:
    EventsUi(Events& e, int a) : events(e), answer(a) {}
    int alert(const Alert& alert) override {
        // With three buttons an `answer` of 1 gives 1, 3 gives 0 and -1 gives kDismissed.
        const int taken = answer < 0 ? kDismissed : static_cast<std::size_t>(answer) < alert.buttons.size() ? answer : 0;
        events.write({{"event", "alert"},
                      {"message", alert.message},
                      {"informative", alert.informative},
                      {"buttons", alert.buttons},
                      {"answer", taken}});
        return taken;
    }
    void beep() override { events.write({{"event", "beep"}}); }
    void setPasteboard(const std::string& text) override { events.write({{"event", "pasteboard"}, {"text", text}}); }
    void openAddress(const std::string& address) override {
        events.write({{"event", "open"}, {"address", address}});
    }
    void showFolder(const std::string& path) override { events.write({{"event", "folder"}, {"path", path}}); }
    std::string chooseFolder(const std::string& start, const std::string& message) override {
        events.write({{"event", "chooseFolder"}, {"start", start}, {"message", message}});
        // No folder is ever chosen: the answer is an empty path whatever `start` is.
        return {};
    }
    void setBadge(const std::string& text) override { events.write({{"event", "badge"}, {"text", text}}); }
    void quit() override {
        events.write({{"event", "quit"}});
        // Ends MainLoop::run in runHeadless, which then goes on to finish().
        MainLoop::stop();
    }

private:
    Events& events;
    int answer;
};

// The real update service, with opening the package also recorded.
class EventsUpdates final : public Updates {
public:
    EventsUpdates(Events& e, Updates& u) : events(e), updates(u) {}
    void fetchLatest(std::function<void(std::optional<std::string>)> done) override {
        updates.fetchLatest(std::move(done));
    }
    void download(const std::string& address, const std::string& version,
                  std::function<void(std::string)> done) override {
        updates.download(address, version, std::move(done));
    }
    void openPackage(const std::string& path) override {
        events.write({{"event", "openPackage"}, {"path", path}});
        updates.openPackage(path);
    }

private:
    Events& events;
    Updates& updates;
};

// Passed to readLine as its data pointer. It lives in runHeadless's frame, which outlasts the run
// of the main loop.
struct Input {
    AppDelegate* app;
    GIOChannel* channel;
    bool ended = false;
};

// Reads one line per call and lets the main loop call it again. GLib's watch also counts text
// already buffered in the channel as readable, so lines that arrive together are still handled one
// per turn.
gboolean readLine(GIOChannel* channel, GIOCondition, gpointer data) {
    auto* in = static_cast<Input*>(data);
    gchar* line = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_NORMAL && line != nullptr) {
        // A line that is not a JSON object is ignored like a body that is not a dictionary.
        if (auto message = JsonMessage::parse(std::string_view(line, length))) in->app->didReceiveScriptMessage(*message);
    }
    // `line` stays null when nothing was read, which g_free accepts.
    g_free(line);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        in->ended = true;
        MainLoop::later(100, [] { MainLoop::stop(); });
        // The end of input stays readable, so a watch left in place would fire again on every
        // turn.
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int runHeadless(const HeadlessOptions& options) {
    const Places places = Places::ofUser();
    // Taken before the events file and the settings are opened, so a second run leaves them alone.
    // Being declared before them, the lock is also released after they are destroyed.
    const InstanceLock only(places.lockFile);
    if (only.anotherRuns()) {
        std::fputs(kAlreadyRunning, stderr);
        return 1;
    }
    Events events(options.eventsFile);
    EventsShell shell(events);
    StdoutPage page(events);
    EventsUi ui(events, options.answer);
    Displays displays;
    OutputDevices outputs;
    Settings settings(places.settingsFile);
    // Set before AppDelegate is built, so the core never starts with the stored address.
    if (!options.studioURL.empty()) settings.overrideText("studioURL", options.studioURL);
    // Holds the wrapper in place, so the pointer given to Platform stays valid until this function
    // returns; without an update service that pointer is null.
    std::optional<EventsUpdates> updates;
    if (options.updates != nullptr) updates.emplace(events, *options.updates);
    // Declared after the objects it is given, and so destroyed before them.
    AppDelegate app(Platform{shell, page, ui, displays, outputs, settings, places, updates ? &*updates : nullptr,
                          options.calls});
    app.start();

    GIOChannel* channel = g_io_channel_unix_new(0);
    // A null encoding reads plain bytes. With GLib's default of UTF-8 an invalid byte would give
    // an error status, which readLine treats as the end of input.
    g_io_channel_set_encoding(channel, nullptr, nullptr);
    Input input{&app, channel};
    // G_IO_HUP is watched as well, since a closed pipe may report only that and the end of input
    // would go unnoticed.
    g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), readLine, &input);
    MainLoop::run();
    g_io_channel_unref(channel);
    app.finish();
    return 0;
}

}  // namespace tq::app
