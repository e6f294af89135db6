// Queues: the main queue (the GLib main context of the main thread), the global concurrent queue
// of default priority (a pool of threads of our own) and serial queues. Hand-offs between threads
// go through std::mutex and std::condition_variable, so that a thread checker sees them.
//
// Tasks of the background pool and of serial queues count as running work for the quit rule
// (Quit.h) from the moment they are handed over: once the application has stopped taking work,
// tasks handed to them are dropped unrun, and the process waits a bounded time for the tasks
// taken before.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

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

// Runs its tasks one after the other, in the order given, on a thread of its own. The queue object
// may go before its work is done: the thread runs what was handed to it, then ends by itself.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // From any thread; returns at once.
    void async(std::function<void()> task);
    const std::string& label() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The quit rule's hold on the queues (see Quit.h). After stopTakingWork, the pool and the serial
// queues drop what they are handed; waitForRunningWork waits at most the limit for the tasks taken
// before (queued or running) and tells whether none is left.
void stopTakingWork();
bool waitForRunningWork(std::chrono::milliseconds limit);

}  // namespace platform
