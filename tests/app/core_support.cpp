/*
 * Runs the TQ Call binary headless as a child process and reads back what it left behind.
 * Settings, data and log all lie under one home folder given by the test, so a second run with the
 * same home finds the state of the first. runHeadless writes the page's messages to a file that
 * becomes the child's standard input, waits for the child to end and collects its output and
 * events as lines. The other functions pick events, acknowledgements and log messages out of those
 * results.
 */
#include "core_support.h"

#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace tq::test {

namespace {

// A file that cannot be opened gives no lines, the same as an empty one.
std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

// These three paths have to agree with the XDG folders that runHeadless sets for the child: state,
// config and data under home.
std::string logFileIn(const std::string& home) { return home + "/state/TQ Call/TQ Call.log"; }
std::string settingsFileIn(const std::string& home) { return home + "/config/TQ Call/settings.ini"; }
std::string storeFileIn(const std::string& home) { return home + "/data/TQ Call/sessions.json"; }

std::vector<std::string> logMessages(const std::string& home) {
    std::vector<std::string> out;
    // The stamp "YYYY-MM-DD HH:MM:SS " takes 10 + 1 + 8 + 1 = 20 characters. A line no longer than
    // that is kept whole, as substr would throw on one shorter than 20.
    for (const auto& line : linesOf(logFileIn(home))) out.push_back(line.size() > 20 ? line.substr(20) : line);
    return out;
}

std::vector<app::Json> eventsOf(const HeadlessRun& run, const char* kind) {
    std::vector<app::Json> out;
    for (const auto& line : run.events) {
        // The last argument turns exceptions off: a line that is not JSON gives a value that is no
        // object, and it is skipped.
        app::Json e = app::Json::parse(line, nullptr, false);
        if (e.is_object() && e["event"] == kind) out.push_back(e);
    }
    return out;
}

std::vector<app::Json> ackedPieces(const HeadlessRun& run) {
    const std::string head = "window.tqAck&&tqAck(";
    std::vector<app::Json> out;
    for (const auto& s : run.scripts)
        if (s.rfind(head, 0) == 0)
            for (const auto& a : app::Json::parse(s.substr(head.size(), s.size() - head.size() - 1))) out.push_back(a);
    return out;
}

HeadlessRun runHeadless(const std::string& home, const std::vector<std::string>& lines, const HeadlessSetup& setup) {
    const std::string input = home + "/in.jsonl";
    const std::string output = home + "/out.txt";
    const std::string events = home + "/events.jsonl";
    {
        // The inner block closes the stream, which puts the lines on disk before the child opens
        // the file.
        std::ofstream in(input, std::ios::trunc);
        for (const auto& l : lines) in << l << '\n';
    }
    // Emptied first, so that events of an earlier run in the same home are not counted again.
    std::ofstream(events, std::ios::trunc).close();

    // This is the child's whole environment; only TZ is carried over from the test process, with
    // UTC when it is unset.
    std::vector<std::string> env = {"HOME=" + home,
                                    "XDG_CONFIG_HOME=" + home + "/config",
                                    "XDG_DATA_HOME=" + home + "/data",
                                    "XDG_STATE_HOME=" + home + "/state",
                                    "LANGUAGE=" + setup.language,
                                    "LANG=C.UTF-8",
                                    "TZ=" + std::string(getenv("TZ") != nullptr ? getenv("TZ") : "UTC"),
                                    "PATH=/usr/bin:/bin"};
    std::vector<std::string> args;
    if (!setup.trace.empty())
        // -y names each descriptor's file: which folder an fsync was for.
        args = {"/usr/bin/strace", "-f", "-y", "-qq", "-e", "trace=fsync,fdatasync,write", "-o", setup.trace};
    for (const char* a : {TQ_CALL_BINARY, "--headless", "--events"}) args.push_back(a);
    args.push_back(events);
    if (!setup.studioURL.empty()) {
        args.push_back("--studio-url");
        args.push_back(setup.studioURL);
    }
    if (setup.answer) {
        args.push_back("--answer");
        args.push_back(std::to_string(*setup.answer));
    }
    // The pointers lead into the strings of args and env. They are taken once both lists are
    // complete, because adding a string could move the others, and both lists must stay unchanged
    // until the spawn.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child starts with every signal's default action, whatever this
    // process ignores (an ignored SIGXFSZ would hide that TQ Call needs to).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    HeadlessRun run;
    pid_t pid = -1;
    // The child inherits the descriptor and file size limits; this process keeps its own.
    rlimit savedFiles{}, savedSize{};
    getrlimit(RLIMIT_NOFILE, &savedFiles);
    getrlimit(RLIMIT_FSIZE, &savedSize);
    // Only the soft limit is lowered. The hard one stays, which lets this process raise its own
    // limit again afterwards.
    if (setup.maxOpenFiles > 0) {
        rlimit lower = savedFiles;
        lower.rlim_cur = static_cast<rlim_t>(setup.maxOpenFiles);
        setrlimit(RLIMIT_NOFILE, &lower);
    }
    if (setup.maxFileBytes > 0) {
        rlimit lower = savedSize;
        lower.rlim_cur = static_cast<rlim_t>(setup.maxFileBytes);
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    // Restored right after the spawn, whether or not it worked, before this process opens the
    // result files itself.
    setrlimit(RLIMIT_NOFILE, &savedFiles);
    setrlimit(RLIMIT_FSIZE, &savedSize);
    posix_spawnattr_destroy(&attributes);
    if (spawned == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by a signal has no exit code and is reported as -1. The wait has no time
        // limit, so the child must end by itself.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.scripts = linesOf(output);
    run.events = linesOf(events);
    return run;
}

}  // namespace tq::test
