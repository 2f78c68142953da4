// TQ Call's log: one line per entry, "yyyy-MM-dd HH:mm:ss message", local
// time, appended across runs and written straight through (no buffering).
// Line breaks inside a message become blanks, so text from outside (the page,
// guest names, error texts) can never forge or split entries, and a message
// longer than kMaxEntryBytes is cut between characters and ends in " […]".
//
// Main thread only. When the file cannot be opened every message is dropped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tq::app {

constexpr const char* kVersion = "0.10";
// Longest message of one entry, in bytes (the time stamp comes on top).
constexpr std::size_t kMaxEntryBytes = 4096;

class Log {
public:
    Log() = default;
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
    int fd = -1;
};

}  // namespace tq::app
