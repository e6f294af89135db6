// Holds the scripted module's C_Sign until the test lets it go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

struct SignLatch {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;

    void hold()
    {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        // Waiting gives up the mutex, so waitEntered() and release() can proceed. released is
        // never reset, so later calls pass straight through.
        changed.wait(lock, [this] { return released; });
    }
    bool waitEntered()
    {
        std::unique_lock lock(mutex);
        // Gives false after 20 seconds, so a test fails instead of hanging if C_Sign is never
        // reached.
        return changed.wait_for(lock, std::chrono::seconds(20), [this] { return entered; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};
