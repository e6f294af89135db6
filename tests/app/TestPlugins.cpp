/*
 * Answers script calls with fixed, echoed or computed results and keeps traces that a test can
 * check. The tables at the end tie action names to methods; an action gets a command and answers
 * through commandDelegate() under the command's callback id, except hold, which stores the id, and
 * fail, which throws. Constructors, the start-up hook and URL notifications write to the static
 * PluginRecords. One of its flags is set from a background task, so counters and flags are atomic,
 * while its two vectors are touched here only under its mutex.
 */
#include "TestPlugins.h"

#include <any>
#include <condition_variable>
#include <stdexcept>

#include "CommandDelegate.h"
#include "Dispatch.h"
#include "PluginRegistry.h"
#include "ScriptEncoding.h"
#include "WindowController.h"

namespace apptest {

using shell::CommandStatusError;
using shell::CommandStatusOK;
using shell::PluginResult;
using shell::Value;

std::atomic<int> PluginRecords::testPluginsMade{0};
std::atomic<int> PluginRecords::countingPluginsMade{0};
std::atomic<int> PluginRecords::startupPluginsMade{0};
std::atomic<int> PluginRecords::startupPluginsDestroyed{0};
std::atomic<int> PluginRecords::lazyPluginsMade{0};
std::atomic<bool> PluginRecords::startupHookSawEverything{false};
std::atomic<bool> PluginRecords::backgroundSendOffMainThread{false};
std::mutex PluginRecords::mutex;
std::vector<std::string> PluginRecords::openedUrls;
std::vector<std::string> PluginRecords::heldCallbackIds;

namespace {

// Adds one line per notification, in order of arrival, so a test can see which plugin classes were
// told and how often.
void recordOpenedUrl(const char* className, const platform::Notification& notification)
{
    // The pointer form of any_cast gives null instead of throwing when the object holds anything
    // but a std::string. Such a notification is still recorded, as "TestPlugin ?" for instance, so
    // it shows up in the test rather than vanishing.
    const auto* url = std::any_cast<std::string>(&notification.object);
    std::lock_guard lock(PluginRecords::mutex);
    PluginRecords::openedUrls.push_back(std::string(className) + " " + (url ? *url : "?"));
}

// A rendezvous of two background tasks: each waits for the other.
struct Pair {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    // True when both tasks arrived within ten seconds. The second arrival finds the count at 2 and
    // returns at once. Run one after the other, the first task would wait alone with the count at
    // 1 and get false.
    bool meet()
    {
        std::unique_lock lock(mutex);
        ++arrived;
        changed.notify_all();
        // The predicate is checked before sleeping and after each wake-up, so neither an early
        // notification nor a spurious wake-up gives a wrong result.
        return changed.wait_for(lock, std::chrono::seconds(10), [this] { return arrived == 2; });
    }
};

}  // namespace

TestPlugin::TestPlugin()
{
    ++PluginRecords::testPluginsMade;
}

void TestPlugin::hold(const shell::InvokedCommand& command)
{
    // Nothing is sent here: the script's call stays open until someone answers under the stored
    // id.
    std::lock_guard lock(PluginRecords::mutex);
    PluginRecords::heldCallbackIds.push_back(command.callbackId());
}

void TestPlugin::mark(const std::string& text)
{
    // The text goes in as a script literal, so quotes or line breaks in it cannot end the
    // statement early. The page must have created window.marks beforehand.
    const std::string script = "window.marks.push(" + shell::toScriptLiteral(Value(text)) + ")";
    // The length -1 tells WebKit that the script ends at its zero byte. With no callback given, an
    // error in the script goes unreported here.
    webkit_web_view_evaluate_javascript(webView(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Argument 0 names the payload kind to answer with.
void TestPlugin::payload(const shell::InvokedCommand& command)
{
    const std::string& kind = command.argumentAtIndex(0).text();
    // Stays empty for a kind that no branch knows, which turns into a bare error status below; a
    // misspelt kind therefore fails the call instead of leaving it open.
    std::optional<PluginResult> result;
    if (kind == "none")
        result = PluginResult(CommandStatusOK);
    else if (kind == "text")
        result = PluginResult::withText(CommandStatusOK, "テキスト \"quoted\" </script>\u2028end");
    else if (kind == "absent text")
        result = PluginResult::withText(CommandStatusOK, std::nullopt);
    else if (kind == "list")
        result = PluginResult::withList(CommandStatusOK, {Value("a"), Value(2), Value(2.5), Value(true),
                                                          Value(shell::List{Value("nested")}),
                                                          Value(shell::Dictionary{{"k", Value("v")}})});
    else if (kind == "dictionary")
        result = PluginResult::withDictionary(
            CommandStatusOK, {{"filePath", Value("/tmp/x")}, {"isCancel", Value(false)}, {"count", Value(3)}});
    else if (kind == "dictionary like bytes")
        result = PluginResult::withDictionary(CommandStatusOK,
                                              {{"type", Value("ArrayBuffer")}, {"data", Value("no base 64!")}});
    else if (kind == "dictionary with proto key")
        result = PluginResult::withDictionary(
            CommandStatusOK, {{"__proto__", Value(shell::Dictionary{{"polluted", Value(true)}})}, {"k", Value(1)}});
    else if (kind == "bytes")
        result = PluginResult::withBytes(CommandStatusOK, {0x00, 0x01, 0x7f, 0x80, 0xff});
    else if (kind == "empty bytes")
        result = PluginResult::withBytes(CommandStatusOK, {});
    else if (kind == "error")
        result = PluginResult::withText(CommandStatusError, "Error occurred");
    commandDelegate()->sendPluginResult(result ? *result : PluginResult(CommandStatusError), command.callbackId());
}

// Answers one [kind, value] pair per argument; bytes come back as base 64 text.
void TestPlugin::echoArguments(const shell::InvokedCommand& command)
{
    shell::List described;
    for (const Value& argument : command.arguments()) {
        // Bytes are turned into text for the answer, while the kind beside them is still taken
        // from the original argument. Other values go back unchanged.
        const Value shown =
            argument.kind() == Value::Kind::Bytes ? Value(shell::base64Encode(argument.bytes())) : argument;
        described.push_back(Value(shell::List{Value(Value::kindName(argument.kind())), shown}));
    }
    commandDelegate()->sendPluginResult(PluginResult::withList(CommandStatusOK, described), command.callbackId());
}

void TestPlugin::echoBytes(const shell::InvokedCommand& command)
{
    // Bytes in, bytes out: unlike echoArguments, this sends the payload back in its binary form.
    commandDelegate()->sendPluginResult(PluginResult::withBytes(CommandStatusOK, command.argumentAtIndex(0).bytes()),
                                        command.callbackId());
}

// The answer is sent first; the mark is evaluated in the page before the action returns.
void TestPlugin::answerThenMark(const shell::InvokedCommand& command)
{
    commandDelegate()->sendPluginResult(PluginResult::withText(CommandStatusOK, "answer"), command.callbackId());
    mark("action returned");
}

// Another thread answers while the action still runs; the action marks the page after that.
void TestPlugin::answerFromBackgroundWhileRunning(const shell::InvokedCommand& command)
{
    std::mutex mutex;
    std::condition_variable sent;
    bool done = false;
    // The task refers to the mutex, condition and flag in this stack frame, which last because the
    // action waits for done before it returns. The callback id and delegate are copied. Were the
    // send to wait for the thread that runs this action, both would hang.
    commandDelegate()->runInBackground([&, callbackId = command.callbackId(), delegate = commandDelegate()] {
        PluginRecords::backgroundSendOffMainThread = !platform::isMainThread();
        delegate->sendPluginResult(PluginResult::withText(CommandStatusOK, "from background"), callbackId);
        // Setting the flag and notifying under the lock means the waiting action cannot go on, and
        // destroy these locals, between the two.
        std::lock_guard lock(mutex);
        done = true;
        sent.notify_one();
    });
    std::unique_lock lock(mutex);
    sent.wait(lock, [&] { return done; });
    mark("action returned");
}

// Two background tasks that can only finish together: a serial queue would keep one waiting.
void TestPlugin::concurrentPair(const shell::InvokedCommand& command)
{
    // Shared ownership, because the action returns at once and the tasks go on using both objects
    // after its frame is gone.
    auto pair = std::make_shared<Pair>();
    auto results = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 2; ++i) {
        commandDelegate()->runInBackground([pair, results, delegate = commandDelegate(), id = command.callbackId()] {
            const bool met = pair->meet();
            // When the two meet, only the one that raises the count to 2 answers, so the call gets
            // one success. A task that waited in vain reports the error itself.
            if (++*results == 2 || !met)
                delegate->sendPluginResult(PluginResult(met ? CommandStatusOK : CommandStatusError, Value(met)), id);
        });
    }
}

// Looks up the service of argument 0 from a background task and answers whether it came back
// and is the object a main-thread look-up gives.
void TestPlugin::lookUpOnBackground(const shell::InvokedCommand& command)
{
    const std::string service = command.argumentAtIndex(0).text();
    // Everything the task needs is captured by value, as it may run after the action and its
    // command are gone.
    commandDelegate()->runInBackground([service, delegate = commandDelegate(), id = command.callbackId()] {
        shell::Plugin* fromBackground = delegate->getCommandInstance(service);
        shell::Plugin* fromMain = nullptr;
        // Capturing fromMain by reference works because the call returns only after the main
        // thread has run the look-up.
        platform::mainQueueSync([&] { fromMain = delegate->getCommandInstance(service); });
        delegate->sendPluginResult(PluginResult(CommandStatusOK, Value(fromBackground && fromBackground == fromMain)),
                                   id);
    });
}

// Leaves the action by an exception, chosen by argument 0. None of the branches sends an answer,
// so whatever the script gets has to come from the caller of the action.
void TestPlugin::fail(const shell::InvokedCommand& command)
{
    const std::string& how = command.argumentAtIndex(0).text();
    if (how == "std")
        throw std::runtime_error("action failed");
    if (how == "range")
        (void)command.argumentAtIndex(5);
    if (how == "kind")
        (void)command.argumentAtIndex(0).number();
    // An int is not a std::exception, so a handler for that type alone would miss it.
    if (how == "other")
        throw 42;
}

void TestPlugin::handleOpenURL(const platform::Notification& notification)
{
    recordOpenedUrl("TestPlugin", notification);
}

// The serial is the counter's value after the increment: made while the counter stands at 0, an
// instance gets 1, the next one 2. The number that instance answers thus tells whether two calls
// reached the same object.
CountingPlugin::CountingPlugin() : serial_(++PluginRecords::countingPluginsMade)
{
}

void CountingPlugin::instance(const shell::InvokedCommand& command)
{
    commandDelegate()->sendPluginResult(PluginResult(CommandStatusOK, Value(serial_)), command.callbackId());
}

void CountingPlugin::handleOpenURL(const platform::Notification& notification)
{
    recordOpenedUrl("CountingPlugin", notification);
}

StartupPlugin::StartupPlugin()
{
    ++PluginRecords::startupPluginsMade;
}

StartupPlugin::~StartupPlugin()
{
    ++PluginRecords::startupPluginsDestroyed;
}

void StartupPlugin::pluginInitialize()
{
    // True only if the web view, controller and delegate are all set, the controller owns this
    // same view, and a look-up of "Startup" already finds this object while its hook still runs.
    // The pointers are tested first, so a missing one gives false instead of being used.
    PluginRecords::startupHookSawEverything = webView() && viewController() && commandDelegate()
                                              && shell_window_controller_get_web_view(viewController()) == webView()
                                              && commandDelegate()->getCommandInstance("Startup") == this;
}

void StartupPlugin::handleOpenURL(const platform::Notification& notification)
{
    recordOpenedUrl("StartupPlugin", notification);
}

LazyPlugin::LazyPlugin()
{
    ++PluginRecords::lazyPluginsMade;
}

namespace {

// An action can be called under the name in its table. A new method needs its entry here; mark has
// none, as it is a helper.
const shell::PluginClass<TestPlugin>
    kTestPlugin("TestPlugin", {
                                  {"payload", &TestPlugin::payload},
                                  {"echoArguments", &TestPlugin::echoArguments},
                                  {"echoBytes", &TestPlugin::echoBytes},
                                  {"answerThenMark", &TestPlugin::answerThenMark},
                                  {"answerFromBackgroundWhileRunning", &TestPlugin::answerFromBackgroundWhileRunning},
                                  {"concurrentPair", &TestPlugin::concurrentPair},
                                  {"lookUpOnBackground", &TestPlugin::lookUpOnBackground},
                                  {"fail", &TestPlugin::fail},
                                  {"hold", &TestPlugin::hold},
                              });
const shell::PluginClass<CountingPlugin> kCountingPlugin("CountingPlugin", {{"instance", &CountingPlugin::instance}});
// No actions: these two classes are observed through their counters, and the start-up one through
// its hook and notifications as well.
const shell::PluginClass<StartupPlugin> kStartupPlugin("StartupPlugin", {});
const shell::PluginClass<LazyPlugin> kLazyPlugin("LazyPlugin", {});

}  // namespace

}  // namespace apptest
