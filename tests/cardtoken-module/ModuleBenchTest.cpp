// Start and end of the module on the card bench, through the real pcscd.
#include "Bench.h"
#include "CheckedStorage.h"
#include "TestTime.h"
#include "TraceSettingsFile.h"
#include "VESKCardGlobals.h"
#include "VESKEventThread.h"
#include "VESKP11Context.h"
#include "VESKUtil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Drives the start and end of the module through the PKCS#11 entry points on the card bench, with
// pcscd running, without a reader or stopped. The tests share one piece of state, the global
// veskP11Context, and follow its address, its cardHandle and its reader name from call to call.
// C_Initialize makes or reuses the context and then tries to start the card library.
// C_Finalize(nullptr) removes the context only when there is a card library to release. Pointers
// are saved before a release so that they can be compared or looked up in checked storage
// afterwards.
class ModuleBenchTest : public ::testing::Test {
protected:
    void SetUp() override { bench::restoreDefault(); }
    void TearDown() override
    {
        // A refused C_Finalize leaves the global context behind, and the next test would start
        // with it. The card handle and the reader name are reached through the context, so the
        // context is freed last.
        if (veskP11Context != nullptr) {
            if (veskP11Context->cardHandle != nullptr)
                VESKFinalize(veskP11Context->cardHandle);
            VESKFreeReader(veskP11Context->readerName);
            VESKP11FreeContext();
        }
    }
};

TEST_F(ModuleBenchTest, InitialisesTheCardLibraryOnceAndFinalisesEverything)
{
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    ASSERT_NE(veskP11Context, nullptr);
    VESKHandle* handle = veskP11Context->cardHandle;
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(C_Initialize(nullptr), CKR_OK);  // not CKR_CRYPTOKI_ALREADY_INITIALIZED
    // The same address shows that the second call kept the running card library and did not start
    // another.
    EXPECT_EQ(veskP11Context->cardHandle, handle);

    EXPECT_EQ(C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(veskP11Context, nullptr);
    // The context is gone by now, so the handle is looked up by the address saved earlier.
    EXPECT_FALSE(CheckedStorageIsValid(handle));
    CK_INFO info;
    EXPECT_EQ(C_GetInfo(&info), CKR_FUNCTION_FAILED);
    EXPECT_EQ(C_Finalize(nullptr), CKR_FUNCTION_FAILED);
}

TEST_F(ModuleBenchTest, FinalizeWithAnArgumentKeepsTheOpenSessionAndReleasesOnlyTheReaderName)
{
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    CK_ULONG count = 0;
    // A null list asks for the number of slots only. The call also leaves the reader name in the
    // context, which the test needs below.
    ASSERT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    char* readerName = veskP11Context->readerName;
    ASSERT_NE(readerName, nullptr);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(C_OpenSession(0, 0, nullptr, nullptr, &session), CKR_OK);
    VESKHandle* handle = veskP11Context->cardHandle;
    ASSERT_NE(handle->cardHandle, 0);

    int reserved = 0;
    // The call is refused but still has an effect: the reader name is released before the answer.
    EXPECT_EQ(C_Finalize(&reserved), CKR_FUNCTION_FAILED);
    ASSERT_NE(veskP11Context, nullptr);
    EXPECT_EQ(veskP11Context->readerName, nullptr);
    EXPECT_FALSE(CheckedStorageIsValid(readerName));
    // The session, its card connection and the card library stay.
    EXPECT_EQ(veskP11Context->numOpened, 1u);
    EXPECT_EQ(veskP11Context->cardHandle, handle);
    EXPECT_NE(handle->cardHandle, 0);
    CK_SESSION_INFO info{};
    EXPECT_EQ(C_GetSessionInfo(session, &info), CKR_OK);

    EXPECT_EQ(C_Finalize(nullptr), CKR_OK);  // closes the session before the card library goes
    EXPECT_EQ(veskP11Context, nullptr);
    EXPECT_FALSE(CheckedStorageIsValid(handle));
}

TEST_F(ModuleBenchTest, WithoutAReaderTheContextWaitsForTheNextInitialisation)
{
    bench::startDaemonWithoutReaders();
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);  // the card library failed, yet the answer is OK
    ASSERT_NE(veskP11Context, nullptr);
    EXPECT_EQ(veskP11Context->cardHandle, nullptr);
    CK_ULONG count = 7;
    // The preset 7 must survive, which shows that a failed call does not write the count.
    EXPECT_EQ(C_GetSlotList(CK_FALSE, nullptr, &count), CKR_FUNCTION_FAILED);  // the first slot call
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(C_Finalize(nullptr), CKR_FUNCTION_FAILED);
    // Saved to show that the next initialisation fills in this context instead of making a second
    // one.
    VESKP11Context* context = veskP11Context;

    bench::restoreDefault();  // a reader is attached
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(veskP11Context, context);
    EXPECT_NE(veskP11Context->cardHandle, nullptr);
    EXPECT_EQ(C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(veskP11Context, nullptr);
}

TEST_F(ModuleBenchTest, WithoutThePcscServiceNoHandleIsMade)
{
    bench::stopDaemon();
    VESKHandle untouched{};
    VESKHandle* handle = &untouched;
    // VESKInitialize answers 0 for failure, unlike the CKR codes. The handle points to a local
    // object beforehand, so any write to the output would show.
    EXPECT_EQ(VESKInitialize(&handle), 0);
    EXPECT_EQ(handle, &untouched);

    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    ASSERT_NE(veskP11Context, nullptr);
    EXPECT_EQ(veskP11Context->cardHandle, nullptr);
    EXPECT_EQ(C_Finalize(nullptr), CKR_FUNCTION_FAILED);
    EXPECT_NE(veskP11Context, nullptr);
}

TEST_F(ModuleBenchTest, StartAndEndTraceTheCardLibraryCalls)
{
    TraceSettingsFile settings;
    TraceFolder folder;
    ScopedTestTime time;
    settings.write({{"PATH_PKCS11", folder.slashed()}, {"LEVEL_PKCS11", "15"}});

    bench::startDaemonWithoutReaders();
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);  // the card library fails to start
    bench::restoreDefault();
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);  // it starts now
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);  // already started: not called again
    ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    settings.remove();

    std::vector<std::string> messages;
    // C_Finalize(nullptr) closes the sessions on its way, and those lines would stand between its
    // own. They are dropped wherever the name occurs in a message.
    for (const std::string& m : ownTraceMessages(folder.slashed() + traceFileName("TALVETOKEN")))
        if (m.find("C_CloseAllSessions") == std::string::npos)  // its own lines are the sessions' tests
            messages.push_back(m);
    // The three starts differ in the middle. The first calls VESKInitialize and logs its result 0
    // as an error, yet ends with return code 0. The second calls it without an error, and the
    // third has no such line because the handle already exists.
    EXPECT_THAT(messages, ::testing::ElementsAre(
                              "INF Enter Function; function name:C_Initialize():start",
                              "DBG C_Initialize(in):pInitialize_args=0x00000000", "DBG C_Initialize:VESKInitialize()",
                              "ERR system call error; function name:VESKInitialize;return code;0",
                              "INF Exit Function; function name:C_Initialize():end;return code;0",
                              "INF Enter Function; function name:C_Initialize():start",
                              "DBG C_Initialize(in):pInitialize_args=0x00000000", "DBG C_Initialize:VESKInitialize()",
                              "INF Exit Function; function name:C_Initialize():end;return code;0",
                              "INF Enter Function; function name:C_Initialize():start",
                              "DBG C_Initialize(in):pInitialize_args=0x00000000",
                              "INF Exit Function; function name:C_Initialize():end;return code;0",
                              "INF Enter Function; function name:C_Finalize():start", "DBG C_Finalize:VESKFinalize()",
                              "INF Exit Function; function name:C_Finalize():end;return code;0"));
}

TEST_F(ModuleBenchTest, OneKeychainEventThreadServesEveryInitialisation)
{
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    ASSERT_EQ(gMultiThreaded, 1);
    // Taken before the end of the module, so that it can be compared with the global after the
    // second start.
    const pthread_t thread = gEventThread;
    EXPECT_EQ(gEndCallBack.load(), 1);
    EXPECT_EQ(ETGetSmartcardCount(), 0);  // Linux has no smart-card keychains
    ASSERT_EQ(C_Finalize(nullptr), CKR_OK);

    ScopedTestTime time;  // records any wait of the second initialisation
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    EXPECT_NE(veskP11Context->cardHandle, nullptr);
    EXPECT_TRUE(time->sleeps().empty());
    EXPECT_TRUE(pthread_equal(thread, gEventThread));
    EXPECT_EQ(C_Finalize(nullptr), CKR_OK);
}

}  // namespace
