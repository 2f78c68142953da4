/*
 * Runs the built programs as children of the test and collects their exit status and text.
 * Starting and waiting are separate steps, so a test can have one program running while it uses
 * another, and every pid from spawn has to reach finish or stop to be reaped. Scratch directories
 * are remembered in one list, which an exit handler empties from the disk. Setting HOME there
 * changes this process's environment, which later children inherit.
 */
#include "tests/receive/processes.h"

#include <csignal>
#include <deque>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tq::test {

int spawn(const std::vector<std::string>& argv, const std::string& log, int* input) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // The argument array must end in a null pointer; its other entries point into argv's strings,
    // which outlive the call.
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Runs after the log is opened on 1, so standard error shares that open file and its append
    // position.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int pipeEnds[2] = {-1, -1};
    // Close-on-exec keeps the child from inheriting the writing end, which would stop it from ever
    // seeing end of file. The copy made on descriptor 0 does not carry the flag and stays open.
    if (input != nullptr && pipe2(pipeEnds, O_CLOEXEC) == 0) posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (input != nullptr) {
        // The parent drops its copy of the reading end; the writing end passes to the caller, who
        // owns it. It is -1 if no pipe could be made.
        close(pipeEnds[0]);
        *input = pipeEnds[1];
    }
    return rc == 0 ? pid : -1;
}

// Polls every 20 ms and counts the pauses, not a clock, so the real limit can run somewhat longer.
// A child that dies by a signal also gives -1.
int finish(int pid, double limitSeconds) {
    // A failed spawn's -1 must not go further: waitpid would take it as any child, and kill as
    // every process it may signal.
    if (pid <= 0) return -1;
    const timespec pause{0, 20 * 1000 * 1000};
    for (double waited = 0; waited < limitSeconds; waited += 0.02) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        nanosleep(&pause, nullptr);
    }
    kill(pid, SIGKILL);
    // Blocks until the killed child is reaped, so no zombie is left behind.
    waitpid(pid, nullptr, 0);
    return -1;
}

// A child that does not handle SIGTERM dies by that signal, so the result is -1 even though it
// stopped in time.
int stop(int pid, double limitSeconds) {
    if (pid > 0) kill(pid, SIGTERM);
    return finish(pid, limitSeconds);
}

// The command goes through the shell, so the caller quotes paths and redirects. Its exit status is
// dropped, and a pipe that cannot be opened gives an empty string.
std::string output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
        pclose(pipe);
    }
    return text;
}

int run(const std::vector<std::string>& argv, const std::string& log, double limitSeconds) {
    return finish(spawn(argv, log), limitSeconds);
}

namespace {

// Scratch directories go when the test program ends, unless TQ_KEEP_TEST_FILES is set.
std::vector<std::string> scratch;

void removeScratch() {
    if (std::getenv("TQ_KEEP_TEST_FILES") != nullptr) return;
    for (const auto& dir : scratch) std::filesystem::remove_all(dir);
}

}  // namespace

std::string scratchDirectory() {
    // Registered once, on the first directory. As the list was constructed before that, the
    // handler runs before the list is destroyed.
    if (scratch.empty()) std::atexit(removeScratch);
    const std::string dir = "/tmp/tqtest." + std::to_string(getpid()) + "." + std::to_string(scratch.size());
    mkdir(dir.c_str(), 0755);
    setenv("HOME", dir.c_str(), 1);
    scratch.push_back(dir);
    return dir;
}

Validation validate(const std::string& host, const std::string& bundle) {
    static const std::string kPrefix = "tq-host: validate: ";
    Validation result;
    const auto text = output("'" + host + "' '" + bundle + "' --validate 2>&1");
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const auto line = text.substr(start, end - start);
        if (line.rfind(kPrefix, 0) == 0) result.failures.push_back(line);
    }
    // Both conditions are needed: a host that crashes without a word reports no failures, but it
    // never says ok either.
    result.passed = result.failures.empty() && text.find("validate: ok") != std::string::npos;
    return result;
}

// Keeps a sliding window of the latest lines, so a long log is never held whole. A file that
// cannot be read gives just the heading.
std::string tailOf(const std::string& path, int lines) {
    std::ifstream in(path);
    std::deque<std::string> kept;
    for (std::string line; std::getline(in, line);) {
        kept.push_back(line);
        if (static_cast<int>(kept.size()) > lines) kept.pop_front();
    }
    std::string text = "\n--- " + path + " ---\n";
    for (const auto& line : kept) text += line + "\n";
    return text;
}

}  // namespace tq::test
