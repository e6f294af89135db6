// Plugins of the test configuration, with what they saw kept for the tests to check.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "InvokedCommand.h"
#include "Plugin.h"

namespace apptest {

struct PluginRecords {
    static std::atomic<int> testPluginsMade;
    static std::atomic<int> countingPluginsMade;
    static std::atomic<int> startupPluginsMade;
    static std::atomic<int> startupPluginsDestroyed;
    static std::atomic<int> lazyPluginsMade;
    // What the start-up plugin found when its initialisation hook ran.
    static std::atomic<bool> startupHookSawEverything;
    static std::atomic<bool> backgroundSendOffMainThread;
    static std::mutex mutex;
    static std::vector<std::string> openedUrls;       // "<class> <url>" per notification seen
    static std::vector<std::string> heldCallbackIds;  // calls of Test.hold, left for the test to answer
};

class TestPlugin : public shell::Plugin {
public:
    TestPlugin();
    void payload(const shell::InvokedCommand& command);
    void echoArguments(const shell::InvokedCommand& command);
    void echoBytes(const shell::InvokedCommand& command);
    void answerThenMark(const shell::InvokedCommand& command);
    void answerFromBackgroundWhileRunning(const shell::InvokedCommand& command);
    void concurrentPair(const shell::InvokedCommand& command);
    void lookUpOnBackground(const shell::InvokedCommand& command);
    void fail(const shell::InvokedCommand& command);
    void hold(const shell::InvokedCommand& command);  // answers nothing: the test answers later
    void handleOpenURL(const platform::Notification& notification) override;

private:
    void mark(const std::string& text);
};

class CountingPlugin : public shell::Plugin {
public:
    CountingPlugin();
    void instance(const shell::InvokedCommand& command);
    void handleOpenURL(const platform::Notification& notification) override;

private:
    int serial_;
};

class StartupPlugin : public shell::Plugin {
public:
    StartupPlugin();
    ~StartupPlugin() override;
    void pluginInitialize() override;
    void handleOpenURL(const platform::Notification& notification) override;
};

class LazyPlugin : public shell::Plugin {
public:
    LazyPlugin();
};

}  // namespace apptest
