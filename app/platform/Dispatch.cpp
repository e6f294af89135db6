#include "Dispatch.h"

#include <glib.h>
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "SystemLog.h"

namespace platform {
namespace {

using Task = std::function<void()>;

// An exception that leaves a task would end the process from a thread runner or a GLib callback:
// it is logged, and the queue goes on.
void runGuarded(const Task& task, const char* queue)
{
    try {
        task();
    } catch (const std::exception& exception) {
        log(std::string("ERROR: a task of the ") + queue + " raised " + exception.what());
    } catch (...) {
        log(std::string("ERROR: a task of the ") + queue + " raised an unknown exception");
    }
}

// The main queue: tasks wait in a list of our own; one idle source per task runs the oldest.
struct MainQueue {
    std::mutex mutex;
    std::deque<Task> tasks;
};

MainQueue& mainQueue()
{
    static auto* queue = new MainQueue();  // never destroyed: sources may still be pending at exit
    return *queue;
}

gboolean runMainTask(gpointer)
{
    Task task;
    {
        std::lock_guard lock(mainQueue().mutex);
        if (mainQueue().tasks.empty())
            return G_SOURCE_REMOVE;
        task = std::move(mainQueue().tasks.front());
        mainQueue().tasks.pop_front();
    }
    runGuarded(task, "main queue");
    return G_SOURCE_REMOVE;
}

// The work taken by the pool and the serial queues (queued or running), and whether they still
// take work.
struct Work {
    std::mutex mutex;
    std::condition_variable idle;
    int taken = 0;
    bool stopped = false;

    // False once work is no longer taken: the task is dropped.
    bool take()
    {
        std::lock_guard lock(mutex);
        if (stopped)
            return false;
        ++taken;
        return true;
    }
    void done()
    {
        std::lock_guard lock(mutex);
        if (--taken == 0)
            idle.notify_all();
    }
};

Work& work()
{
    static auto* state = new Work();  // never destroyed: threads may outlive static destruction
    return *state;
}

void runTaken(Task& task, const char* queue)
{
    runGuarded(task, queue);
    task = nullptr;  // captures go while the task still counts
    work().done();
}

// The concurrent queue's width: enough that blocking archive or network work does not starve others.
constexpr int kBackgroundThreads = 64;

// Threads are made when the tasks waiting outnumber the idle threads, up to the width, and then
// stay. Each idle thread takes one task: counting only whether any is idle would leave two tasks
// given at once to one idle thread, one after the other.
class Pool {
public:
    void push(Task task)
    {
        if (!work().take())
            return;
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        if (tasks_.size() > static_cast<size_t>(idle_) && threads_ < kBackgroundThreads) {
            ++threads_;
            std::thread([this] { serve(); }).detach();
        } else {
            available_.notify_one();
        }
    }

private:
    void serve()
    {
        pthread_setname_np(pthread_self(), "background");
        for (;;) {
            Task task;
            {
                std::unique_lock lock(mutex_);
                ++idle_;
                available_.wait(lock, [this] { return !tasks_.empty(); });
                --idle_;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            runTaken(task, "background queue");
        }
    }

    std::mutex mutex_;
    std::condition_variable available_;
    std::deque<Task> tasks_;
    int threads_ = 0;
    int idle_ = 0;
};

Pool& pool()
{
    static auto* pool = new Pool();  // never destroyed: its threads wait on it for the life of the process
    return *pool;
}

}  // namespace

void mainQueueAsync(Task task)
{
    {
        std::lock_guard lock(mainQueue().mutex);
        mainQueue().tasks.push_back(std::move(task));
    }
    GSource* source = g_idle_source_new();
    // Default priority: queued work is not starved by input or drawing.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runMainTask, nullptr, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

void mainQueueSync(const Task& task)
{
    if (isMainThread()) {
        task();
        return;
    }
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    mainQueueAsync([&] {
        // Also when the task throws: the caller waits for this.
        struct Finish {
            std::mutex& mutex;
            std::condition_variable& done;
            bool& finished;
            ~Finish()
            {
                std::lock_guard lock(mutex);
                finished = true;
                done.notify_one();
            }
        } finish{mutex, done, finished};
        task();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
}

void globalQueueAsync(Task task)
{
    pool().push(std::move(task));
}

// The application loop runs on the process's initial thread.
bool isMainThread()
{
    return gettid() == getpid();
}

struct SerialQueue::State {
    std::string label;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Task> tasks;
    bool released = false;

    void serve()
    {
        // Thread names are at most 15 characters.
        pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
        for (;;) {
            Task task;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [this] { return released || !tasks.empty(); });
                if (tasks.empty())
                    return;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            runTaken(task, label.c_str());
        }
    }
};

SerialQueue::SerialQueue(std::string label) : state_(std::make_shared<State>())
{
    state_->label = std::move(label);
    std::thread([state = state_] { state->serve(); }).detach();
}

SerialQueue::~SerialQueue()
{
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
}

void SerialQueue::async(Task task)
{
    if (!work().take())
        return;
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
    state_->changed.notify_all();
}

const std::string& SerialQueue::label() const
{
    return state_->label;
}

void stopTakingWork()
{
    std::lock_guard lock(work().mutex);
    work().stopped = true;
}

bool waitForRunningWork(std::chrono::milliseconds limit)
{
    std::unique_lock lock(work().mutex);
    return work().idle.wait_for(lock, limit, [] { return work().taken == 0; });
}

}  // namespace platform
