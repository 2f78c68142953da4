/*
 * Passes one batch of descriptors to a worker thread and brings its errors back to the main
 * thread. start() fills the shared state and wakes run(), which syncs and closes the files with
 * the lock released, then marks the batch synced and posts collect() to the main loop. Whichever
 * comes first, wait() or the posted call, takes the result and runs the callback.
 */
#include "app/sync_worker.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include <unistd.h>

#include "app/main_loop.h"

namespace tq::app {

struct SyncWorker::Shared {
    explicit Shared(SyncFile s) : sync(std::move(s)) {}
    const SyncFile sync;

    // Main thread only.
    bool inFlight = false;
    // Held until collect() moves it out; the worker's thread does not touch it.
    Done done;

    // Between the threads, under `lock`.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> fds;  // the batch to sync
    bool job = false;
    std::vector<int> errors;  // its outcome
    bool synced = false;
    bool stopping = false;
};

int SyncWorker::dataSync(int fd) {
    while (fdatasync(fd) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

SyncWorker::SyncWorker(SyncFile sync) : shared(std::make_shared<Shared>(std::move(sync))) {}

SyncWorker::~SyncWorker() {
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->stopping = true;
    }
    shared->changed.notify_all();
    if (thread.joinable()) thread.join();
    for (const int fd : shared->fds) ::close(fd);  // a batch never started
}

bool SyncWorker::busy() const { return shared->inFlight; }

void SyncWorker::start(std::vector<int> fds, Done done) {
    // The thread starts with the first batch and then stays for later ones.
    if (!thread.joinable()) thread = std::thread([this] { run(); });
    shared->inFlight = true;
    shared->done = std::move(done);
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->fds = std::move(fds);
        shared->job = true;
    }
    shared->changed.notify_all();
}

void SyncWorker::wait() {
    if (!shared->inFlight) return;
    {
        std::unique_lock<std::mutex> guard(shared->lock);
        // The predicate also covers a batch that finished before this call, whose notification has
        // already gone by.
        shared->changed.wait(guard, [this] { return shared->synced; });
    }
    collect(shared);
}

void SyncWorker::collect(const std::shared_ptr<Shared>& shared) {
    if (!shared->inFlight) return;  // wait() took it already
    std::vector<int> errors;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        // A hand-back left over from a batch that wait() already took can arrive while the next
        // one is still syncing; it must leave that one alone.
        if (!shared->synced) return;
        shared->synced = false;
        errors.swap(shared->errors);
    }
    // Cleared, with the callback moved out, before the call, so the callback may itself start the
    // next batch.
    shared->inFlight = false;
    Done done = std::move(shared->done);
    shared->done = nullptr;
    done(errors);
}

void SyncWorker::run() {
    // The thread holds `shared` by value: the main loop's hand-back holds it
    // only weakly, so a worker destroyed meanwhile is simply not called.
    const std::shared_ptr<Shared> s = shared;
    for (;;) {
        std::vector<int> fds;
        {
            std::unique_lock<std::mutex> guard(s->lock);
            s->changed.wait(guard, [&] { return s->job || s->stopping; });
            // A pending job goes before stopping, so a batch handed over just before destruction
            // is still synced and closed.
            if (!s->job) return;
            fds.swap(s->fds);
            s->job = false;
        }
        std::vector<int> errors;
        errors.reserve(fds.size());
        for (const int fd : fds) {
            errors.push_back(s->sync(fd));
            ::close(fd);
        }
        {
            std::lock_guard<std::mutex> guard(s->lock);
            s->errors = std::move(errors);
            s->synced = true;
        }
        s->changed.notify_all();
        MainLoop::post([weak = std::weak_ptr<Shared>(s)] {
            if (const auto alive = weak.lock()) collect(alive);
        });
    }
}

}  // namespace tq::app
