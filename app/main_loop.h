// The main loop of TQ Call: GLib's default main context. Every part of the
// core runs in its callbacks on the main thread.
//
// `post` is the one call that other threads may make (a worker handing its
// result back); everything else is main thread only.
#pragma once

#include <functional>

namespace tq::app {

class MainLoop {
public:
    using Task = std::function<void()>;
    using Id = unsigned;  // 0 is never a valid id

    // Runs `task` on the main thread at the next turn of the loop. Any thread.
    static void post(Task task);
    // Runs `task` once after `ms` milliseconds.
    static Id later(unsigned ms, Task task);
    // Runs `task` every `ms` milliseconds, the first time after `ms`, until cancelled.
    static Id every(unsigned ms, Task task);
    // Stops a pending `later` or a running `every`. Ignores 0 and ids that already ended.
    static void cancel(Id id);

    // Runs the loop until `stop` is called (or `ms` milliseconds pass when ms > 0).
    static void run(unsigned ms = 0);
    static void stop();
    // Runs what is ready now without waiting; returns whether anything ran.
    static bool iterate();
};

}  // namespace tq::app
