// The command delegate's parts that need no web view: resources, background work, the main queue.
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "CommandDelegateImpl.h"
#include "Dispatch.h"
#include "PluginObjects.h"
#include "WaitUntil.h"

namespace shell {
namespace {

using apptest::waitUntil;

// Each test gets a fresh folder tree, named after the process id so that test programs running
// side by side don't share it.
class CommandDelegateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = std::filesystem::temp_directory_path() / ("delegate-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_ / "www" / "css");
        std::ofstream(root_ / "www" / "index.html") << "page";
        std::ofstream(root_ / "www" / "css" / "a.css") << "css";
        // This file sits beside www and does exist, so a refusal of it comes from its place and
        // not from its absence.
        std::ofstream(root_ / "secret.txt") << "outside";
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::filesystem::path root_;
    PluginObjects plugins_{{}, nullptr, nullptr};
};

TEST_F(CommandDelegateTest, ResourcePathsStayInsideTheWwwFolder)
{
    CommandDelegateImpl delegate(&plugins_, {}, (root_ / "www").string());
    EXPECT_EQ(delegate.pathForResource("index.html"), (root_ / "www" / "index.html").string());
    EXPECT_EQ(delegate.pathForResource("css/a.css"), (root_ / "www" / "css" / "a.css").string());
    EXPECT_EQ(delegate.pathForResource("missing.html"), std::nullopt);
    EXPECT_EQ(delegate.pathForResource("../secret.txt"), std::nullopt);
    // From www, css/../.. climbs to root_, so this names the existing secret.txt although the path
    // starts with a real subfolder.
    EXPECT_EQ(delegate.pathForResource("css/../../secret.txt"), std::nullopt);
    EXPECT_EQ(delegate.pathForResource(""), std::nullopt);
}

TEST_F(CommandDelegateTest, AnAnswerAfterTheBridgeWentAwayIsDropped)
{
    CommandDelegateImpl delegate(&plugins_, {}, (root_ / "www").string());
    bool later = false;
    delegate.sendPluginResult(PluginResult(CommandStatusOK, Value("x")), "cb1");
    // Main-queue tasks run in the order given, so once this one has run, work that the result
    // queued there before it has run too.
    platform::mainQueueAsync([&] { later = true; });
    EXPECT_TRUE(waitUntil([&] { return later; }));
}

TEST(MainQueue, RunsTasksLaterInOrderAndOnTheMainThread)
{
    std::vector<int> order;
    std::atomic<bool> offMain{false};
    platform::mainQueueAsync([&] { order.push_back(1); });
    std::thread worker([&] {
        offMain = !platform::isMainThread();
        // A wrong thread is recorded as -2, so the one comparison below checks order and thread
        // together.
        platform::mainQueueAsync([&] { order.push_back(platform::isMainThread() ? 2 : -2); });
    });
    // Joining here puts both tasks in the queue before the check that neither has run.
    worker.join();
    EXPECT_TRUE(order.empty());  // nothing runs inline
    EXPECT_TRUE(waitUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(offMain);
}

TEST(MainQueue, SyncFromAnotherThreadWaitsForTheMainThread)
{
    std::atomic<bool> ran{false};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        platform::mainQueueSync([&] { ran = platform::isMainThread(); });
        returned = true;
        // The flag changes on the worker, which by itself wakes nobody; this makes an iteration
        // blocked in the default main context return.
        g_main_context_wakeup(nullptr);
    });
    // The wait has to come before the join: a main thread blocked in join could not run the task
    // that the worker is waiting for.
    EXPECT_TRUE(waitUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace shell
