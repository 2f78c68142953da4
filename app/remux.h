// Rewraps a finished MP4 into a QuickTime movie beside it, copying the streams
// without re-encoding (FFmpeg's libavformat), on a worker thread.
//
// `Remux` is used on the main thread only; each export runs on its own thread
// and its outcome is handed back through MainLoop::post before it is logged,
// so the log is only ever written from the main thread. The MP4 is only read.
#pragma once

#include <memory>
#include <string>

namespace tq::app {

class Log;

// `mp4` with its extension replaced by "mov" ("Ana - Toma 1.mp4" -> "Ana - Toma 1.mov").
std::string moviePathFor(const std::string& mp4);

struct RemuxOutcome {
    bool ok = false;
    std::string error;  // what went wrong, when !ok
};

// Copies every stream a QuickTime movie can hold from `source` into `target`,
// blocking. A source read only in part (a read error before its end, a corrupt
// or missing packet) fails, and then no file is left at `target`. The movie is
// written under a temporary name and renamed into place when complete.
// Any thread; independent calls may run at the same time.
RemuxOutcome remuxFile(const std::string& source, const std::string& target);

class Remux {
public:
    explicit Remux(Log& log);
    // Waits for running exports; their outcomes are no longer logged.
    ~Remux();
    Remux(const Remux&) = delete;
    Remux& operator=(const Remux&) = delete;

    // Main thread; returns at once. Removes any movie already at the target,
    // then exports on a worker thread and later logs
    // "vídeo listo para DaVinci: <name>.mov" or
    // "no se pudo reempaquetar (<error>): se queda el .mp4".
    void start(const std::string& mp4);

    // Main thread: blocks until every export has ended and logs their outcomes.
    void waitAll();
    // Main thread: exports started and not yet logged.
    int pending() const;

private:
    struct State;  // shared with the workers
    std::shared_ptr<State> state;
};

}  // namespace tq::app
