// End-to-end test helpers: the built tools run as child processes (tq-host,
// tq-ring), and what they write is read back and measured.
#pragma once

#include <string>
#include <vector>

#include "tools/common/tone.h"

namespace tq::test {

// Starts a program with arguments; its output goes to `log` (appended). -1 on
// failure. With `input`, its standard input is a pipe whose writing end is
// returned there (close it to give the program end of file).
int spawn(const std::vector<std::string>& argv, const std::string& log, int* input = nullptr);
// Asks a child to stop (SIGTERM) and waits for it as finish does.
int stop(int pid, double limitSeconds = 10);
// What a program prints on its standard output (run to its end).
std::string output(const std::string& command);
// Waits for a child; its exit status, or -1 when it had to be killed after `limitSeconds`.
int finish(int pid, double limitSeconds);
// spawn + finish.
int run(const std::vector<std::string>& argv, const std::string& log, double limitSeconds = 120);
// The last `lines` lines of a file, for failure messages.
std::string tailOf(const std::string& path, int lines = 20);
// A fresh directory for this test run; also made HOME, so no installed plug-in
// interferes. Removed at exit unless TQ_KEEP_TEST_FILES is set.
std::string scratchDirectory();

// `tq-host BUNDLE --validate`: the failures it reports, one line each;
// `passed` when it reported none and said so.
struct Validation {
    bool passed = false;
    std::vector<std::string> failures;
};
Validation validate(const std::string& host, const std::string& bundle);

// Level and pitch of one channel of a WAV file over [fromSecond, end).
using tools::Tone;
using tools::measure;

}  // namespace tq::test
