// Quitting while a card operation runs: the quit rule waits for it, so the module is finalised and
// the process ends cleanly. Its own program: once work is no longer taken, it never is again.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "CommandDelegate.h"
#include "Dispatch.h"
#include "QorAppVESK.h"
#include "Quit.h"
#include "RecordingLog.h"
#include "ScriptedCard.h"
#include "SignLatch.h"

namespace {

using namespace std::chrono_literals;

class PoolDelegate final : public shell::CommandDelegate {
public:
    shell::Plugin* getCommandInstance(const std::string&) override { return nullptr; }
    std::optional<std::string> pathForResource(const std::string&) override { return std::nullopt; }
    void sendPluginResult(const shell::PluginResult& result, const std::string& callbackId) override
    {
        std::lock_guard lock(mutex_);
        results_.emplace_back(result, callbackId);
    }
    void runInBackground(std::function<void()> task) override { platform::globalQueueAsync(std::move(task)); }
    std::vector<std::pair<shell::PluginResult, std::string>> results()
    {
        std::lock_guard lock(mutex_);
        return results_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<shell::PluginResult, std::string>> results_;
};

TEST(CardQuit, QuitWhileTheCardSignsWaitsForTheOperationToClose)
{
    RecordingLog log;
    SignLatch latch;
    scripted::Script card = scripted::goodCard();
    card.beforeSign = [&latch] { latch.hold(); };
    scripted::reset(card);
    PoolDelegate delegate;
    QorAppVESK plugin;
    plugin.setCommandDelegate(&delegate);

    plugin.Sign(shell::InvokedCommand("held", "VESK", "Sign", {scripted::kPin, "text"}));
    ASSERT_TRUE(latch.waitEntered());
    // Let go only once the loop has "ended": the wait must cover the rest of the operation.
    platform::addQuitHandler(&latch, [&latch] { latch.release(); });

    EXPECT_EQ(platform::finishApplication(0), 0);
    const auto results = delegate.results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].second, "held");
    EXPECT_EQ(results[0].first.status(), shell::CommandStatusOK);
    const auto names = scripted::callNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "C_Finalize");
}

}  // namespace
