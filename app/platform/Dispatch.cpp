#include "Dispatch.h"

#include <glib.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace platform {
namespace {

// The concurrent queue's width: enough that blocking card or archive work does not starve others.
constexpr int kBackgroundThreads = 64;

gboolean runMainTask(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void deleteTask(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void runPoolTask(gpointer data, gpointer) {
    std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
    (*task)();
}

GThreadPool* backgroundPool() {
    static GThreadPool* pool = g_thread_pool_new(runPoolTask, nullptr, kBackgroundThreads, FALSE, nullptr);
    return pool;
}

}  // namespace

void mainQueueAsync(std::function<void()> task) {
    GSource* source = g_idle_source_new();
    // Default priority: queued work is not starved by input or drawing.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runMainTask, new std::function<void()>(std::move(task)), deleteTask);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

void mainQueueSync(const std::function<void()>& task) {
    if (isMainThread()) {
        task();
        return;
    }
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    mainQueueAsync([&] {
        task();
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
}

void globalQueueAsync(std::function<void()> task) {
    g_thread_pool_push(backgroundPool(), new std::function<void()>(std::move(task)), nullptr);
}

// The application loop runs on the process's initial thread.
bool isMainThread() { return gettid() == getpid(); }

}  // namespace platform
