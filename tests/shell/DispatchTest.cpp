// The background pool and serial queues: order, a queue let go while it works, and tasks that throw.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Dispatch.h"
#include "RecordingLog.h"
#include "WaitUntil.h"

namespace {

using apptest::waitUntil;
using namespace std::chrono_literals;

// A gate a task waits at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool reached = false;

    void pass()
    {
        std::unique_lock lock(mutex);
        reached = true;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    bool waitReached()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [this] { return reached; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// Counts finished tasks and lets the test wait for a number of them.
struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> order;

    void add(int value)
    {
        std::lock_guard lock(mutex);
        order.push_back(value);
        changed.notify_all();
    }
    bool waitFor(size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return order.size() >= count; });
    }
};

TEST(SerialQueue, RunsTasksOneAfterTheOtherInOrderOffTheMainThread)
{
    platform::SerialQueue queue("test_serial_queue");
    EXPECT_EQ(queue.label(), "test_serial_queue");
    Done done;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> onMain{false};
    for (int i = 0; i < 50; ++i)
        queue.async([&, i] {
            if (++inside > 1)
                overlapped = true;
            if (platform::isMainThread())
                onMain = true;
            std::this_thread::yield();
            --inside;
            done.add(i);
        });
    ASSERT_TRUE(done.waitFor(50));
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i)
        expected[i] = i;
    EXPECT_EQ(done.order, expected);
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(onMain);
}

TEST(SerialQueue, ALetGoQueueStillRunsWhatItWasGiven)
{
    Gate gate;
    Done done;
    {
        auto queue = std::make_unique<platform::SerialQueue>("stop_localhost_background_queue");
        queue->async([&] {
            gate.pass();
            done.add(1);
        });
        queue->async([&] { done.add(2); });
        ASSERT_TRUE(gate.waitReached());
    }  // the queue object goes while its first task runs
    gate.release();
    ASSERT_TRUE(done.waitFor(2));
    EXPECT_EQ(done.order, (std::vector<int>{1, 2}));
}

TEST(Queues, ATaskThatThrowsIsLoggedAndTheQueueGoesOn)
{
    RecordingLog log;
    platform::SerialQueue queue("throwing_queue");
    Done done;
    queue.async([] { throw std::bad_alloc(); });
    queue.async([&] { done.add(1); });
    platform::globalQueueAsync([] { throw std::length_error("too long"); });
    platform::globalQueueAsync([&] { done.add(2); });
    bool mainRan = false;
    platform::mainQueueAsync([] { throw std::runtime_error("main"); });
    platform::mainQueueAsync([&] { mainRan = true; });
    ASSERT_TRUE(done.waitFor(2));
    ASSERT_TRUE(waitUntil([&] { return mainRan; }));
    const auto has = [&](const std::string& text) {
        // The pool's throwing task may still be logging on its own thread.
        for (int tries = 0; tries < 20000; ++tries) {
            for (const auto& line : log.lines())
                if (line.find(text) != std::string::npos)
                    return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    };
    EXPECT_TRUE(has("ERROR: a task of the throwing_queue raised std::bad_alloc"));
    EXPECT_TRUE(has("ERROR: a task of the background queue raised too long"));
    EXPECT_TRUE(has("ERROR: a task of the main queue raised main"));
}

TEST(BackgroundPool, ATaskHeldUpDoesNotHoldBackOthers)
{
    Gate gate;
    Done done;
    platform::globalQueueAsync([&] {
        gate.pass();
        done.add(-1);
    });
    ASSERT_TRUE(gate.waitReached());
    for (int i = 0; i < 8; ++i)
        platform::globalQueueAsync([&, i] { done.add(i); });
    EXPECT_TRUE(done.waitFor(8));
    gate.release();
    EXPECT_TRUE(done.waitFor(9));  // the held task is done with the gate before it goes
}

// Tasks given at once that can only finish together, to a pool whose threads sit idle after the
// round before: each round needs one thread more than the pool has.
TEST(BackgroundPool, TasksGivenAtOnceRunTogetherWhateverThreadsAreIdle)
{
    for (int count = 2; count <= 16; ++count) {
        struct Meeting {
            std::mutex mutex;
            std::condition_variable changed;
            int arrived = 0;
            int met = 0;
        };
        auto meeting = std::make_shared<Meeting>();
        Done done;
        for (int i = 0; i < count; ++i)
            platform::globalQueueAsync([meeting, count, &done] {
                std::unique_lock lock(meeting->mutex);
                ++meeting->arrived;
                meeting->changed.notify_all();
                if (meeting->changed.wait_for(lock, 5s, [&] { return meeting->arrived == count; }))
                    ++meeting->met;
                lock.unlock();
                done.add(0);
            });
        ASSERT_TRUE(done.waitFor(count));
        std::lock_guard lock(meeting->mutex);
        ASSERT_EQ(meeting->met, count) << count << " tasks did not all run at once";
    }
}

}  // namespace
