// The card actions on the scripted module: each action only queues its task, and the task answers
// exactly once with the command's callback identifier. Covers the answers the real card cannot
// be made to give (an empty signature, certificate bytes together with a failed end of search).
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <set>

#include "CommandDelegate.h"
#include "Dispatch.h"
#include "QorAppVESK.h"
#include "RecordingLog.h"
#include "ScriptEncoding.h"
#include "ScriptedCard.h"
#include "SignLatch.h"

namespace {

using scripted::Bytes;
using scripted::goodCard;
using scripted::kPin;

using namespace std::chrono_literals;

// Keeps the tasks instead of running them (or hands them to the real background pool), and
// records every result sent.
class QueuedDelegate final : public shell::CommandDelegate {
public:
    // By default a task waits in tasks until the test runs it, which lets the test look at the
    // state between the action and its task. With realPool it runs on another thread.
    explicit QueuedDelegate(bool realPool = false) : realPool_(realPool) {}

    shell::Plugin* getCommandInstance(const std::string&) override { return nullptr; }
    std::optional<std::string> pathForResource(const std::string&) override { return std::nullopt; }
    void sendPluginResult(const shell::PluginResult& result, const std::string& callbackId) override
    {
        // Results may arrive from a pool thread while the test reads them, so results_ is used
        // under mutex_ throughout.
        std::lock_guard lock(mutex_);
        results_.emplace_back(result, callbackId);
        changed_.notify_all();
    }
    void runInBackground(std::function<void()> task) override
    {
        if (realPool_)
            platform::globalQueueAsync(std::move(task));
        else
            tasks.push_back(std::move(task));
    }

    // The results once there are at least that many (fewer when they do not come).
    std::vector<std::pair<shell::PluginResult, std::string>> waitForResults(size_t count)
    {
        std::unique_lock lock(mutex_);
        // The predicate also covers results that came before the wait began. After 20 seconds the
        // call returns what there is, so a missing answer fails the size check instead of hanging
        // the program.
        changed_.wait_for(lock, 20s, [&] { return results_.size() >= count; });
        return results_;
    }
    std::vector<std::pair<shell::PluginResult, std::string>> results()
    {
        std::lock_guard lock(mutex_);
        return results_;
    }

    // Not covered by mutex_: it is filled when realPool_ is false, on the thread that calls the
    // action.
    std::vector<std::function<void()>> tasks;

private:
    const bool realPool_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<shell::PluginResult, std::string>> results_;
};

using Action = void (QorAppVESK::*)(const shell::InvokedCommand&);

// One action with its arguments, the card's behaviour and the single answer expected. Error
// answers carry their code as text, such as "7160".
struct Case {
    const char* what;
    Action action;
    shell::List arguments;
    scripted::Script card;
    uint32_t status;
    shell::Value payload;
    // False for arguments that are refused beforehand: those must be answered with "9" without a
    // single call to the module.
    bool touchesTheCard;
};

scripted::Script withFailure(const char* function, int call, CK_RV rv)
{
    scripted::Script script = goodCard();
    // The call number counts from 1 over the whole operation, not per text.
    script.failures[function][call] = rv;
    return script;
}

scripted::Script withSignatureLength(CK_ULONG length)
{
    scripted::Script script = goodCard();
    script.signatureLength = length;
    return script;
}

scripted::Script withCertificates(std::vector<scripted::CertificateObject> objects)
{
    scripted::Script script = goodCard();
    script.certificates = std::move(objects);
    return script;
}

// These three constants must stay above kCases and in this order: objects at namespace scope in
// one file are initialised from top to bottom, and each later one uses the earlier.
const Bytes kSignature(256, 0x5A);  // what the scripted module signs
const Bytes kUserCertificate(900, 0xCE);
// Signatures travel as Base64 text inside lists and in the arguments of the verify actions,
// whereas a single Sign answers with the bytes themselves.
const std::string kSignatureText = shell::base64Encode(kSignature);

shell::Value texts(std::initializer_list<const char*> elements)
{
    shell::List list;
    for (const char* element : elements)
        list.emplace_back(element);
    return shell::Value(std::move(list));
}

// Signing two texts makes four C_Sign calls, so failing the fourth hits the second signature: step
// 3 and code 50 give "3050", and the first signature is not handed out. An empty list succeeds
// even with a wrong PIN. Certificate reports a wrong PIN as "160", without the login step that
// Sign keeps in "7160". It answers "6" when only the CA certificate is there, and succeeds with
// the bytes read even if ending the search fails.
const Case kCases[] = {
    {"sign", &QorAppVESK::Sign, {kPin, "text"}, goodCard(), 1, shell::Value(kSignature), true},
    {"sign wrong PIN", &QorAppVESK::Sign, {"WRONGPIN", "text"}, goodCard(), 9, "7160", true},
    {"sign empty signature", &QorAppVESK::Sign, {kPin, "text"}, withSignatureLength(0), 9, "900", true},
    {"sign text missing", &QorAppVESK::Sign, {kPin}, goodCard(), 9, "9", false},
    {"sign multiple",
     &QorAppVESK::SignMultiple,
     {kPin, texts({"a", "b"})},
     goodCard(),
     1,
     texts({kSignatureText.c_str(), kSignatureText.c_str()}),
     true},
    {"sign multiple second fails",
     &QorAppVESK::SignMultiple,
     {kPin, texts({"a", "b"})},
     withFailure("C_Sign", 4, CKR_DEVICE_REMOVED),
     9,
     "3050",
     true},
    {"sign multiple empty with wrong PIN",
     &QorAppVESK::SignMultiple,
     {"WRONGPIN", texts({})},
     goodCard(),
     1,
     texts({}),
     true},
    {"sign multiple not a list", &QorAppVESK::SignMultiple, {kPin, "a"}, goodCard(), 9, "9", false},
    {"verify", &QorAppVESK::Verify, {kPin, "text", kSignatureText}, goodCard(), 1, shell::Value(), true},
    {"verify mismatch",
     &QorAppVESK::Verify,
     {kPin, "text", kSignatureText},
     withFailure("C_Verify", 1, CKR_SIGNATURE_INVALID),
     9,
     "2192",
     true},
    {"verify undecodable", &QorAppVESK::Verify, {kPin, "text", "abc"}, goodCard(), 9, "9", false},
    {"verify multiple",
     &QorAppVESK::VerifyMultiple,
     {kPin, texts({"a", "b"}), texts({kSignatureText.c_str(), kSignatureText.c_str()})},
     goodCard(),
     1,
     shell::Value(),
     true},
    {"verify multiple counts differ",
     &QorAppVESK::VerifyMultiple,
     {kPin, texts({"a", "b"}), texts({kSignatureText.c_str()})},
     goodCard(),
     9,
     "9",
     false},
    {"certificate", &QorAppVESK::Certificate, {kPin}, goodCard(), 1, shell::Value(kUserCertificate), true},
    {"certificate with a failed end of search",
     &QorAppVESK::Certificate,
     {kPin},
     withFailure("C_FindObjectsFinal", 1, CKR_DEVICE_REMOVED),
     1,
     shell::Value(kUserCertificate),
     true},
    {"certificate wrong PIN", &QorAppVESK::Certificate, {"WRONGPIN"}, goodCard(), 9, "160", true},
    {"certificate only the CA",
     &QorAppVESK::Certificate,
     {kPin},
     withCertificates({scripted::kBothCertificates[0]}),
     9,
     "6",
     true},
    {"certificate PIN not text", &QorAppVESK::Certificate, {shell::Value(true)}, goodCard(), 9, "9", false},
};

class CardAction : public testing::TestWithParam<Case> {
protected:
    RecordingLog log;  // keeps the bridge's lines out of the system log
};

TEST_P(CardAction, QueuesItsTaskAndAnswersOnceFromIt)
{
    const Case& c = GetParam();
    // Also empties the call record, so the check before the task runs sees only what the action
    // itself did.
    scripted::reset(c.card);
    // Declared before the plugin, which holds a pointer to it, and so destroyed after it.
    QueuedDelegate delegate;
    QorAppVESK plugin;
    plugin.setCommandDelegate(&delegate);

    (plugin.*c.action)(shell::InvokedCommand("callback-7", "VESK", "action", c.arguments));
    EXPECT_TRUE(delegate.results().empty()) << "answered before the task ran";
    // Stops the test here if nothing was queued, since front() on an empty vector is undefined.
    ASSERT_EQ(delegate.tasks.size(), 1u);
    EXPECT_TRUE(scripted::calls().empty()) << "the card was used outside the task";

    delegate.tasks.front()();
    // Waiting, rather than reading at once, allows for an answer sent from another thread.
    const auto results = delegate.waitForResults(1);
    ASSERT_EQ(results.size(), 1u);
    const auto& [result, callbackId] = results.front();
    EXPECT_EQ(callbackId, "callback-7");
    EXPECT_EQ(result.status(), c.status);
    EXPECT_EQ(result.payload(), c.payload);
    EXPECT_FALSE(result.keepCallback());
    EXPECT_EQ(!scripted::calls().empty(), c.touchesTheCard);
}

INSTANTIATE_TEST_SUITE_P(Actions, CardAction, testing::ValuesIn(kCases), scripted::kCaseName);

TEST(CardActionFailure, WorkThatThrowsIsAnsweredOnceAfterTheClosingSequenceAndTheNextCallWorks)
{
    RecordingLog log;
    scripted::Script card = goodCard();
    // The exception starts inside the module call, in the middle of an open session. It has to be
    // turned into an answer before it can leave the pool's thread.
    card.beforeSign = [] { throw std::bad_alloc(); };
    scripted::reset(card);
    QueuedDelegate delegate(true);
    QorAppVESK plugin;
    plugin.setCommandDelegate(&delegate);

    plugin.Sign(shell::InvokedCommand("thrown", "VESK", "Sign", {kPin, "text"}));
    auto results = delegate.waitForResults(1);
    ASSERT_EQ(results.size(), 1u) << testing::PrintToString(log.lines());
    EXPECT_EQ(results[0].second, "thrown");
    EXPECT_EQ(results[0].first.status(), shell::CommandStatusError);
    // A plain "6" without a step number, unlike the codes of a refused module call.
    EXPECT_EQ(results[0].first.payload(), shell::Value("6"));
    const auto names = scripted::callNames();
    ASSERT_FALSE(names.empty());
    // Read right after the answer arrived, so C_Finalize must already have been called when the
    // result was sent.
    EXPECT_EQ(names.back(), "C_Finalize");
    EXPECT_EQ(scripted::countOf("C_Logout"), 1);

    // Removes the throwing hook and clears the counts, so the single C_Initialize checked below
    // belongs to the second call.
    scripted::reset(goodCard());
    plugin.Sign(shell::InvokedCommand("next", "VESK", "Sign", {kPin, "text"}));
    // The delegate still holds the first answer, so the new one is the second result, at index 1.
    results = delegate.waitForResults(2);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].second, "next");
    EXPECT_EQ(results[1].first.status(), shell::CommandStatusOK);
    EXPECT_EQ(scripted::countOf("C_Initialize"), 1) << "the module was left initialised";
}

// More card calls than the pool has threads, the first held on the card: other background work
// still runs.
TEST(CardActionQueue, CardWorkWaitingForTheCardDoesNotHoldBackOtherBackgroundWork)
{
    RecordingLog log;
    SignLatch latch;
    scripted::Script card = goodCard();
    card.beforeSign = [&latch] { latch.hold(); };
    scripted::reset(card);
    QueuedDelegate delegate(true);
    QorAppVESK plugin;
    plugin.setCommandDelegate(&delegate);

    constexpr size_t kCalls = 80;
    for (size_t i = 0; i < kCalls; ++i)
        plugin.Sign(shell::InvokedCommand("sign-" + std::to_string(i), "VESK", "Sign", {kPin, "text"}));
    // From here one operation is known to be inside the signing hook, with the rest queued behind
    // it.
    ASSERT_TRUE(latch.waitEntered());

    std::mutex mutex;
    std::condition_variable changed;
    bool otherRan = false;
    platform::globalQueueAsync([&] {
        // The flag is set under the mutex the waiting side holds while testing it, so the wake-up
        // cannot be missed.
        std::lock_guard lock(mutex);
        otherRan = true;
        changed.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 20s, [&] { return otherRan; })) << "held back behind the card";
    }
    // Must be checked before the release: no operation can have finished while the first is held.
    EXPECT_TRUE(delegate.results().empty());

    // All 80 operations run the same hook, so this one release has to let the later ones through
    // as well.
    latch.release();
    const auto results = delegate.waitForResults(kCalls);
    ASSERT_EQ(results.size(), kCalls);
    std::set<std::string> answered;
    for (const auto& [result, callbackId] : results) {
        EXPECT_EQ(result.status(), shell::CommandStatusOK);
        answered.insert(callbackId);
    }
    // With 80 results, 80 distinct identifiers mean one answer per call. A call answered twice in
    // place of another would leave 79.
    EXPECT_EQ(answered.size(), kCalls) << "a call was answered twice";
}

}  // namespace
