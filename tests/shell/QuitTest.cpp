// The quit rule: handlers, no new work, a bounded wait for running work, and the early end that
// removes tracked temporary files. Its own program: once work is no longer taken, it never is again.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "Dispatch.h"
#include "Quit.h"
#include "RecordingLog.h"

namespace {

using namespace std::chrono_literals;

struct Latch {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool released = false;

    void hold()
    {
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    }
    void waitStarted()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return started; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

// The death test's child runs this program again: it finds the parent's names in the environment.
std::filesystem::path scratchFile(const char* name)
{
    constexpr const char* kRun = "TESSALY_QUIT_TEST_RUN";
    if (!std::getenv(kRun))
        ::setenv(kRun, std::to_string(::getpid()).c_str(), 1);
    return std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::getenv(kRun));
}

// Runs first in a child process: work that never ends within the limit.
TEST(QuitDeathTest, WorkStillRunningAtTheLimitEndsTheProcessWithItsStatusAndRemovesTrackedFiles)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto kept = scratchFile("quit-kept");
    const auto tracked = scratchFile("quit-tracked");
    const auto untracked = scratchFile("quit-untracked");
    EXPECT_EXIT(
        {
            std::ofstream(tracked) << "partial";
            std::ofstream(untracked) << "done";
            platform::trackTemporaryFile(tracked.string());
            platform::trackTemporaryFile(untracked.string());
            platform::untrackTemporaryFile(untracked.string());
            auto* latch = new Latch();  // never released: the child ends under it
            platform::globalQueueAsync([latch] { latch->hold(); });
            latch->waitStarted();
            platform::finishApplication(3, 200ms);
            std::ofstream(kept) << "returned";  // not reached
            std::exit(0);
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_FALSE(std::filesystem::exists(tracked));
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_TRUE(std::filesystem::exists(untracked));
    std::filesystem::remove(untracked);
}

TEST(Quit, HandlersRunThenRunningWorkIsAwaitedAndNewWorkIsDropped)
{
    RecordingLog log;
    Latch latch;
    std::atomic<bool> finished{false};
    std::atomic<bool> lateRan{false};
    std::atomic<bool> handlerTaskRan{false};
    std::atomic<bool> removedRan{false};
    std::thread releaser;
    int owner = 0;
    int removedOwner = 0;

    platform::globalQueueAsync([&] {
        latch.hold();
        finished = true;
    });
    latch.waitStarted();
    platform::addQuitHandler(&removedOwner, [&] { removedRan = true; });
    platform::removeQuitHandlers(&removedOwner);
    platform::addQuitHandler(&owner, [&] {
        EXPECT_TRUE(platform::isMainThread());
        // A handler may still hand work on, which the wait then covers.
        platform::SerialQueue stopQueue("stop_localhost_background_queue");
        stopQueue.async([&] { handlerTaskRan = true; });
        releaser = std::thread([&] {
            std::this_thread::sleep_for(50ms);
            latch.release();
        });
    });

    EXPECT_EQ(platform::finishApplication(0, 20s), 0);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(handlerTaskRan);
    EXPECT_FALSE(removedRan);

    platform::globalQueueAsync([&] { lateRan = true; });
    platform::SerialQueue late("late_queue");
    late.async([&] { lateRan = true; });
    EXPECT_TRUE(platform::waitForRunningWork(1s));
    releaser.join();
    EXPECT_FALSE(lateRan);
}

}  // namespace
