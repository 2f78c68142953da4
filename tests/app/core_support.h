// Helpers for the core tests: a page and a user interface that record what
// the core asks of them, output devices on fake devices, and a runner for `tq-call --headless` in a scratch
// home folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "../call/shm_name.h"
#include "app/app_delegate.h"
#include "app/message.h"
#include "app/places.h"
#include "app/platform.h"
#include "app/settings.h"
#include "hal/fake_system.h"
#include "recordings_support.h"

namespace tq::test {

class RecordingPage final : public app::Page {
public:
    void evaluate(const std::string& script) override { scripts.push_back(script); }
    void load(const std::string& address) override { loads.push_back(address); }
    void showHtml(const std::string& html) override { htmls.push_back(html); }
    std::vector<std::string> scripts;
    std::vector<std::string> loads;
    std::vector<std::string> htmls;
};

class RecordingUi final : public app::Ui {
public:
    int alert(const app::Alert& a) override {
        alerts.push_back(a);
        return answer;
    }
    void beep() override {}
    void setPasteboard(const std::string& text) override { pasteboard = text; }
    void openAddress(const std::string& address) override { opened.push_back(address); }
    void showFolder(const std::string& path) override { folders.push_back(path); }
    std::string chooseFolder(const std::string&, const std::string&) override { return {}; }
    void setBadge(const std::string& text) override { badges.push_back(text); }
    void quit() override {}

    int answer = 0;
    std::vector<app::Alert> alerts;
    std::vector<std::string> opened, folders, badges;
    std::string pasteboard;
};

// Program audio's output devices on fake devices a test adds and removes.
class FakeOutputs final : public app::OutputDevices {
public:
    hal::System& system() override { return fake; }
    hal::FakeSystem fake;
};

// What an AppDelegate stands on: a scratch folder for its places, five ring
// names of the test's own, a recording page and interface, and the shell,
// output devices and displays given (the plain ones unless a test watches them).
template <typename ShellT = app::Shell, typename OutputsT = app::OutputDevices, typename DisplaysT = app::Displays>
struct DelegateParts {
    TempDir dir;
    ShmName in1, in2, in3, in4, out;
    ShellT shell;
    RecordingPage page;
    RecordingUi ui;
    DisplaysT displays;
    OutputsT outputs;
    app::Settings settings{dir / "settings.ini"};
    const app::Places places{dir / "settings.ini", dir / "sessions.json", dir / "log/TQ Call.log", dir / "root",
                             dir / "dl"};

    app::CallMaker calls;  // none unless a test holds calls of its own

    app::Platform platform() { return {shell, page, ui, displays, outputs, settings, places, nullptr, calls}; }
    app::AudioBridge::Names rings() const { return {in1.c_str(), in2.c_str(), in3.c_str(), in4.c_str(), out.c_str()}; }
};

// One run of `tq-call --headless` with HOME and the XDG folders inside `home`.
struct HeadlessRun {
    int status = -1;
    std::vector<std::string> scripts;  // standard output, one per line
    std::vector<std::string> events;   // the events file, one JSON text per line
};

struct HeadlessSetup {
    std::string language = "en";  // LANGUAGE for the run
    std::optional<int> answer;    // --answer N when set (negative: alerts are closed without a button)
    int maxOpenFiles = 0;         // the run's descriptor limit when positive
    long long maxFileBytes = 0;   // the run's file size limit (RLIMIT_FSIZE) when positive
    std::string trace;            // when set, the run goes through strace writing its calls here
    std::string studioURL;        // --studio-url URL when set
};

// Feeds `lines` on standard input to a run with its home folder in `home`.
HeadlessRun runHeadless(const std::string& home, const std::vector<std::string>& lines,
                        const HeadlessSetup& setup = HeadlessSetup());

// The XDG places inside `home` that runHeadless uses.
std::string logFileIn(const std::string& home);
std::string settingsFileIn(const std::string& home);
std::string storeFileIn(const std::string& home);

// The log's messages without their time stamps.
std::vector<std::string> logMessages(const std::string& home);
// The run's events of one kind ("load", "alert", ...), in order.
std::vector<app::Json> eventsOf(const HeadlessRun& run, const char* kind);
// Every acknowledgement the run sent through tqAck, in order.
std::vector<app::Json> ackedPieces(const HeadlessRun& run);

}  // namespace tq::test
