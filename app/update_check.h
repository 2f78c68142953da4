// The update check's decisions: when to check, what an answer means, which
// alert to show, the "skipVersion" setting, and what follows a download. The
// network side (fetching, verifying, opening the package) is the platform's
// Updates; without one, a requested check answers "Couldn't check for updates".
//
// Main thread only; replies arrive through MainLoop and are dropped once the
// UpdateCheck is gone.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/log.h"
#include "app/main_loop.h"
#include "app/platform.h"
#include "app/settings.h"

namespace tq::app {

// A usable update answer: "version" (digits and dots, at most 32 characters,
// since it becomes part of a file name) and "url" when it is a string.
struct UpdateAnswer {
    std::string version;
    std::optional<std::string> url;
};

// Digits and dots, at most 32 characters: safe inside a file name.
bool isUsableVersion(const std::string& version);

// True when `address` parses as an https address with a host; the scheme as
// written (the parser would lower-case it).
bool isHttpsAddress(const std::string& address);

// None when the body is not a JSON object or its "version" is missing or unusable.
std::optional<UpdateAnswer> parseUpdateAnswer(const std::string& body);

class UpdateCheck {
public:
    // Runs `task` after `ms` milliseconds, again every `ms` when `repeat`.
    using Schedule = std::function<MainLoop::Id(unsigned ms, bool repeat, MainLoop::Task task)>;
    static constexpr unsigned kFirstCheckMs = 8000;
    static constexpr unsigned kEveryMs = 21600 * 1000;

    struct Context {
        Ui& ui;
        Settings& settings;
        Log& log;
        Updates* updates;                   // null: no update service
        std::function<bool()> sessionOpen;  // silent checks stay quiet inside a session
        std::function<void()> quit;         // the normal quit path, guards included
    };

    explicit UpdateCheck(Context context, Schedule schedule = mainLoopSchedule());
    ~UpdateCheck();
    UpdateCheck(const UpdateCheck&) = delete;
    UpdateCheck& operator=(const UpdateCheck&) = delete;

    // One silent check kFirstCheckMs from now, then one every kEveryMs.
    void start();
    void stop();

    // One check; `requested` when the user asked for it (the menu command).
    void check(bool requested);
    // Downloads and opens the package at https `address`; anything else does nothing.
    void download(const std::string& address, const std::string& version);

    static Schedule mainLoopSchedule();

private:
    void answered(bool requested, const std::optional<std::string>& body);
    void offer(const UpdateAnswer& answer);
    void downloaded(const std::string& path);

    Context context;
    Schedule schedule;
    MainLoop::Id first = 0;
    MainLoop::Id every = 0;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

}  // namespace tq::app
