#include "xorg_display.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace tq::test {

namespace {

// The dummy driver makes outputs DUMMY0 to DUMMY15; only the first is
// connected until xrandr gives another a mode. The virtual screen leaves room
// for both side by side.
const char* kConfig = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1600x1200"
    Virtual 3200 1200
  EndSubSection
EndSection
)";

std::string lastLines(const std::string& path, size_t count) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::string text;
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) text += lines[i] + "\n";
    return text;
}

}  // namespace

XorgDisplay::XorgDisplay() {
    gchar* xorg = g_find_program_in_path("Xorg");
    gchar* randr = g_find_program_in_path("xrandr");
    const bool tools = xorg != nullptr && randr != nullptr;
    g_free(randr);
    if (!tools) {
        g_free(xorg);
        reasonText = "no Xorg or xrandr here (Debian: xserver-xorg-core, xserver-xorg-video-dummy, x11-xserver-utils)";
        return;
    }
    char scratch[] = "/tmp/tq-xorg.XXXXXX";
    if (mkdtemp(scratch) == nullptr) {
        g_free(xorg);
        reasonText = "no scratch folder for Xorg";
        return;
    }
    dir = scratch;
    std::ofstream(dir + "/xorg.conf") << kConfig;
    g_mkdir_with_parents((dir + "/conf.d").c_str(), 0700);

    int ready[2];
    if (pipe(ready) != 0) {
        g_free(xorg);
        reasonText = "no pipe for Xorg";
        return;
    }
    const std::string log = dir + "/Xorg.log", conf = dir + "/xorg.conf", confDir = dir + "/conf.d";
    pid = fork();
    if (pid == 0) {
        // Gone with the test program, even when that crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The server writes its display number to descriptor 3 once it takes connections.
        dup2(ready[1], 3);
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execl(xorg, xorg, "-displayfd", "3", "-novtswitch", "-sharevts", "-nolisten", "tcp", "-noreset", "-logfile",
              log.c_str(), "-config", conf.c_str(), "-configdir", confDir.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    g_free(xorg);
    close(ready[1]);
    std::string number;
    pollfd p{ready[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 20000) > 0 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    if (pid < 0 || number.empty()) {
        reasonText = "Xorg with the dummy driver did not start:\n" +
                     lastLines(log, 8);
        return;
    }
    display = ":" + number;
    if (!xrandr("--newmode TQ1280x720 74.25 1280 1390 1430 1650 720 725 730 750 +hsync +vsync") ||
        !xrandr("--addmode DUMMY1 TQ1280x720") || !secondMonitor(true))
        reasonText = "xrandr could not switch on the dummy driver's second output";
}

XorgDisplay::~XorgDisplay() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    if (!dir.empty()) {
        const std::string remove = "rm -rf '" + dir + "'";
        if (std::system(remove.c_str()) != 0) g_printerr("could not remove %s\n", dir.c_str());
    }
}

bool XorgDisplay::xrandr(const std::string& arguments) {
    const std::string command = "env DISPLAY=" + display + " xrandr " + arguments;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(command.c_str(), nullptr, &argv, nullptr)) return false;
    int status = 1;
    const bool ran = g_spawn_sync(nullptr, argv, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr, nullptr, nullptr,
                                  &status, nullptr);
    g_strfreev(argv);
    return ran && g_spawn_check_wait_status(status, nullptr);
}

bool XorgDisplay::secondMonitor(bool on) {
    // A query after the change has the server look at its outputs again:
    // until then it reports DUMMY1 as it was to clients that read its
    // current state without asking for that (GDK does).
    return xrandr(on ? "--output DUMMY1 --mode TQ1280x720 --right-of DUMMY0" : "--output DUMMY1 --off") &&
           xrandr("--query");
}

}  // namespace tq::test
