#include "app/main_loop.h"

#include <glib.h>

// GLib hands a posted task to the main thread under its own futex-based lock,
// which ThreadSanitizer cannot see: without these marks every task a worker
// posts reads as a race with the worker's writes before posting.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TQ_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(TQ_THREAD_SANITIZER)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace tq::app {

namespace {

GMainLoop* running = nullptr;

#if defined(__SANITIZE_THREAD__) || defined(TQ_THREAD_SANITIZER)
void handOver(void* task) { __tsan_release(task); }
void takeOver(void* task) { __tsan_acquire(task); }
#else
void handOver(void*) {}
void takeOver(void*) {}
#endif

gboolean runOnce(gpointer data) {
    takeOver(data);
    (*static_cast<MainLoop::Task*>(data))();
    return G_SOURCE_REMOVE;
}

gboolean runAgain(gpointer data) {
    (*static_cast<MainLoop::Task*>(data))();
    return G_SOURCE_CONTINUE;
}

void destroyTask(gpointer data) { delete static_cast<MainLoop::Task*>(data); }

gboolean quitLoop(gpointer) {
    MainLoop::stop();
    return G_SOURCE_REMOVE;
}

}  // namespace

void MainLoop::post(Task task) {
    // A source rather than g_main_context_invoke, which would run the task at
    // once when called on the main thread.
    Task* posted = new Task(std::move(task));
    handOver(posted);
    g_idle_add_full(G_PRIORITY_DEFAULT, runOnce, posted, destroyTask);
}

MainLoop::Id MainLoop::later(unsigned ms, Task task) {
    return g_timeout_add_full(G_PRIORITY_DEFAULT, ms, runOnce, new Task(std::move(task)), destroyTask);
}

MainLoop::Id MainLoop::every(unsigned ms, Task task) {
    return g_timeout_add_full(G_PRIORITY_DEFAULT, ms, runAgain, new Task(std::move(task)), destroyTask);
}

void MainLoop::cancel(Id id) {
    if (id == 0) return;
    GSource* source = g_main_context_find_source_by_id(nullptr, id);
    if (source != nullptr) g_source_destroy(source);
}

void MainLoop::run(unsigned ms) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GMainLoop* outer = running;
    running = loop;
    const guint timer = ms > 0 ? g_timeout_add(ms, quitLoop, nullptr) : 0;
    g_main_loop_run(loop);
    if (timer != 0) {
        GSource* source = g_main_context_find_source_by_id(nullptr, timer);
        if (source != nullptr) g_source_destroy(source);
    }
    running = outer;
    g_main_loop_unref(loop);
}

void MainLoop::stop() {
    if (running != nullptr) g_main_loop_quit(running);
}

bool MainLoop::iterate() { return g_main_context_iteration(nullptr, FALSE) != FALSE; }

}  // namespace tq::app
