// The recording receiver's group commit runs here: a thread of its own syncs
// a batch's files to stable storage while the main thread goes on writing the
// next pieces, and hands the outcome back to the main loop.
//
// One batch at a time. start(), wait(), busy() and the `done` callbacks are
// main thread only; the sync function runs on the worker's thread.
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace tq::app {

class SyncWorker {
public:
    // Syncs one file's data; 0, or the errno of the failure.
    using SyncFile = std::function<int(int fd)>;
    // One result per descriptor, in order: 0 when synced, else the errno.
    using Done = std::function<void(const std::vector<int>& errors)>;

    // fdatasync, retried when interrupted.
    static int dataSync(int fd);

    explicit SyncWorker(SyncFile sync = dataSync);
    // Waits for the batch in flight without calling its `done`, then ends the thread.
    ~SyncWorker();
    SyncWorker(const SyncWorker&) = delete;
    SyncWorker& operator=(const SyncWorker&) = delete;

    // Starts syncing `fds`, which the worker owns from now on and closes once
    // synced; `done` then runs on the main loop. Only while not busy().
    void start(std::vector<int> fds, Done done);
    bool busy() const;
    // Blocks until the batch in flight is synced and runs its `done` now.
    void wait();

private:
    struct Shared;
    // The main loop's hand-back: runs `done` once the batch is synced.
    static void collect(const std::shared_ptr<Shared>& shared);
    void run();

    std::shared_ptr<Shared> shared;
    std::thread thread;
};

}  // namespace tq::app
