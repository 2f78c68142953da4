/*
 * Runs the tested program as a child process and reads its progress back from its log. The
 * constructor points the environment at the scratch home and waits for an X display, and start()
 * refuses to run without one. Environment changes stay in the test process after the object is
 * gone. kill() and stop() both clear the stored process id, so start() can follow either of them
 * with the same home.
 */
#include "tests/e2e/call_run.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/wait.h>

#include "tests/receive/processes.h"

namespace tq::test {

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void pause100ms() {
    const timespec pause{0, 100 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

}  // namespace

// logFile is built from the member `home`, not from the moved-from `h`, so `home` must stay
// declared before it.
CallRun::CallRun(std::string h) : home(std::move(h)), logFile(home + "/.local/state/TQ Call/TQ Call.log") {
    std::filesystem::create_directories(home + "/.config/TQ Call");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("GTK_A11Y", "none", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("JACK_NO_START_SERVER", "1", 1);  // program audio finds no server and starts none

    const std::string number = home + "/display";
    // Xvfb picks a free display number and writes it to descriptor 3, here a file. With `exec` it
    // replaces bash, so the spawned process id is Xvfb's own.
    xvfb = spawn({"bash", "-c", "exec Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>'" + number + "'"},
                 home + "/xvfb.txt");
    for (int i = 0; i < 100 && xvfb > 0; ++i) {
        const std::string text = readText(number);
        // The newline comes last, so a half-written number is not accepted: "12\n" becomes ":12".
        // After 100 tries, about 10 s, `display` stays empty.
        if (!text.empty() && text.back() == '\n') {
            display = ":" + text.substr(0, text.size() - 1);
            setenv("DISPLAY", display.c_str(), 1);
            break;
        }
        pause100ms();
    }
}

CallRun::~CallRun() {
    stop();
    test::stop(xvfb);
}

bool CallRun::start(const std::string& studioURL, const std::string& binary) {
    if (display.empty()) return false;
    std::ofstream settings(home + "/.config/TQ Call/settings.ini");
    settings << "[TQ Call]\nstudioURL=" << studioURL << "\n";
    if (!rootFolder.empty()) settings << "rootFolder=" << rootFolder << "\n";
    // Closing flushes the settings to the file before the program starts and reads them.
    settings.close();
    call = spawn({binary}, home + "/tq-call.txt");
    return call > 0;
}

void CallRun::kill() {
    if (call <= 0) return;
    ::kill(call, SIGKILL);
    waitpid(call, nullptr, 0);
    // Once reaped, the id may be reused by another process, so the destructor must not signal it
    // again.
    call = -1;
}

int CallRun::stop() {
    if (call <= 0) return -1;
    const int status = test::stop(call, 10);
    call = -1;
    return status;
}

std::vector<std::string> CallRun::logLines() const {
    std::istringstream in(readText(logFile));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 20 ? line.substr(20) : line);
    return lines;
}

std::vector<std::string> CallRun::waitFor(const std::string& pattern, double seconds, size_t from) const {
    const std::regex re(pattern);
    // The log is searched before the time is checked, so `seconds` = 0 still looks once at what is
    // already there.
    for (double waited = 0;; waited += 0.1) {
        const auto lines = logLines();
        for (size_t i = from; i < lines.size(); ++i) {
            std::smatch m;
            if (!std::regex_match(lines[i], m, re)) continue;
            std::vector<std::string> groups;
            for (const auto& g : m) groups.push_back(g.str());
            return groups;
        }
        if (waited >= seconds) return {};
        pause100ms();
    }
}

std::string CallRun::tail() const {
    const auto lines = logLines();
    std::string text = "\n--- end of TQ Call's log:\n";
    // The size is unsigned, so subtracting 25 from a shorter log would wrap; 30 lines start at
    // index 5.
    for (size_t i = lines.size() > 25 ? lines.size() - 25 : 0; i < lines.size(); ++i) text += lines[i] + "\n";
    std::string output = readText(home + "/tq-call.txt");
    if (output.size() > 2000) output = output.substr(output.size() - 2000);
    return text + "--- end of its output:\n" + output;
}

}  // namespace tq::test
