// The real tq-call among other runs and the desktop's session: a private
// dbus-daemon of the test's own (no service files, so nothing is activated,
// no desktop portal either) on which the test plays the session manager.
// A second launch on the bus brings the running window forward and ends; one
// without the bus, and a headless one, give way too; and logging out is held
// back, with the guards' message, exactly while a take records or guest
// material arrives, while a stop signal still quits at once.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>

#include "app/settings.h"
#include "recordings_support.h"
#include "shell_support.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

using namespace tq;

namespace {

// Announces itself, then posts each step the server has for it, in order.
const char* kStepper = R"(<!doctype html><meta charset="utf-8"><title>stepper</title><script>
const tq = m => window.webkit.messageHandlers.tq.postMessage(m);
tq({t: 'log', msg: 'fixture up'});
tq({t: 'getSessions'});
(async () => {
  for (let n = 0;;) {
    try {
      const r = await fetch('/step/' + n);
      if (r.ok) { tq(JSON.parse(await r.text())); n++; continue; }
    } catch (e) {}
    await new Promise(done => setTimeout(done, 100));
  }
})();
</script>)";

// GDBus checks each incoming call against this description and turns away unknown methods and
// wrong argument types itself. onCall therefore sees just these three methods, and the signatures
// here must stay in step with the format strings it unpacks: s, u, s, u for Inhibit is read there
// as "(&su&su)".
const char* kSessionManagerXml = R"(<node><interface name="org.gnome.SessionManager">
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="u" direction="in"/>
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="u" direction="out"/></method>
  <method name="Uninhibit"><arg type="u" direction="in"/></method>
  <method name="IsInhibited"><arg type="u" direction="in"/><arg type="b" direction="out"/></method>
</interface></node>)";

// Tested as one bit of the flags an Inhibit call carries, so flags of 5 count as holding logout
// back and flags of 4 do not.
constexpr guint kInhibitLogout = 1;

// What one Inhibit call asked for; the window id that comes with it is dropped.
struct Inhibition {
    std::string app, reason;
    guint flags = 0;
};

// dbus-daemon on a socket in `dir`, and this process as the session manager on it.
class PrivateBus {
public:
    // Every failed step leaves `ready` false, and SetUp checks that before a test body runs. The
    // order matters: the daemon prints its address, this process connects, the object is
    // registered, and the name is claimed last, so whoever finds the name on the bus also finds an
    // object that answers.
    explicit PrivateBus(const std::string& dir) {
        const std::string config = dir + "/bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:path="
                              << dir << "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                              << "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                              << "<allow own=\"*\"/></policy></busconfig>\n";
        const std::string configArg = "--config-file=" + config;
        // With --nofork the spawned process is itself the daemon, so the pid kept here is the one
        // to signal later. --print-address=1 writes the address to standard output, which is the
        // pipe read below.
        const gchar* argv[] = {"dbus-daemon", configArg.c_str(), "--nofork", "--nopidfile", "--print-address=1",
                               nullptr};
        gint out = -1;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                                      nullptr, nullptr, &daemon, nullptr, &out, nullptr, nullptr))
            return;
        // fgets blocks until the daemon has written its address line. The newline is cut off
        // because the string is used as an address as it stands, here and in the environment of
        // the launched processes.
        char line[512] = {};
        FILE* f = fdopen(out, "r");
        if (fgets(line, sizeof line, f) != nullptr) address = std::string(line, strcspn(line, "\n"));
        fclose(f);
        // A connection of its own rather than the shared session one, so the bus of whoever runs
        // the tests is not touched. The message bus flag makes GDBus say Hello to the daemon,
        // without which no name could be claimed.
        connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (connection == nullptr) return;
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kSessionManagerXml, nullptr);
        static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
        // Calls are delivered through the main context, so onCall runs only while the test turns
        // the main loop, as waitUntil does; `active` and `asked` need no lock for that reason.
        // `this` is handed over as a bare pointer, so the object must stay where it is until it is
        // unregistered. GDBus takes its own reference on the interface, which lets the node be
        // released right after.
        registration = g_dbus_connection_register_object(connection, "/org/gnome/SessionManager",
                                                         info->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        GVariant* owned = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.gnome.SessionManager", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        // Stays 0 when the call fails, which cannot be mistaken for the reply 1 that `ready` asks
        // for.
        guint reply = 0;
        if (owned != nullptr) {
            g_variant_get(owned, "(u)", &reply);
            g_variant_unref(owned);
        }
        ready = registration != 0 && reply == 1;  // primary owner
    }
    // Copes with a constructor that stopped halfway: each part is undone only if it was set up.
    ~PrivateBus() {
        if (connection != nullptr) {
            if (registration != 0) g_dbus_connection_unregister_object(connection, registration);
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        // The check is needed because kill with pid 0 would signal the test's whole process group.
        if (daemon > 0) {
            kill(daemon, SIGTERM);
            waitpid(daemon, nullptr, 0);
        }
    }

    // The reasons of the logout inhibitions in force, oldest first.
    std::vector<std::string> logoutReasons() const {
        std::vector<std::string> out;
        // Cookies only grow and the map is sorted by them, so walking it gives the order in which
        // the inhibitions were asked for.
        for (const auto& [cookie, i] : active)
            if (i.flags & kInhibitLogout) out.push_back(i.reason);
        return out;
    }

    // True only once the object is registered and the name is owned.
    bool ready = false;
    std::string address;
    std::map<guint, Inhibition> active;  // by cookie, in the order given
    // Every Inhibit call ever received. Uninhibit removes nothing here, so a test can still check
    // calls whose inhibition has since been released.
    std::vector<Inhibition> asked;

private:
    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* bus = static_cast<PrivateBus*>(self);
        if (g_strcmp0(method, "Inhibit") == 0) {
            const gchar *app = nullptr, *reason = nullptr;
            guint window = 0, flags = 0;
            // The & forms lend pointers into `parameters` instead of copying; the strings are
            // copied when the Inhibition is built on the next line.
            g_variant_get(parameters, "(&su&su)", &app, &window, &reason, &flags);
            const Inhibition i{app, reason, flags};
            bus->asked.push_back(i);
            // Counted up before use, so the first cookie is 1 and 0 is not handed out.
            bus->active[++bus->cookies] = i;
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", bus->cookies));
        } else if (g_strcmp0(method, "Uninhibit") == 0) {
            guint cookie = 0;
            g_variant_get(parameters, "(u)", &cookie);
            // An unknown cookie erases nothing and still gets a normal reply.
            bus->active.erase(cookie);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else {
            // Only IsInhibited can arrive here, as the interface declares no fourth method. The
            // answer tells whether any inhibition is in force, whatever its flags.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", !bus->active.empty()));
        }
    }

    GPid daemon = 0;
    GDBusConnection* connection = nullptr;
    guint registration = 0;
    // The last cookie given out.
    guint cookies = 0;
};

// One tq-call process with its home in `home`; standard error goes to a file.
struct CallProcess {
    GPid pid = 0;
    std::string errors;
    std::optional<int> status;  // once it ended: its exit status, -1 for a signal

    // An empty `bus` means a run without a session bus, since the scratch environment removes the
    // inherited address. `args` are the arguments after the program name.
    CallProcess(const std::string& home, const std::string& bus, std::vector<std::string> args = {}) {
        // The time in the name keeps the output of several processes sharing one home apart.
        errors = home + "/stderr-" + std::to_string(g_get_monotonic_time());
        gchar** env = g_get_environ();
        for (const std::string& e : test::scratchEnvironment(home)) {
            // A leading '-' marks a variable to remove; other entries are NAME=value. For
            // "HOME=/x" the '=' is at 4, so the name is the first 4 characters and the value
            // starts at 5.
            if (e[0] == '-') {
                env = g_environ_unsetenv(env, e.c_str() + 1);
            } else {
                const std::size_t eq = e.find('=');
                env = g_environ_setenv(env, e.substr(0, eq).c_str(), e.c_str() + eq + 1, TRUE);
            }
        }
        // Has to follow the loop, which unsets this same variable.
        if (!bus.empty()) env = g_environ_setenv(env, "DBUS_SESSION_BUS_ADDRESS", bus.c_str(), TRUE);
        // The tests compare messages word for word, so the language is pinned.
        env = g_environ_setenv(env, "LANGUAGE", "en", TRUE);
        args.insert(args.begin(), TQ_CALL_BINARY);
        // Holds pointers into the strings of `args`, which must not change from here until the
        // spawn.
        std::vector<const gchar*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        // The child gets duplicates of these two as its standard input and error, so the parent
        // can close its own after the spawn. Close-on-exec keeps the originals from leaking into
        // the child.
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would reap the process itself, and running()
        // could not collect its exit status. Standard output is passed as -1 and so remains the
        // test's own.
        g_spawn_async_with_pipes_and_fds(nullptr, argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, in,
                                         -1, err, nullptr, nullptr, 0, &pid, nullptr, nullptr, nullptr, nullptr);
        close(in);
        close(err);
        g_strfreev(env);
    }
    ~CallProcess() {
        if (running()) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Polls without blocking and reaps the process the first time it is found ended. The result is
    // kept in `status` because a process can be waited for only once: a second waitpid would fail,
    // not return pid, and read as still running.
    bool running() {
        if (pid <= 0 || status) return false;
        int s = 0;
        if (waitpid(pid, &s, WNOHANG) != pid) return true;
        status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
        return false;
    }
    bool ended(int seconds = 60) {
        // Waiting this way keeps the main loop turning, so bus calls the process makes on its way
        // out are still answered.
        return test::waitUntil([&] { return !running(); }, seconds);
    }
    std::string errorText() const { return test::readFile(errors); }
};

// Returns the log without the first 20 characters of each line, so that messages can be compared
// whole: a line of 25 characters yields its last 5, one of 20 or fewer stays as it is. A log not
// yet written gives an empty list, which lets tests poll from the moment of launch.
std::vector<std::string> logMessages(const std::string& home) {
    std::ifstream in(home + "/state/TQ Call/TQ Call.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 20 ? line.substr(20) : line);
    return lines;
}

int count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Top-level X windows, bottom first.
std::vector<Window> stacking(Display* x) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &n) != 0) out.assign(children, children + n);
    if (children != nullptr) XFree(children);
    return out;
}

// The viewable top-level window of process `pid`, 0 when none.
Window windowOf(Display* x, GPid pid) {
    // Only direct children of the root window are looked at, so this relies on no window manager
    // putting frames around them.
    const Atom wmPid = XInternAtom(x, "_NET_WM_PID", False);
    for (const Window w : stacking(x)) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(x, w, &attributes) == 0 || attributes.map_state != IsViewable) continue;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // Xlib returns 32-bit properties as an array of long, hence the cast to unsigned long
        // rather than to a 32-bit type. A window without the property also yields Success, but
        // with no items, so the count is checked before `data` is read.
        const bool found = XGetWindowProperty(x, w, wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                              &data) == Success &&
                           items == 1 && *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid);
        if (data != nullptr) XFree(data);
        if (found) return w;
    }
    return 0;
}

// Whether `a` is stacked above `b`.
bool above(Display* x, Window a, Window b) {
    // Both windows are looked up in one snapshot. If either is missing the answer is false, so
    // swapping the arguments is not the same as negating the result.
    const auto order = stacking(x);
    const auto ia = std::find(order.begin(), order.end(), a), ib = std::find(order.begin(), order.end(), b);
    return ia != order.end() && ib != order.end() && ia > ib;
}

// Members are built in the order declared and destroyed in reverse: the bus keeps its
// configuration and socket in `dir` and so has to go before it. Processes are locals of the test
// bodies and end before any of these.
class ShellSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(bus.ready) << "no private dbus-daemon";
        // The launched processes have XDG_CONFIG_HOME set to home/config, so this is the file they
        // read. It has to be written before the first launch, and after the server listens,
        // because the address contains its port.
        app::Settings(home + "/config/TQ Call/settings.ini").setText("studioURL", server.address("/studio"));
    }

    test::TempDir dir;
    const std::string home = dir / "home";
    test::FixtureServer server{{{"/studio", kStepper}}};
    PrivateBus bus{dir.path()};
};

}  // namespace

TEST_F(ShellSession, OneTQCallPerUser) {
    CallProcess first(home, bus.address);
    // The page logs this line when its script runs, so the program is then fully up and showing
    // the fixture.
    ASSERT_TRUE(test::waitUntil([&] { return count(logMessages(home), "web: fixture up") == 1; }, 60))
        << first.errorText();

    // Another window over TQ Call's.
    Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // As large as the virtual display, so it covers the other window wherever that is.
    gtk_window_set_default_size(GTK_WINDOW(other), 1600, 1000);
    gtk_widget_show(other);
    ASSERT_TRUE(test::waitUntil([&] { return gtk_widget_get_mapped(other) && windowOf(x, first.pid) != 0; }));
    const Window call = windowOf(x, first.pid), mine = gdk_x11_window_get_xid(gtk_widget_get_window(other));
    XRaiseWindow(x, mine);
    XSync(x, False);
    // Established first, because the later check that the call window is on top would otherwise
    // prove nothing.
    ASSERT_TRUE(test::waitUntil([&] { return above(x, mine, call); }));

    // A second launch on the bus: the running window comes forward, the launch ends.
    CallProcess second(home, bus.address);
    ASSERT_TRUE(second.ended()) << "a second TQ Call runs";
    EXPECT_EQ(second.status, 0) << second.errorText();
    EXPECT_TRUE(test::waitUntil([&] { return above(x, call, mine); })) << "TQ Call stayed behind";
    gtk_widget_destroy(other);

    // Runs that cannot reach it over the bus give way: headless, and one without the bus.
    for (const bool headless : {true, false}) {
        // One run has the bus but is headless, the other has a window but no bus. Both must fail
        // with status 1 and exactly this one line, unlike the second launch above, which ends with
        // 0.
        SCOPED_TRACE(headless ? "headless" : "no bus");
        CallProcess another(home, headless ? bus.address : "", headless ? std::vector<std::string>{"--headless"}
                                                                          : std::vector<std::string>{});
        ASSERT_TRUE(another.ended());
        EXPECT_EQ(another.status, 1);
        EXPECT_EQ(another.errorText(), "tq-call: TQ Call is already running for this user\n");
    }
    EXPECT_TRUE(first.running());
    // A single start line and a single page request show that none of the three extra launches got
    // as far as starting up.
    EXPECT_EQ(count(logMessages(home), "== TQ Call 0.10 =="), 1);
    EXPECT_EQ(server.requests("/studio"), 1);

    // The lock ends with the run.
    kill(first.pid, SIGTERM);
    ASSERT_TRUE(first.ended());
    CallProcess after(home, "", {"--headless"});
    ASSERT_TRUE(after.ended());
    // Succeeds only if the first run left nothing behind that still counts as running; its start
    // line is then the second in the same log.
    EXPECT_EQ(after.status, 0) << after.errorText();
    EXPECT_EQ(count(logMessages(home), "== TQ Call 0.10 =="), 2);
}

TEST_F(ShellSession, LogoutHeldWhileMaterialArrives) {
    CallProcess call(home, bus.address);
    ASSERT_TRUE(test::waitUntil([&] { return count(logMessages(home), "web: fixture up") == 1; }, 60))
        << call.errorText();
    using Reasons = std::vector<std::string>;
    const std::string recording = "Recording in progress", arriving = "The guest's recording is still arriving";
    // Each message is posted to the program, then `held` must be the exact list of logout reasons.
    // While a take records, that reason alone stands, even with 10 of 100 acknowledged. Once it
    // stops, the 90 outstanding hold logout under the other reason, until 100 of 100 clears it. A
    // total raised to 200 brings it back. The last step leaves a take recording for the stop
    // signal below.
    const struct {
        const char* message;
        Reasons held;
    } steps[] = {
        {R"({"t":"rec","on":true,"take":"Toma 1"})", {recording}},
        {R"({"t":"upload","total":100,"acked":10})", {recording}},
        {R"({"t":"rec","on":false,"take":"Toma 1"})", {arriving}},
        {R"({"t":"upload","total":100,"acked":100})", {}},
        {R"({"t":"upload","total":200,"acked":100})", {arriving}},
        {R"({"t":"upload","total":200,"acked":200})", {}},
        {R"({"t":"rec","on":true,"take":"Toma 2"})", {recording}},
    };
    for (std::size_t n = 0; n < std::size(steps); ++n) {
        SCOPED_TRACE(steps[n].message);
        // The page keeps asking for step n until it exists, posts it, and only then asks for n +
        // 1. A request for n + 1, though answered with 404 for now, thus shows that step n has
        // been posted.
        server.set("/step/" + std::to_string(n), steps[n].message);
        ASSERT_TRUE(test::waitUntil([&] { return server.requests("/step/" + std::to_string(n + 1)) > 0; }));
        // The bus call follows the posted message with some delay, and is handled only while this
        // wait turns the main loop.
        EXPECT_TRUE(test::waitUntil([&] { return bus.logoutReasons() == steps[n].held; }))
            << testing::PrintToString(bus.logoutReasons());
    }
    // Goes through `asked` rather than `active`, so released inhibitions are checked too. The
    // flags must be logout alone, with no other bit set.
    for (const Inhibition& i : bus.asked)
        if (i.flags & kInhibitLogout) {
            EXPECT_EQ(i.app, "org.tarquel.TQCall");
            EXPECT_EQ(i.flags, kInhibitLogout);
        }

    // A stop signal still quits at once, as the menu's Quit would after asking.
    kill(call.pid, SIGTERM);
    ASSERT_TRUE(call.ended());
    // An exit status of 0 means the program handled the signal and left by itself; death by the
    // signal would have been recorded as -1.
    EXPECT_EQ(call.status, 0);
}
