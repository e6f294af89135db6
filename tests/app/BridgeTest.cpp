// The plugin contract through the real web view: page calls, dispatch, answers, payloads, threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "AppHarness.h"
#include "CommandDelegate.h"
#include "Plugin.h"
#include "TestPlugins.h"
#include "WindowController.h"

namespace apptest {
namespace {

// Sends calls from the page to the test plugins and compares the settled answer as one JSON text,
// key order included. Page state such as marks goes with the reload in TearDown, but the counters
// and flags in PluginRecords are statics and stay for the whole process, so a new test has to
// allow for what earlier ones left there.
class BridgeTest : public ::testing::Test {
protected:
    AppHarness& app = AppHarness::instance();

    // The next test of this process starts on the start page as loaded.
    void TearDown() override { app.showStartPage(); }

    // args is script source rather than JSON, so undefined or a typed array can be written in it.
    // The texts are joined without escaping, so service and action must not contain a single
    // quote. settle turns a rejection into an answer with ok false, where a bare await would make
    // runScript throw.
    std::string call(const std::string& service, const std::string& action, const std::string& args = "[]")
    {
        return app.runScript("return await settle(tessaly.exec('" + service + "', '" + action + "', " + args + "));");
    }
    shell::CommandDelegate* commandDelegate() { return shell::commandDelegateOf(app.controller()); }
};

// kind serves twice, as the argument that tells the plugin what to send and as the source of the
// test's name, so two cases must not share one.
struct PayloadCase {
    const char* kind;
    const char* expected;  // the settled answer as JSON
};

class PayloadKinds : public BridgeTest, public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(PayloadKinds, ReachTheScriptAsTheirKind)
{
    EXPECT_EQ(call("Test", "payload", std::string("['") + GetParam().kind + "']"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, PayloadKinds,
    ::testing::Values(
        PayloadCase{"none", R"({"ok":true,"value":{"kind":"null"}})"},
        PayloadCase{"text", R"({"ok":true,"value":{"kind":"string","value":"テキスト \"quoted\" </script>)"
                            "\u2028end\"}}"},
        PayloadCase{"absent text", R"({"ok":true,"value":{"kind":"null"}})"},
        PayloadCase{"list", R"({"ok":true,"value":{"kind":"array","value":["a",2,2.5,true,["nested"],{"k":"v"}]}})"},
        PayloadCase{"dictionary", R"({"ok":true,"value":{"kind":"object","value":{"count":3,"filePath":"/tmp/x",)"
                                  R"("isCancel":false}}})"},
        // Only a bytes payload becomes an ArrayBuffer, whatever a dictionary holds.
        PayloadCase{"dictionary like bytes",
                    R"({"ok":true,"value":{"kind":"object","value":{"data":"no base 64!","type":"ArrayBuffer"}}})"},
        PayloadCase{"dictionary with proto key",
                    R"({"ok":true,"value":{"kind":"object","value":{"__proto__":{"polluted":true},"k":1}}})"},
        PayloadCase{"bytes", R"({"ok":true,"value":{"kind":"ArrayBuffer","bytes":[0,1,127,128,255]}})"},
        PayloadCase{"empty bytes", R"({"ok":true,"value":{"kind":"ArrayBuffer","bytes":[]}})"},
        PayloadCase{"error", R"({"ok":false,"value":{"kind":"string","value":"Error occurred"}})"}),
    [](const auto& info) {
        // GoogleTest does not accept spaces in the names of parameterised tests, so "absent text"
        // becomes absent_text.
        std::string name = info.param.kind;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

TEST_F(BridgeTest, ArgumentsArriveDecodedWithTopLevelBuffersAsBytes)
{
    // The plugin answers with a pair of kind and value for each argument, bytes in base 64: 0, 1,
    // 255 gives AAH/ and 104, 105 gives aGk=. A buffer and a typed array both count as bytes,
    // undefined arrives as null, and the nested object that only looks like an encoded buffer
    // stays a dictionary. Its keys come back as data, type although the script wrote type first.
    const std::string answer = call(
        "Test", "echoArguments",
        "['text', 42, 1.5, true, null, undefined, [1, 'a', {type: 'ArrayBuffer', data: 'AA=='}], {k: 'v', n: [null]},"
        " new Uint8Array([0, 1, 255]).buffer, new Uint8Array([104, 105])]");
    EXPECT_EQ(answer,
              R"({"ok":true,"value":{"kind":"array","value":[["text","text"],["number",42],["number",1.5],)"
              R"(["boolean",true],["null",null],["null",null],["list",[1,"a",{"data":"AA==","type":"ArrayBuffer"}]],)"
              R"(["dictionary",{"k":"v","n":[null]}],["bytes","AAH/"],["bytes","aGk="]]}})");
}

TEST_F(BridgeTest, BytesMakeTheRoundTripUnchanged)
{
    // The 1048579 bytes leave one over after groups of three, so the base 64 ends in padding.
    // Adding i >> 8 shifts the pattern every 256 bytes: byte 0 is 0 and byte 256 is 1, so a lost
    // or swapped block shows. Only the first difference is returned, which keeps a failure
    // readable.
    const std::string answer = app.runScript(R"(
        const sent = new Uint8Array(1024 * 1024 + 3);
        for (let i = 0; i < sent.length; i++) sent[i] = (i * 131 + (i >> 8)) & 0xff;
        const back = await tessaly.exec('Test', 'echoBytes', [sent.buffer]);
        if (!(back instanceof ArrayBuffer)) return 'not an ArrayBuffer';
        const got = new Uint8Array(back);
        if (got.length !== sent.length) return 'length ' + got.length;
        for (let i = 0; i < sent.length; i++) if (got[i] !== sent[i]) return 'differs at ' + i;
        return 'same';)");
    EXPECT_EQ(answer, R"("same")");
}

// Engines without Uint8Array's own base 64 get the bridge's encoding by hand.
TEST_F(BridgeTest, BytesMakeTheRoundTripWithoutTheEngineBase64)
{
    gchar* page = g_filename_to_uri(TESSALY_TEST_RESOURCES_DIR "/www/without-native-base64.html", nullptr, nullptr);
    const std::string uri = page;
    g_free(page);
    app.loadPage(uri);
    // The first check keeps the test from passing on the engine's own functions. Here the typed
    // array itself is sent, not its buffer, and 300000 divides by three, so this run covers the
    // encoding without padding.
    const std::string answer = app.runScript(R"(
        if (typeof Uint8Array.fromBase64 === 'function') return 'engine base 64 still there';
        const sent = new Uint8Array(300000);
        for (let i = 0; i < sent.length; i++) sent[i] = (i * 131 + (i >> 8)) & 0xff;
        const back = new Uint8Array(await tessaly.exec('Test', 'echoBytes', [sent]));
        if (back.length !== sent.length) return 'length ' + back.length;
        for (let i = 0; i < sent.length; i++) if (back[i] !== sent[i]) return 'differs at ' + i;
        return 'same';)");
    EXPECT_EQ(answer, R"("same")");
}

TEST_F(BridgeTest, AnswerSentInsideTheActionArrivesAfterItReturned)
{
    // Setting the length to 0 empties the array in place, so whoever else holds it keeps adding to
    // the same one. Had the answer reached the script while the action was still running, the mark
    // would be missing and the result would be just the answer.
    const std::string answer = app.runScript(R"(
        marks.length = 0;
        const value = await tessaly.exec('Test', 'answerThenMark', []);
        return [value, ...marks];)");
    EXPECT_EQ(answer, R"(["answer","action returned"])");
}

TEST_F(BridgeTest, AnswerFromAnotherThreadArrivesOnTheMainThreadAfterTheAction)
{
    // Cleared first, so that a true at the end can only come from this call.
    PluginRecords::backgroundSendOffMainThread = false;
    const std::string answer = app.runScript(R"(
        marks.length = 0;
        const value = await tessaly.exec('Test', 'answerFromBackgroundWhileRunning', []);
        return [value, ...marks];)");
    EXPECT_EQ(answer, R"(["from background","action returned"])");
    EXPECT_TRUE(PluginRecords::backgroundSendOffMainThread);
}

// Many calls in flight, to services whose names differ by a trailing digit: each gets its own answer.
// The last call is answered after all the others (answers come in order).
TEST_F(BridgeTest, EveryCallInFlightGetsItsOwnAnswer)
{
    // Calls 0 to 9 go to Test1 and 10 to 119 to Test, so a key that merely joined name and number
    // would read Test10 for both call 0 and call 10. v[0][1] is the value in the first echoed
    // pair. Only calls with a wrong or absent answer are returned, so a failure names them.
    const std::string answer = app.runScript(R"(
        const calls = [];
        for (let n = 0; n < 120; n++) {
          const call = {n: n, got: 'pending'};
          tessaly.exec(n < 10 ? 'Test1' : 'Test', 'echoArguments', [n])
              .then(v => call.got = v[0][1], () => call.got = 'rejected');
          calls.push(call);
        }
        await tessaly.exec('Test', 'payload', ['none']);
        return calls.filter(c => c.got !== c.n);)");
    EXPECT_EQ(answer, "[]");
}

TEST_F(BridgeTest, BackgroundTasksRunConcurrently)
{
    EXPECT_EQ(call("Test", "concurrentPair"), R"({"ok":true,"value":{"kind":"boolean","value":true}})");
}

TEST_F(BridgeTest, ServiceNamesInAnyCaseGiveTheOnePluginObject)
{
    const std::string first = call("File", "instance");
    const std::string second = call("file", "instance");
    const std::string third = call("FILE", "instance");
    EXPECT_EQ(first, R"({"ok":true,"value":{"kind":"number","value":1}})");
    EXPECT_EQ(second, first);
    EXPECT_EQ(third, first);

    // The native look-up has to find the very object the page's calls used: the pointers are
    // compared with each other, and the count of one at the end shows that none was made besides.
    shell::Plugin* upper = commandDelegate()->getCommandInstance("File");
    shell::Plugin* lower = commandDelegate()->getCommandInstance("file");
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(upper, lower);
    EXPECT_NE(commandDelegate()->getCommandInstanceAs<CountingPlugin>("File"), nullptr);
    EXPECT_EQ(PluginRecords::countingPluginsMade, 1);
}

TEST_F(BridgeTest, LookUpGivesNothingForAnUnmappedServiceOrAMissingClass)
{
    // These are two different gaps: the first name has no mapping at all, while Ghost is mapped to
    // a class that does not exist.
    EXPECT_EQ(commandDelegate()->getCommandInstance("nosuchservice"), nullptr);
    EXPECT_EQ(commandDelegate()->getCommandInstance("Ghost"), nullptr);
}

TEST_F(BridgeTest, LookUpFromABackgroundTaskCreatesOnTheMainThreadOnce)
{
    // Holds only while nothing else in the process has used the Lazy service, so other tests must
    // keep away from it.
    EXPECT_EQ(PluginRecords::lazyPluginsMade, 0);
    EXPECT_EQ(call("Test", "lookUpOnBackground", "['Lazy']"), R"({"ok":true,"value":{"kind":"boolean","value":true}})");
    EXPECT_EQ(PluginRecords::lazyPluginsMade, 1);
}

TEST_F(BridgeTest, StartUpPluginIsMadeAtStartWithEverythingInPlace)
{
    // The count covers the whole process, so the page reloads after earlier tests must not have
    // made a second one.
    EXPECT_EQ(PluginRecords::startupPluginsMade, 1);
    EXPECT_TRUE(PluginRecords::startupHookSawEverything);
}

TEST_F(BridgeTest, EveryPluginObservesTheOpenUrlNotification)
{
    call("Test", "payload", "['none']");  // makes sure the test plugin exists
    {
        // The block gives the mutex back before the post. An observer that records its address
        // under this mutex would otherwise wait for it without end.
        std::lock_guard lock(PluginRecords::mutex);
        PluginRecords::openedUrls.clear();
    }
    platform::NotificationCenter::defaultCenter().post(shell::kPluginHandleOpenURLNotification,
                                                       std::string("http://localhost:8080"));
    // There is no wait after the post, so the observers must have run by the time it returns.
    std::lock_guard lock(PluginRecords::mutex);
    EXPECT_NE(std::find(PluginRecords::openedUrls.begin(), PluginRecords::openedUrls.end(),
                        "TestPlugin http://localhost:8080"),
              PluginRecords::openedUrls.end());
    EXPECT_NE(std::find(PluginRecords::openedUrls.begin(), PluginRecords::openedUrls.end(),
                        "StartupPlugin http://localhost:8080"),
              PluginRecords::openedUrls.end());
}

// args is script source, as in call(), and logged is a part of the expected line, not the whole of
// it.
struct UnansweredCase {
    const char* name;
    const char* service;
    const char* action;
    const char* args;
    const char* logged;
};

class UnansweredCalls : public BridgeTest, public ::testing::WithParamInterface<UnansweredCase> {};

// The call stays pending while a later call is answered: answers come in order on the main thread,
// so an answer to the first would have come before the second's.
TEST_P(UnansweredCalls, AreLoggedAndTheNextCallStillWorks)
{
    const auto& c = GetParam();
    // Other cases may leave similar messages, so only lines added after this point are searched.
    const size_t linesBefore = app.log().count();
    const std::string answer = app.runScript(std::string(R"(
        let settled = false;
        tessaly.exec(')") + c.service + "', '"
                                             + c.action + "', " + c.args
                                             + R"().then(() => settled = true, () => settled = true);
        const next = await tessaly.exec('Test', 'payload', ['text']);
        return [settled, typeof next];)");
    // false means the first call was neither answered nor rejected, and "string" means the second
    // one got its text.
    EXPECT_EQ(answer, R"([false,"string"])");
    bool logged = false;
    // No wait is needed: the second call's answer is already here, so the first call has been
    // dealt with and its line written.
    const auto lines = app.log().lines();
    for (size_t i = linesBefore; i < lines.size(); ++i)
        logged = logged || lines[i].find(c.logged) != std::string::npos;
    EXPECT_TRUE(logged) << "no log line with: " << c.logged;
}

// The first three cases fail before an action runs, for want of a mapping, a class or a method.
// The fail cases throw from inside the action, and the last one throws because payload reads an
// argument from an empty list. A new case needs a piece of text that only its own failure logs.
INSTANTIATE_TEST_SUITE_P(
    Bridge, UnansweredCalls,
    ::testing::Values(
        UnansweredCase{"unmapped_service", "Nobody", "anything", "[]",
                       "no plugin class is mapped to the service 'Nobody'"},
        UnansweredCase{"missing_class", "Ghost", "anything", "[]", "plugin class 'NoSuchPluginClass'"},
        UnansweredCase{"missing_action", "Test", "noSuchAction", "[]", "method 'noSuchAction' not defined"},
        UnansweredCase{"std_exception", "Test", "fail", "['std']", "raised action failed"},
        UnansweredCase{"index_beyond_the_list", "Test", "fail", "['range']", "RangeException"},
        UnansweredCase{"argument_of_another_kind", "Test", "fail", "['kind']", "InvalidArgumentException"},
        UnansweredCase{"foreign_exception", "Test", "fail", "['other']", "unknown exception"},
        UnansweredCase{"missing_argument", "Test", "payload", "[]", "RangeException"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeTest, MessagesThatAreNoCallsAreIgnored)
{
    // postCall sends a message as it stands, without tessaly.exec, so the test can send shapes
    // that are no calls: a text, an object without args, and null. The real call afterwards shows
    // that none of them stopped the bridge.
    const std::string answer = app.runScript(R"(
        postCall('text');
        postCall({callbackId: 1, service: 'Test', action: 'payload'});
        postCall(null);
        return typeof await tessaly.exec('Test', 'payload', ['text']);)");
    EXPECT_EQ(answer, R"("string")");
    EXPECT_TRUE(app.log().contains("no call was ignored"));
}

// What the call cannot carry rejects it at once, as a call the native side never took.
TEST_F(BridgeTest, ArgumentsThatCannotBeCopiedRejectTheCall)
{
    // A function, a page element and a symbol are values that structured cloning refuses. Each
    // outcome is awaited before the next call, so the list keeps the order of the arguments.
    EXPECT_EQ(app.runScript(R"(
        const outcomes = [];
        for (const arg of [() => 1, document.body, Symbol('s')])
          outcomes.push(await tessaly.exec('Test', 'echoArguments', [arg]).then(() => 'answered', () => 'rejected'));
        outcomes.push(typeof await tessaly.exec('Test', 'payload', ['text']));
        return outcomes;)"),
              R"(["rejected","rejected","rejected","string"])");
}

// Messages to the native side keep cycles; decoding one must not recurse without end. A call the
// bridge cannot take is rejected with an error, and the page goes on.
TEST_F(BridgeTest, ArgumentsInACycleOrNestedTooDeepRejectTheCallAndDeepOnesWithinReasonPass)
{
    const size_t linesBefore = app.log().count();
    // nest wraps in turn: nest(2) is [{v: 'core'}]. The three bad calls are not awaited, yet must
    // have settled by the time the deep one is answered. Each object in nest has a single key, so
    // comparing the JSON texts does not depend on key order.
    const std::string answer = app.runScript(R"(
        const nest = (depth) => { let v = 'core'; for (let i = 0; i < depth; i++) v = i % 2 ? [v] : {v: v}; return v; };
        const cyclic = {k: 1}; cyclic.self = cyclic;
        const cyclicList = [1]; cyclicList.push(cyclicList);
        const settled = [];
        for (const args of [[cyclic], [cyclicList], [nest(5000)]])
          tessaly.exec('Test', 'echoArguments', args).then(() => settled.push('answered'), (e) => settled.push(e));
        const deep = nest(100);
        const back = await tessaly.exec('Test', 'echoArguments', [deep]);
        return [settled, JSON.stringify(back[0][1]) === JSON.stringify(deep)];)");
    const std::string refused = R"("the call's arguments nest too deep or hold too many values")";
    // A rejection pushes its error, here a plain string, so the same text is expected three times;
    // a call that got through would show as "answered".
    EXPECT_EQ(answer, "[[" + refused + "," + refused + "," + refused + "],true]");
    size_t logged = 0;
    const auto lines = app.log().lines();
    for (size_t i = linesBefore; i < lines.size(); ++i)
        logged += lines[i].find("script call was refused") != std::string::npos;
    // Exactly three, so a refusal that is not logged fails the test, and so does one logged twice.
    EXPECT_EQ(logged, 3u);
}

// A callback identifier is page data: it must come back as a string, never as script.
TEST_F(BridgeTest, CallbackIdentifierCannotInjectScript)
{
    // Each identifier closes one kind of quote and then tries to set the flag: the first fits a
    // text in single quotes, the second one in double quotes, with a line separator added. The
    // last call is awaited because answers come in order, so both answers with these identifiers
    // have reached the page before the flag is read.
    const std::string answer = app.runScript(R"(
        window.injected = false;
        postCall({callbackId: "x', 1, null, false); window.injected = true; ('",
                  service: 'Test', action: 'payload', args: ['text']});
        postCall({callbackId: 'y"); window.injected = true; ("\u2028', service: 'Test', action: 'payload', args: ['text']});
        await tessaly.exec('Test', 'payload', ['text']);
        return window.injected;)");
    EXPECT_EQ(answer, "false");
}

}  // namespace
}  // namespace apptest
