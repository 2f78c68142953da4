// TQ Call's log: one line per entry, "yyyy-MM-dd HH:mm:ss message", local
// time, appended across runs and written straight through (no buffering).
// Line breaks inside a message become blanks, so text from outside (the page,
// guest names, error texts) can never forge or split entries, and a message
// longer than kMaxEntryBytes is cut between characters and ends in " […]".
//
// Repeats are folded, so a long outage (a piece failing again and again)
// costs a few lines: a message already written within the last kFoldWindow
// is counted instead, and at the end of that window the count is written as
// the message followed by " (×N)" (N more times), then counting starts again.
// Several messages fold at once, each in its own window; the counts still
// open are written when the log closes, so none is lost at quit.
//
// Main thread only (the window's end is a main-loop timer). When the file
// cannot be opened every message is dropped.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tq::app {

// The running version, the project's own (set by the build).
constexpr const char* kVersion = TQ_VERSION;
// Longest message of one entry, in bytes (the time stamp comes on top).
constexpr std::size_t kMaxEntryBytes = 4096;

class Log {
public:
    static constexpr std::chrono::milliseconds kFoldWindow{10000};

    explicit Log(std::chrono::milliseconds foldWindow = kFoldWindow) : foldWindow(foldWindow) {}
    // Writes the counts still open.
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Creates the file (and its folder) when missing, opens it for appending
    // and writes "== TQ Call 0.10 ==". False leaves logging off.
    bool open(const std::string& path);
    bool isOpen() const { return fd >= 0; }

    void write(std::string_view message);
    void writef(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    struct Repeat {
        std::string message;
        uint64_t count = 0;  // not written yet
        std::chrono::steady_clock::time_point ends;
    };
    void writeLine(std::string_view message, std::string_view suffix);
    // Writes the counts of the windows that ended (all of them when `all`)
    // and forgets messages that were not repeated.
    void closeWindows(bool all);
    void scheduleClose();

    int fd = -1;
    std::chrono::milliseconds foldWindow;
    std::vector<Repeat> recent;  // messages written within their window
    unsigned timer = 0;          // MainLoop id of the next window's end
};

}  // namespace tq::app
