// The card library's handle and readers on the card bench, through the real pcscd: reader names,
// card presence, and the start failures of PC/SC with their trace lines.
#include "Bench.h"
#include "CheckedStorage.h"
#include "TestTime.h"
#include "TraceSettingsFile.h"
#include "VESKUtil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::Not;

namespace {

// The bench is put back to its default before each test, so a test may remove the card or stop the
// daemon without repairing that itself.
class ReaderBenchTest : public ::testing::Test {
protected:
    void SetUp() override { bench::restoreDefault(); }
};

TEST_F(ReaderBenchTest, FirstOfTwoReadersNamesTheSlotAndAnswersForThePresentCard)
{
    // The tests below rely on this one name giving two entries, which end in 00 00 and 00 01.
    bench::restartDaemon("Reader Bench");
    VESKHandle* handle = nullptr;
    ASSERT_EQ(VESKInitialize(&handle), 1);
    ASSERT_TRUE(CheckedStorageIsValid(handle));
    // The snapshot holds both readers; the first is the module's one.
    EXPECT_STREQ(handle->readerList, "Reader Bench 00 00");
    // The names lie one after the other, each closed by a NUL. The first has 18 characters, so the
    // second starts at offset 19.
    EXPECT_STREQ(handle->readerList + strlen(handle->readerList) + 1, "Reader Bench 00 01");

    char* name = nullptr;
    ASSERT_EQ(VESKListReader(handle, &name), 1);
    EXPECT_EQ(std::string(name), bench::readerName());
    VESKFreeReader(name);

    // Neither of the two possible answers, so the 1 below must have been written by the call. It
    // is set again before the query on the empty reader for the same reason.
    int32_t present = -1;
    ASSERT_EQ(VESKGetCardStatus(handle, &present), 1);
    EXPECT_EQ(present, 1);
    bench::removeCard();
    present = -1;
    ASSERT_EQ(VESKGetCardStatus(handle, &present), 1);  // an empty reader is no failure here
    EXPECT_EQ(present, 0);
    bench::insertCard();
    ASSERT_EQ(VESKGetCardStatus(handle, &present), 1);
    EXPECT_EQ(present, 1);

    // With a real context the release succeeds and the result is 1. From here on the handle is
    // unregistered, and both later calls are refused with 0.
    EXPECT_EQ(VESKFinalize(handle), 1);
    EXPECT_FALSE(CheckedStorageIsValid(handle));
    EXPECT_EQ(VESKGetCardStatus(handle, &present), 0);
    EXPECT_EQ(VESKFinalize(handle), 0);
}

TEST_F(ReaderBenchTest, StartAndEndTraceEveryStepOfTheCardLibrary)
{
    {
        // The keychain-event thread is started first, so that it traces nothing in the scope below.
        VESKHandle* started = nullptr;
        ASSERT_EQ(VESKInitialize(&started), 1);
        ASSERT_EQ(VESKFinalize(started), 1);
    }
    TraceSettingsFile settings;
    TraceFolder folder;
    ScopedTestTime time;
    settings.write({{"PATH_CRDLIB", folder.slashed()}, {"LEVEL_CRDLIB", "15"}});
    VESKHandle* handle = nullptr;
    ASSERT_EQ(VESKInitialize(&handle), 1);
    char address[32];
    // The text is made while the handle is still alive, because the expected trace contains its
    // address as %p prints it.
    snprintf(address, sizeof address, "%p", static_cast<void*>(handle));
    ASSERT_EQ(VESKFinalize(handle), 1);
    settings.remove();

    // The end mirrors the start: ETInitialize runs before the context is established, and
    // ETFinalize after it has been released. SCardListReaders shows up twice within one
    // CardListReaders, which fits the usual PC/SC pattern of asking for the length first and
    // fetching the names second. The reader list is given back before the context.
    EXPECT_THAT(ownTraceMessages(folder.slashed() + traceFileName("TALVECARD")),
                ElementsAreArray({
                    std::string("INF Enter Function; function name:VESKInitialize()"),
                    std::string("INF Enter Function; function name:ETInitialize()"),
                    std::string("INF Exit Function; function name:ETInitialize();return code;1"),
                    std::string("INF Enter Function; function name:CardInitialize"),
                    std::string("DBG call SCardEstablishContext"),
                    std::string("INF Exit Function; function name:CardInitialize;return code;0"),
                    std::string("INF Enter Function; function name:CardListReaders"),
                    std::string("DBG call SCardListReaders"),
                    std::string("DBG call SCardListReaders"),
                    std::string("INF Exit Function; function name:CardListReaders;return code;0"),
                    std::string("DBG VESKInitialize handle=") + address,
                    std::string("INF Exit Function; function name:VESKInitialize();return code;1"),
                    std::string("INF Enter Function; function name:VESKFinalize()"),
                    std::string("INF Enter Function; function name:CardFreeMemory"),
                    std::string("INF Exit Function; function name:CardFreeMemory;return code;0"),
                    std::string("INF Enter Function; function name:CardFinalize"),
                    std::string("DBG call SCardReleaseContext"),
                    std::string("INF Exit Function; function name:CardFinalize;return code;0"),
                    std::string("INF Enter Function; function name:ETFinalize()"),
                    std::string("INF Exit Function; function name:ETFinalize();return code;1"),
                    std::string("INF Exit Function; function name:VESKFinalize();return code;1"),
                }));
}

// Inherits the reset of the bench, so each test only has to bring about its own kind of failure.
class StartFailureTest : public ReaderBenchTest {
protected:
    // The caller must have put the daemon into a failing state first, since a start that succeeds
    // fails the checks in here. They are EXPECT and not ASSERT because a fatal assertion needs a
    // function returning void. The trace is read into the return value before the local folder and
    // settings are destroyed.
    std::vector<std::string> initialiseAndTrace()
    {
        TraceSettingsFile settings;
        TraceFolder folder;
        ScopedTestTime time;
        settings.write({{"PATH_CRDLIB", folder.slashed()}, {"LEVEL_CRDLIB", "15"}});
        VESKHandle* handle = nullptr;
        EXPECT_EQ(VESKInitialize(&handle), 0);
        EXPECT_EQ(handle, nullptr);
        return ownTraceMessages(folder.slashed() + traceFileName("TALVECARD"));
    }
};

TEST_F(StartFailureTest, NoReaderReleasesTheContextAndMakesNoHandle)
{
    // The service runs, so a context is established and only the listing fails. That context then
    // has to be given back, as no handle exists that could release it later.
    bench::startDaemonWithoutReaders();
    const auto trace = initialiseAndTrace();
    // SCARD_E_NO_READERS_AVAILABLE as the signed low 32 bits.
    EXPECT_THAT(trace, Contains("ERR system call error; function name:SCardListReaders;return code;-2146435026"));
    // These checks ask only whether a line is present. They say nothing about the order of the
    // lines or about others between them.
    EXPECT_THAT(trace, Contains("ERR CardListReaders failed"));
    EXPECT_THAT(trace, Contains("DBG call SCardReleaseContext"));
    EXPECT_THAT(trace, Contains("INF Exit Function; function name:VESKInitialize();return code;0"));
}

TEST_F(StartFailureTest, NoPcscServiceMakesNoHandle)
{
    bench::stopDaemon();
    const auto trace = initialiseAndTrace();
    // SCARD_E_NO_SERVICE as the signed low 32 bits.
    EXPECT_THAT(trace, Contains("ERR system call error; function name:ScardEstablishContext;return code;-2146435043"));
    EXPECT_THAT(trace, Contains("ERR CardInitialize failed"));
    // The start stops at its first failed step: without a context, no attempt is made to list
    // readers.
    EXPECT_THAT(trace, Not(Contains("DBG call SCardListReaders")));
}

}  // namespace
