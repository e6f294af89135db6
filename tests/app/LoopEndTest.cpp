// The process entry's hand-over to the application loop, run in this process: work still running
// in the background when the loop ends is awaited, and finds the plugins and the shell it was
// given, which live as long as the process.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "AppHarness.h"
#include "Bundle.h"
#include "CommandDelegate.h"
#include "Quit.h"
#include "TestPlugins.h"
#include "WindowController.h"

namespace apptest {
namespace {

// A background task that waits until it is let go, then answers through the command delegate.
struct HeldTask {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool finished = false;

    void start(shell::CommandDelegate* delegate)
    {
        delegate->runInBackground([this, delegate] {
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return released; });
            delegate->sendPluginResult(shell::PluginResult(shell::CommandStatusOK), "Test:1");
            finished = delegate->getCommandInstance("Startup") != nullptr;
            changed.notify_all();
        });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool hasFinished()
    {
        std::lock_guard lock(mutex);
        return finished;
    }
};

TEST(LoopEndTest, BackgroundWorkOutlivingTheLoopIsAwaitedAndStillFindsThePluginsAndTheShell)
{
    RecordingLog log;
    platform::SystemLog::setShared(&log);
    platform::setResourcesDirectory(TESSALY_TEST_RESOURCES_DIR);
    HeldTask task;
    bool started = false;
    // Once launched: a background task is left running, then the application quits.
    int observer = 0;
    platform::NotificationCenter::defaultCenter().addObserver(
        &observer, platform::kApplicationDidFinishLaunching, [&](const platform::Notification&) {
            platform::Application* application = platform::Application::shared();
            auto* delegate = APP_DELEGATE(application->delegate());
            task.start(shell::commandDelegateOf(SHELL_WINDOW_CONTROLLER(app_delegate_get_view_controller(delegate))));
            started = true;
            // Let go only once the loop has ended: the process must wait for it.
            platform::addQuitHandler(&observer, [&task] { task.release(); });
            application->terminate();
        });

    char name[] = "tessaly";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(platform::applicationMain(1, argv), 0);
    platform::NotificationCenter::defaultCenter().removeObserver(&observer);
    ASSERT_TRUE(started) << "the application did not finish launching";

    EXPECT_TRUE(task.hasFinished());
    EXPECT_EQ(PluginRecords::startupPluginsMade, 1);
    EXPECT_EQ(PluginRecords::startupPluginsDestroyed, 0);
    platform::SystemLog::setShared(nullptr);
}

}  // namespace
}  // namespace apptest
