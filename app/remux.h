// Rewraps a finished MP4 into a QuickTime movie beside it, and a finished WebM
// (a browser's recording, which has no duration) into Matroska with its
// duration written, copying the streams without re-encoding (FFmpeg's
// libavformat), on one worker thread owned by `Remux`.
//
// `Remux` is used on the main thread only. Exports run one after the other
// on its worker, so two exports of one file never overlap and the newest ends
// last; an export still queued for a target is replaced by a newer one. Each
// outcome is handed back through MainLoop::post before it is logged, so the
// log is only ever written from the main thread. The MP4 is only read, and no
// half-written movie is ever left under its final name.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tq::app {

class Log;

// Whether a finished file at `path` is rewrapped: an .mp4 or a .webm.
bool rewrapped(const std::string& path);

// The rewrap's path: a WebM's extension replaced by "mkv", any other's by
// "mov" ("Ana - Toma 1.mp4" -> "Ana - Toma 1.mov").
std::string moviePathFor(const std::string& source);

struct RemuxOutcome {
    bool ok = false;
    bool stopped = false;  // ended by the stop flag
    std::string error;     // what went wrong, when !ok
};

// Copies every stream the target's format (Matroska for a target ending in
// ".mkv", else a QuickTime movie) can hold from `source` into `target`,
// blocking. A source read only in part (a read error before its end, a corrupt
// or missing packet) fails, and then no file is left at `target`. The movie is
// written under a temporary name and renamed into place when complete.
// `stop`, when given, is checked between packets and by FFmpeg's interrupt
// callback while it reads or writes: once set the export fails as stopped.
// Any thread; independent calls may run at the same time.
RemuxOutcome remuxFile(const std::string& source, const std::string& target,
                       const std::atomic<bool>* stop = nullptr);

class Remux {
public:
    // What runs one export on the worker; remuxFile unless a test says otherwise.
    using Exporter =
        std::function<RemuxOutcome(const std::string& source, const std::string& target, const std::atomic<bool>& stop)>;

    explicit Remux(Log& log, Exporter exporter = nullptr);
    // Stops the running export and drops queued ones, unlogged; joins the worker.
    ~Remux();
    Remux(const Remux&) = delete;
    Remux& operator=(const Remux&) = delete;

    // Main thread; returns at once. Queues the export of `mp4` into `target`
    // (whose name the caller owns) and later logs
    // "vídeo listo para DaVinci: <target name>" or
    // "no se pudo reempaquetar (<error>): se queda el .mp4".
    void start(const std::string& mp4, const std::string& target);

    // Main thread: blocks until every queued export has ended and logs their outcomes.
    void waitAll();
    // Main thread, at quit: waits at most `grace` for the exports, then stops
    // the running one (its temporary file is removed) and drops the queued
    // ones, logging each as "reempaquetado detenido al salir (<name>): se queda
    // el .mp4". Waits a little more for the worker to unwind, then leaves it.
    void finish(std::chrono::milliseconds grace);
    // Main thread: exports started and not yet logged.
    int pending() const;

private:
    struct State;  // shared with the worker
    std::shared_ptr<State> state;
};

}  // namespace tq::app
