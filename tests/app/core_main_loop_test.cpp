// The main loop's hand-over from a worker: a posted task runs on the main
// thread and sees what the worker wrote before posting. Under ThreadSanitizer
// (tools/sanitize tsan) it also checks that the hand-over is visible to it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "app/main_loop.h"

namespace tq::app {
namespace {

TEST(MainLoop, APostedTaskRunsOnTheMainThreadWithTheWorkersWrites) {
    const std::thread::id mainThread = std::this_thread::get_id();
    std::thread::id ranOn;
    long sum = 0;
    MainLoop::iterate();  // the loop's context exists before any worker, as in the app
    // The main thread is busy (not waiting in the loop) while the worker posts,
    // and the relaxed flag orders nothing: the post is the one hand-over.
    std::atomic<bool> posted{false};
    std::thread worker([&] {
        auto made = std::make_shared<std::vector<int>>(1000, 7);
        MainLoop::post([&, made] {
            ranOn = std::this_thread::get_id();
            sum = std::accumulate(made->begin(), made->end(), 0L);
        });
        posted.store(true, std::memory_order_relaxed);
    });
    while (!posted.load(std::memory_order_relaxed)) std::this_thread::yield();
    while (ranOn == std::thread::id()) MainLoop::iterate();
    worker.join();
    EXPECT_EQ(ranOn, mainThread);
    EXPECT_EQ(sum, 7000);
}

}  // namespace
}  // namespace tq::app
