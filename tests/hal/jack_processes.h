// Real processes for the JACK tests: a private jackd (dummy driver, a name
// unique to this run, log capped) and, where TQ_BRIDGE_PATH is set, tq-bridge.
// Every wait is bounded and every process is ended by its pid and reaped.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace tqtest {

// Starts `args` with its output in `log`, capped at 1 MB by a `head` in between
// (the program ignores SIGPIPE, so a full log never stops it). Returns its pid;
// the logger, detached, ends by itself when the program's output closes.
inline pid_t spawn(const std::vector<std::string>& args, const std::string& log) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t middle = fork();
    if (middle == 0) {
        if (fork() != 0) _exit(0);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fds[0], 0);
        if (out >= 0) dup2(out, 1);
        close(fds[0]);
        close(fds[1]);
        execlp("head", "head", "-c", "1048576", static_cast<char*>(nullptr));
        _exit(127);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_IGN);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[0]);
    close(fds[1]);
    waitpid(middle, nullptr, 0);
    return pid;
}

// Sends `sig`, waits up to 10 s for the exit, then kills. Returns the wait status.
inline int end(pid_t pid, int sig = SIGTERM) {
    if (pid <= 0) return -1;
    kill(pid, sig);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return status;
}

// True once `pid` has exited by itself (within `seconds`); the status is kept.
inline bool exited(pid_t pid, int& status, double seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Polls `done` every 50 ms for at most `seconds`.
template <typename F>
bool eventually(F&& done, double seconds = 10) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

class JackServer {
public:
    JackServer() {
        setenv("JACK_DEFAULT_SERVER", name().c_str(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    }
    ~JackServer() { stop(); }

    // The same name for the whole run, so clients of a stopped server find the next one.
    static const std::string& name() {
        static const std::string n = "tqlink" + std::to_string(getpid());
        return n;
    }

    // Where the run's jackd and tq-bridge write ("jackd", "bridge"); removed when
    // the test program ends unless TQ_KEEP_TEST_FILES is set.
    static std::string logPath(const std::string& what) {
        static const bool cleared = [] {
            if (std::getenv("TQ_KEEP_TEST_FILES") == nullptr)
                std::atexit([] {
                    for (const char* w : {"jackd", "bridge"}) std::remove(("/tmp/" + name() + "." + w + ".log").c_str());
                });
            return true;
        }();
        (void)cleared;
        return "/tmp/" + name() + "." + what + ".log";
    }

    bool start(int rate = 48000, int period = 256) {
        pid = spawn({"jackd", "-r", "-n", name(), "-d", "dummy", "-r", std::to_string(rate), "-p", std::to_string(period)},
                    logPath("jackd"));
        const std::string wait = "timeout 15 jack_wait -w -t 10 > /dev/null 2>&1";
        return std::system(wait.c_str()) == 0;
    }
    void stop(int sig = SIGTERM) {
        end(pid, sig);
        pid = -1;
    }

    pid_t pid = -1;
};

#ifdef TQ_BRIDGE_PATH
class BridgeProcess {
public:
    explicit BridgeProcess(std::vector<std::string> args) {
        args.insert(args.begin(), TQ_BRIDGE_PATH);
        pid = spawn(args, JackServer::logPath("bridge"));
    }
    ~BridgeProcess() { stop(); }
    int stop() {
        const int status = end(pid);
        pid = -1;
        return status;
    }
    static int run(const std::vector<std::string>& args) {
        std::string command = "timeout 15 " + std::string(TQ_BRIDGE_PATH);
        for (const auto& a : args) command += " '" + a + "'";
        return std::system((command + " > /dev/null 2>&1").c_str());
    }

    pid_t pid = -1;
};
#endif

}  // namespace tqtest
