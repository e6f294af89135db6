// The keychain-event thread starts once per process, so every scenario runs in a child process of
// its own (a death test that must exit with 0).
#include "PlatformKeychain.h"
#include "TestKeychain.h"
#include "TestTime.h"
#include "TraceSettingsFile.h"
#include "VESKCardGlobals.h"
#include "VESKEventThread.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

struct Stage {
    TestKeychain* keychain;
    TestTime* time;
};

// Stand-ins for the child; never freed, as the thread keeps using them.
Stage installStandIns(const std::vector<std::string>& keychains)
{
    Stage s{new TestKeychain, new TestTime};
    s.keychain->setDynamicKeychains(keychains);
    plat::setKeychainServices(s.keychain);
    plat::setTimeServices(s.time);
    return s;
}

void waitForFirstCount()
{
    while (!gEndCallBack.load())
        std::this_thread::yield();
}

// Runs a scenario in a child process; its failure messages reach the parent's report.
void inChild(void (*scenario)())
{
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
        scenario();
    }
    for (int i = 0; i < failures.size(); ++i) {
        const ::testing::TestPartResult& f = failures.GetTestPartResult(i);
        fprintf(stderr, "%s:%d: %s\n", f.file_name() ? f.file_name() : "?", f.line_number(), f.message());
    }
    _exit(failures.size() == 0 ? 0 : 1);
}
#define IN_CHILD_PROCESS(scenario) EXPECT_EXIT(inChild(scenario), ::testing::ExitedWithCode(0), "")

class EventThreadTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void ThreadReportingAtOnceStillCostsOnePassAndStartsOnlyOnce()
{
    Stage s = installStandIns({"card one", "card two"});
    s.time->setOnSleep(waitForFirstCount);  // the thread has reported before the first check
    EXPECT_EQ(ETInitialize(), 1);
    EXPECT_EQ(s.time->sleeps(), std::vector<uint32_t>{100});
    EXPECT_EQ(gMultiThreaded, 1);
    EXPECT_EQ(ETGetSmartcardCount(), 2);

    const pthread_t thread = gEventThread;
    EXPECT_EQ(ETFinalize(), 1);
    EXPECT_EQ(ETInitialize(), 1);  // nothing started, nothing waited for
    EXPECT_EQ(s.time->sleeps().size(), 1u);
    EXPECT_TRUE(pthread_equal(thread, gEventThread));
    EXPECT_EQ(s.keychain->addCallbackCalls(), 1);
}

TEST_F(EventThreadTest, ThreadReportingAtOnceStillCostsOnePassAndStartsOnlyOnce)
{
    IN_CHILD_PROCESS(ThreadReportingAtOnceStillCostsOnePassAndStartsOnlyOnce);
}

void KeychainListChangesAreCountedForTheLifeOfTheProcess()
{
    Stage s = installStandIns({});
    s.time->setOnSleep(waitForFirstCount);
    ETInitialize();
    EXPECT_EQ(ETGetSmartcardCount(), 0);
    s.keychain->setDynamicKeychains({"a", "b", "c"});
    s.keychain->changeListAndWait();
    EXPECT_EQ(ETGetSmartcardCount(), 3);
    // A list that cannot be read leaves the previous count.
    s.keychain->setCopyListResult(-25300);
    s.keychain->setDynamicKeychains({"a"});
    s.keychain->changeListAndWait();
    EXPECT_EQ(ETGetSmartcardCount(), 3);
    s.keychain->setCopyListResult(0);
    s.keychain->changeListAndWait();
    EXPECT_EQ(ETGetSmartcardCount(), 1);
}

TEST_F(EventThreadTest, KeychainListChangesAreCountedForTheLifeOfTheProcess)
{
    IN_CHILD_PROCESS(KeychainListChangesAreCountedForTheLifeOfTheProcess);
}

void ThreadThatDoesNotReportIsWaitedForAboutOnePointOneSeconds()
{
    Stage s = installStandIns({"x", "y"});
    s.keychain->holdAddCallback();
    EXPECT_EQ(ETInitialize(), 1);
    // Passes start at 0.0, 0.1, ... 1.1 s after the start; the one at 1.1 s is the last.
    EXPECT_EQ(s.time->sleeps(), std::vector<uint32_t>(12, 100));
    EXPECT_EQ(gEndCallBack.load(), 0);
    EXPECT_EQ(ETGetSmartcardCount(), 0);
    s.keychain->releaseAddCallback();
    waitForFirstCount();
    EXPECT_EQ(ETGetSmartcardCount(), 2);
}

TEST_F(EventThreadTest, ThreadThatDoesNotReportIsWaitedForAboutOnePointOneSeconds)
{
    IN_CHILD_PROCESS(ThreadThatDoesNotReportIsWaitedForAboutOnePointOneSeconds);
}

void FailedRegistrationStillMakesTheFirstCount()
{
    Stage s = installStandIns({"only"});
    s.keychain->setAddCallbackResult(-25299);
    s.time->setOnSleep(waitForFirstCount);
    ETInitialize();
    EXPECT_EQ(ETGetSmartcardCount(), 1);
    // No callback is registered, so later changes are not counted.
    s.keychain->setDynamicKeychains({"one", "two"});
    s.keychain->changeListAndWait();
    EXPECT_EQ(ETGetSmartcardCount(), 1);
}

TEST_F(EventThreadTest, FailedRegistrationStillMakesTheFirstCount)
{
    IN_CHILD_PROCESS(FailedRegistrationStillMakesTheFirstCount);
}

// The messages ("LVL text") of the card layer's trace file, split by writer: the keychain-event
// thread's and the others'.
struct ThreadMessages {
    std::vector<std::string> eventThread;
    std::vector<std::string> others;
};

ThreadMessages messagesByThread(const std::string& file)
{
    const std::string eventThread = std::to_string(static_cast<unsigned long>(gEventThread));
    const std::vector<std::string> lines = ownTraceLines(file);
    const std::vector<std::string> messages = ownTraceMessages(file);
    ThreadMessages split;
    for (size_t i = 0; i < lines.size() && i < messages.size(); ++i) {
        // Field 3, the writing thread, lies between the second and the third comma.
        const size_t from = lines[i].find(',', lines[i].find(',') + 1) + 1;
        const std::string thread = lines[i].substr(from, lines[i].find(',', from) - from);
        (thread == eventThread ? split.eventThread : split.others).push_back(messages[i]);
    }
    return split;
}

// Starts the thread with tracing on for the card layer, posts one keychain-list change, and checks
// what the thread wrote (its first count, its report and the change) and what the starter wrote.
void traceOneStartAndOneChange(plat::OSStatus addCallbackResult, plat::OSStatus copyListResult,
                               const std::vector<std::string>& expected)
{
    TraceSettingsFile settings;
    TraceFolder folder;
    settings.write({{"PATH_CRDLIB", folder.slashed()}, {"LEVEL_CRDLIB", "15"}});
    Stage s = installStandIns({"card one", "card two"});
    s.keychain->setAddCallbackResult(addCallbackResult);
    s.keychain->setCopyListResult(copyListResult);
    s.time->setOnSleep(waitForFirstCount);
    ETInitialize();
    // Delivered only once the thread runs its loop, so after its report.
    s.keychain->changeListAndWait();

    const ThreadMessages trace = messagesByThread(folder.slashed() + traceFileName("TALVECARD"));
    EXPECT_EQ(trace.eventThread, expected);
    EXPECT_EQ(trace.others,
              (std::vector<std::string>{"INF Enter Function; function name:ETInitialize()",
                                        "INF Exit Function; function name:ETInitialize();return code;1"}));
}

void ThreadTracesItsStartItsCountsAndTheChanges()
{
    traceOneStartAndOneChange(plat::kStatusOK, plat::kStatusOK,
                              {
                                  "INF Enter Function; function name:ETEventThread()",
                                  "DBG call SecKeychainAddCallback",
                                  "DBG call SecKeychainCopyDomainSearchList",
                                  "INF Enter Function; function name:ETSetSmartcardCount()",
                                  "INF Exit Function; function name:ETSetSmartcardCount();return code;1",
                                  "INF Exit Function; function name:ETEventThread();return code;0",
                                  // The change.
                                  "DBG call SecKeychainCopyDomainSearchList",
                                  "INF Enter Function; function name:ETSetSmartcardCount()",
                                  "INF Exit Function; function name:ETSetSmartcardCount();return code;1",
                              });
}

TEST_F(EventThreadTest, ThreadTracesItsStartItsCountsAndTheChanges)
{
    IN_CHILD_PROCESS(ThreadTracesItsStartItsCountsAndTheChanges);
}

void ThreadTracesFailedKeychainCallsAsSystemCallErrors()
{
    // Without a registered callback the change reaches nobody.
    traceOneStartAndOneChange(
        -25299, -25300,
        {
            "INF Enter Function; function name:ETEventThread()",
            "DBG call SecKeychainAddCallback",
            "ERR system call error; function name:SecKeychainAddCallback();return code;-25299",
            "DBG call SecKeychainCopyDomainSearchList",
            "ERR system call error; function name:SecKeychainCopyDomainSearchList();return code;-25300",
            "INF Exit Function; function name:ETEventThread();return code;-25299",
        });
}

TEST_F(EventThreadTest, ThreadTracesFailedKeychainCallsAsSystemCallErrors)
{
    IN_CHILD_PROCESS(ThreadTracesFailedKeychainCallsAsSystemCallErrors);
}

}  // namespace
