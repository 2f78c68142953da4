// AppDelegate: TQ Call's one controller, owning all of the application's
// state. The desktop shell (or headless mode) supplies the platform, calls
// start() once, hands every page message to didReceiveScriptMessage and asks
// shouldTerminate() before quitting.
//
// Main thread only, like everything it owns; workers hand results back
// through MainLoop::post.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>

#include "app/audio_bridge.h"
#include "app/call.h"
#include "app/engine_pieces.h"
#include "app/guest_pictures.h"
#include "app/log.h"
#include "app/main_loop.h"
#include "app/page_rules.h"
#include "app/places.h"
#include "app/platform.h"
#include "app/program_outputs.h"
#include "app/program_screens.h"
#include "app/recording_receiver.h"
#include "app/sessions.h"
#include "app/settings.h"
#include "app/update_check.h"

namespace tq::app {

class Message;

struct Platform {
    Shell& shell;
    Page& page;
    Ui& ui;
    Displays& displays;
    OutputDevices& outputs;
    Settings& settings;
    Places places;
    Updates* updates = nullptr;  // none: update checks find no answer
    CallMaker calls;             // none: TQ Call takes no part in calls itself
    Pictures* pictures = nullptr;  // none: the guests' pictures are not shown
};

class AppDelegate {
public:
    explicit AppDelegate(Platform platform, AudioBridge::Names rings = AudioBridge::ringNames());
    // Stops the timers; the rings are unmapped, never removed.
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Start-up, in this order: language, process activity, log, rings,
    // sessions store, the shell's menu bar and window, page load, the 10 ms
    // pump, program outputs. No step can stop it.
    void start();

    // End of the run: stops the timers, syncs the pieces written and sends
    // their acknowledgements, gives running exports kQuitGrace to end, then
    // stops them (logged); returns within a few seconds.
    void finish();
    static constexpr std::chrono::milliseconds kQuitGrace{2000};

    // Quit guard: true to quit now; asks the user while a take is recording or
    // guest material is still arriving.
    bool shouldTerminate();
    // Leave guard, before going to the home screen: true to leave.
    bool okToLeaveCall();

    // The dispatcher: one message from the page's "tq" channel, handled to the end.
    void didReceiveScriptMessage(const Message& body);

    // Loads the studio page (with room and key inside a session); the page is
    // not ready until it announces itself.
    void loadPage();

    // The view could not load the page: logs the error, shows the error page
    // and loads the page again every kRetry while it has not announced itself.
    void loadFailed(const std::string& description);
    static constexpr unsigned kRetryMs = 5000;
    // A load of the page not finished by then is cancelled and counts as failed.
    static constexpr unsigned kLoadTimeoutMs = 20000;
    // The view gave up a load after kLoadTimeoutMs: as loadFailed.
    void loadTimedOut();
    // The page asked to save a file (an attachment or a download link): TQ
    // Call offers pages no downloads, so the shell refused it; one log line.
    void downloadRefused(const std::string& address);
    // The page's process ended: logs it and loads the page again.
    void pageProcessEnded();
    // A navigation in the page's view (rules in page_rules.h): hands the
    // address to the system or logs the drop; true when the view follows.
    bool decideNavigation(const std::string& target, bool mainFrame, bool userStarted);
    // Camera and microphone: granted exactly to the page's origin.
    bool mediaAllowed(const std::string& requester) const { return sameOrigin(address, requester); }
    // A menu bar action (menu.h); false for the ones the shell does itself
    // (hide, editing, minimise, update check).
    bool menuAction(const std::string& action);
    // The address last loaded.
    const std::string& pageURL() const { return address; }

    // Back to the home screen, behind the leave guard ("home" and the menu).
    void goHome();
    // Menu: shows the open session's recording folder, else the root (created).
    void openRecordingsFolder();
    // Menu: lets the user choose the recordings root.
    void chooseRecordingsFolder();

    // Menu: one update check the user asked for.
    void checkUpdatesMenu() { updateCheck.check(true); }

    // The 10 ms timer's handler: the studio mix to the page once it is ready.
    void pumpOut();

    // Program windows and the switcher sound in line with the settings; the
    // first call starts the 2 s watchdog that applies them again while the
    // switcher sound's device is gone.
    void applyProgram();
    // The Outputs menu, made afresh each time it opens, and a pick from it.
    std::vector<OutputsItem> outputsItems() const { return screens.menuItems(); }
    void pickOutput(const OutputsItem& item);
    void pickScreen(const std::string& output, const std::string& name);
    void pickAudio(const std::string& uid);
    void pickMix(bool withStudio);
    // The page opens a window at `address`: where it goes, or none to refuse it.
    std::optional<ProgramWindow> programWindowRequest(const std::string& address) const {
        return screens.windowRequest(address);
    }
    // The page in the program window of `output` closed itself.
    void programPageClosed(const std::string& output) { screens.pageClosed(output); }

    // The call of the open session: started when its page is a web service's
    // and it has a room and key; stopped when going home, opening another
    // session or quitting.
    void startCall();
    void stopCall();
    // The guests' state to the page (tqGuests) when it changed.
    void sendGuests();
    static constexpr unsigned kGuestsMs = 250;

    // Runs `script` in the page.
    void evaluate(const std::string& script) { platform.page.evaluate(script); }

    Platform platform;
    Log log;
    AudioBridge audio;
    Sessions sessions;
    RecordingReceiver receiver;
    EnginePieces pieces{receiver};
    GuestPictures pictures{platform.pictures, [this](const std::string& line) { log.write(line); }};
    std::unique_ptr<Call> call;  // after `pieces` and `pictures`, which it feeds
    UpdateCheck updateCheck;
    ProgramOutputs program;  // after `audio`: its players read the rings
    ProgramScreens screens;
    bool pageReady = false;
    bool recording = false;
    uint64_t upTotal = 0;
    uint64_t upAcked = 0;

private:
    // upTotal and upAcked: the page's own upload plus every call guest's.
    void uploadChanged();
    void openAddress(const std::string& address);
    void sendProgramState();
    ProgramAudio::Rings programRings() const;
    void updateBadge() { receiver.updateBadge(recording, upTotal, upAcked); }
    bool uploadPending() const { return recording || upTotal > upAcked; }
    // After `recording`, `upTotal` or `upAcked` changed: logging out is held
    // back, with the guards' message, exactly while the guards would ask.
    void followGuards();

    AudioBridge::Names ringNames;
    std::string address;
    int64_t loadStamp = 0;  // the last load's "v", strictly growing
    MainLoop::Id retry = 0;
    MainLoop::Id firstPump = 0;
    MainLoop::Id outTimer = 0;
    MainLoop::Id progTimer = 0;
    MainLoop::Id ringTimer = 0;
    std::string logoutHeld;  // the reason given to the shell, empty when none
    MainLoop::Id guestsTimer = 0;
    uint64_t pageTotal = 0, pageAcked = 0;
    std::array<std::pair<uint64_t, uint64_t>, 5> guestUpload{};  // total, acked by slot
    std::array<bool, 5> pcmRefused{};                           // logged once per slot and call
    Json sentGuests;                                            // last tqGuests, null: none yet
};

}  // namespace tq::app
