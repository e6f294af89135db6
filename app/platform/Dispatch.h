// Queues: the main queue (the GLib main context of the main thread) and the global concurrent
// queue of default priority (a thread pool).
#pragma once

#include <functional>

namespace platform {

// Queues the task to the main thread and returns at once, also when called on the main thread.
// Tasks run in the order they were queued.
void mainQueueAsync(std::function<void()> task);

// Runs the task on the main thread and waits for it; runs it inline when already there.
void mainQueueSync(const std::function<void()>& task);

// Queues the task to the concurrent background pool and returns at once.
void globalQueueAsync(std::function<void()> task);

// True on the main thread (the one that runs the application loop).
bool isMainThread();

}  // namespace platform
