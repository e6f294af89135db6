/*
 * Exercises the card API with handles that are put together by hand and hold a reader list but no
 * context, so that calls reaching PC/SC fail in a predictable way. The tests then look at the
 * return values, at the error record kept in the handle and at which pointers the checked storage
 * still recognises. One group calls the command layer directly with context 0, and the last
 * fixture compares the trace lines written on the way through both layers. A handle made here is
 * released either by freeHandle or by VESKFinalize, not by both.
 */
#include "CheckedStorage.h"
#include "TestTime.h"
#include "TraceSettingsFile.h"
#include "VESKAPCommandIO.h"
#include "VESKUtil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using ::testing::ElementsAreArray;

namespace {

// pcsc-lite refuses context 0 locally, without a daemon.
constexpr int64_t kInvalidHandleDetail = static_cast<int64_t>(0xFFFFFFFF80100003ULL);

// A registered handle with a reader list but no PC/SC context: every PC/SC call on it fails.
VESKHandle* handleWithReaders(const std::string& multiString)
{
    // The handle has to come from the checked storage, because the API refuses a handle that is
    // not registered there. The storage hands out zeroed memory, so the context is 0 and the other
    // pointers start as null.
    auto* h = static_cast<VESKHandle*>(CheckedStorageAllocate(sizeof(VESKHandle)));
    // Plain malloc memory, to match the free in freeHandle. The copy goes by size(), since a C
    // string function would stop at the NUL after the first name.
    h->readerList = static_cast<char*>(malloc(multiString.size()));
    memcpy(h->readerList, multiString.data(), multiString.size());
    return h;
}

void freeHandle(VESKHandle* h)
{
    // The list goes first, because it can only be reached through the handle.
    free(h->readerList);
    CheckedStorageFree(h);
}

// The length is given because the string constructor would otherwise stop at the first NUL: 18
// characters and a NUL, 19 characters and a NUL, then the closing NUL make 40.
const std::string kTwoReaders("First Reader 00 00\0Second Reader 00 01\0\0", 40);

TEST(CardApiTest, ReaderNameIsARegisteredCopyOfTheFirstName)
{
    VESKHandle* h = handleWithReaders(kTwoReaders);
    // A stale error, so that the zero checked further down shows that a successful call clears the
    // record.
    h->error = {5, 5};
    char* name = nullptr;
    ASSERT_EQ(VESKListReader(h, &name), 1);
    EXPECT_STREQ(name, "First Reader 00 00");
    EXPECT_NE(name, h->readerList);
    EXPECT_TRUE(CheckedStorageIsValid(name));
    EXPECT_EQ(h->error.kind, 0u);
    VESKFreeReader(name);
    EXPECT_FALSE(CheckedStorageIsValid(name));
    VESKFreeReader(name);  // unknown now: nothing happens
    freeHandle(h);
}

TEST(CardApiTest, ReaderNameWithoutOutArgumentFailsWithAClearRecord)
{
    VESKHandle* h = handleWithReaders(kTwoReaders);
    h->error = {5, 5};
    // The missing argument is reported by the return value alone: the stale 5, 5 is cleared and no
    // new kind is set.
    EXPECT_EQ(VESKListReader(h, nullptr), 0);
    VESKErrorInfo error{9, 9};
    ASSERT_EQ(VESKGetLastError(h, &error), 1);
    EXPECT_EQ(error.kind, 0u);
    EXPECT_EQ(error.detail, 0);
    freeHandle(h);
}

TEST(CardApiTest, FailedStatusQueryKeepsThePcscStatusWidenedAsSigned)
{
    VESKHandle* h = handleWithReaders(kTwoReaders);
    // A value that is no valid answer, to show that a failed query leaves the output as it was.
    int32_t present = 7;
    EXPECT_EQ(VESKGetCardStatus(h, &present), 0);
    EXPECT_EQ(present, 7);
    VESKErrorInfo first{}, second{};
    ASSERT_EQ(VESKGetLastError(h, &first), 1);
    ASSERT_EQ(VESKGetLastError(h, &second), 1);  // reading does not clear it
    EXPECT_EQ(first.kind, 1u);
    // The status 0x80100003 is negative as a signed 32-bit number, so widening it fills the upper
    // half with ones: 0xFFFFFFFF80100003, or -2146435069.
    EXPECT_EQ(first.detail, kInvalidHandleDetail);
    EXPECT_EQ(second.kind, first.kind);
    EXPECT_EQ(second.detail, first.detail);
    freeHandle(h);
}

TEST(CardApiTest, UnregisteredHandleIsRefusedWithoutTouchingItsRecord)
{
    // Lives on the stack and so was not handed out by the storage. Its record and the outputs
    // below carry marks that have to survive the refused calls.
    VESKHandle stray{};
    stray.error = {7, 7};
    char* name = nullptr;
    int32_t present = 3;
    VESKErrorInfo error{1, 1};
    EXPECT_EQ(VESKListReader(&stray, &name), 0);
    EXPECT_EQ(VESKGetCardStatus(&stray, &present), 0);
    EXPECT_EQ(VESKGetLastError(&stray, &error), 0);
    EXPECT_EQ(VESKFinalize(&stray), 0);
    EXPECT_EQ(VESKFinalize(nullptr), 0);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(present, 3);
    EXPECT_EQ(error.kind, 1u);
    EXPECT_EQ(stray.error.kind, 7u);
    EXPECT_EQ(stray.error.detail, 7);
}

TEST(CardApiTest, FinalizeFreesTheHandleAndItsKeyDataEvenWhenReleasingTheContextFails)
{
    VESKHandle* h = handleWithReaders(kTwoReaders);
    h->verificationKey.keyData.length = 270;
    h->verificationKey.keyData.data = static_cast<uint8_t*>(malloc(270));  // the leak checker sees it
    // The 0 reports only that releasing context 0 failed. The handle is gone all the same, so a
    // caller must not use it again or free it after this result.
    EXPECT_EQ(VESKFinalize(h), 0);
    EXPECT_FALSE(CheckedStorageIsValid(h));
    EXPECT_EQ(VESKFinalize(h), 0);  // the freed handle is refused
}

TEST(CommandLayerTest, PcscFailuresGiveKindOneWithTheStatus)
{
    VESKErrorInfo error{};
    // Functions of the command layer return 1 on failure and 0 on success, the reverse of the VESK
    // functions.
    EXPECT_EQ(CardFinalize(0, &error), 1u);
    EXPECT_EQ(error.kind, 1u);
    EXPECT_EQ(error.detail, kInvalidHandleDetail);

    error = {};
    char* readers = nullptr;
    // The mark 99 and the null pointer above must both survive, so a failed listing hands out
    // neither a length nor a buffer.
    uint32_t length = 99;
    EXPECT_EQ(CardListReaders(0, &readers, &length, &error), 1u);
    EXPECT_EQ(error.kind, 1u);
    EXPECT_EQ(error.detail, kInvalidHandleDetail);
    EXPECT_EQ(readers, nullptr);
    EXPECT_EQ(length, 99u);

    error = {};
    int32_t present = 5;
    EXPECT_EQ(CardGetCardStatus(0, "First Reader 00 00", &present, &error), 1u);
    EXPECT_EQ(error.kind, 1u);
    EXPECT_EQ(present, 5);
}

// The trace folder and settings are members, so they last for the whole test and cardMessages can
// still read the file after the settings have been removed.
class CardApiTraceTest : public ::testing::Test {
protected:
    std::vector<std::string> cardMessages() { return ownTraceMessages(folder.slashed() + traceFileName("TALVECARD")); }

    TraceSettingsFile settings;
    TraceFolder folder;
    ScopedTestTime time;
};

TEST_F(CardApiTraceTest, FailedOperationsTraceEntryCallFailureAndExit)
{
    VESKHandle* h = handleWithReaders(kTwoReaders);
    settings.write({{"PATH_CRDLIB", folder.slashed()}, {"LEVEL_CRDLIB", "15"}});
    int32_t present = 0;
    VESKGetCardStatus(h, &present);
    VESKFinalize(h);  // releasing the context fails; everything is released all the same
    VESKHandle stray{};
    VESKFinalize(&stray);
    settings.remove();

    // The whole sequence is compared, so one trace line added, dropped or moved in either layer
    // breaks the test. The reader list is freed before the context is released, and the failure
    // there does not keep ETFinalize from running. The stray handle gets no further than its
    // check: entry, error, exit.
    EXPECT_THAT(cardMessages(),
                ElementsAreArray<std::string>(
                    {"INF Enter Function; function name:VESKGetCardStatus()",
                     "INF Enter Function; function name:CardGetCardStatus",
                     "DBG call SCardGetStatusChange",
                     "ERR system call error; function name:SCardGetStatusChange;return code;-2146435069",
                     "INF Enter Function; function name:setError",
                     "INF Exit Function; function name:setError;return code;0",
                     "INF Exit Function; function name:CardGetCardStatus;return code;1",
                     "ERR CardGetCardStatus failed",
                     "INF Exit Function; function name:VESKGetCardStatus();return code;0",
                     "INF Enter Function; function name:VESKFinalize()",
                     "INF Enter Function; function name:CardFreeMemory",
                     "INF Exit Function; function name:CardFreeMemory;return code;0",
                     "INF Enter Function; function name:CardFinalize",
                     "DBG call SCardReleaseContext",
                     "ERR system call error; function name:SCardReleaseContext;return code;-2146435069",
                     "INF Enter Function; function name:setError",
                     "INF Exit Function; function name:setError;return code;0",
                     "INF Exit Function; function name:CardFinalize;return code;1",
                     "ERR CardFinalize failed",
                     "INF Enter Function; function name:ETFinalize()",
                     "INF Exit Function; function name:ETFinalize();return code;1",
                     "INF Exit Function; function name:VESKFinalize();return code;0",
                     "INF Enter Function; function name:VESKFinalize()",
                     "ERR invalid handle",
                     "INF Exit Function; function name:VESKFinalize();return code;0"}));
}

}  // namespace
