// Module entry without the card bench: the function list, the context's states that need no card
// library, and the entry points' trace lines.
#include "CheckedStorage.h"
#include "TestTime.h"
#include "TraceSettingsFile.h"
#include "VESKP11Context.h"
#include "VESKP11ReturnCodes.h"
#include "VESKUtil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

using ::testing::ElementsAreArray;

namespace {

// Checks what the module does when no card library is running: the function list, the context made
// by a refused C_Initialize, the session handle and the trace lines. Most tests begin with
// makeContextOnly and then change or inspect the global veskP11Context directly. Where a card
// library handle is needed, a hand-made one that cannot be released properly is put into the
// context, and C_Finalize takes it over. TearDown frees what a test leaves behind, because the
// context is global and would reach the next test. ModuleTraceTest adds trace settings and a
// folder of its own to the same set-up.
class ModuleTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // No card library is released here, since the tests leave cardHandle null or let
        // C_Finalize take it away. The reader name goes first because it is reached through the
        // context.
        if (veskP11Context != nullptr) {
            VESKFreeReader(veskP11Context->readerName);
            VESKP11FreeContext();
        }
    }

    // Context only: made by a refused initialisation.
    void makeContextOnly()
    {
        // Even an argument structure with all fields zero is refused, but the context is already
        // made by then. That gives the tests a context without touching a card.
        CK_C_INITIALIZE_ARGS args{};
        ASSERT_EQ(C_Initialize(&args), CKR_FUNCTION_FAILED);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_NE(veskP11Context, nullptr);
    }
};

TEST_F(ModuleTest, FunctionListHoldsTheBuiltEntryPointsAtTheirStandardPositions)
{
    CK_FUNCTION_LIST_PTR list = nullptr;
    ASSERT_EQ(C_GetFunctionList(&list), CKR_OK);  // before any C_Initialize
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->version.major, 2);
    EXPECT_EQ(list->version.minor, 2);

    // Positions count from 1 in the order of the standard's function pointers, with the version
    // field left out. A position missing here, such as 10 to 12, must hold a null pointer, so a
    // new entry point has to be added to this map as well.
    const std::map<int, void*> filled = {
        // clang-format off
        {1, reinterpret_cast<void*>(C_Initialize)},
        {2, reinterpret_cast<void*>(C_Finalize)},
        {3, reinterpret_cast<void*>(C_GetInfo)},
        {4, reinterpret_cast<void*>(C_GetFunctionList)},
        {5, reinterpret_cast<void*>(C_GetSlotList)},
        {6, reinterpret_cast<void*>(C_GetSlotInfo)},
        {7, reinterpret_cast<void*>(C_GetTokenInfo)},
        {8, reinterpret_cast<void*>(C_GetMechanismList)},
        {9, reinterpret_cast<void*>(C_GetMechanismInfo)},
        {13, reinterpret_cast<void*>(C_OpenSession)},
        {14, reinterpret_cast<void*>(C_CloseSession)},
        {15, reinterpret_cast<void*>(C_CloseAllSessions)},
        {16, reinterpret_cast<void*>(C_GetSessionInfo)},
        {19, reinterpret_cast<void*>(C_Login)},
        {20, reinterpret_cast<void*>(C_Logout)},
        {21, reinterpret_cast<void*>(C_CreateObject)},
        {23, reinterpret_cast<void*>(C_DestroyObject)},
        {25, reinterpret_cast<void*>(C_GetAttributeValue)},
        {27, reinterpret_cast<void*>(C_FindObjectsInit)},
        {28, reinterpret_cast<void*>(C_FindObjects)},
        {29, reinterpret_cast<void*>(C_FindObjectsFinal)},
        {38, reinterpret_cast<void*>(C_DigestInit)},
        {40, reinterpret_cast<void*>(C_DigestUpdate)},
        {42, reinterpret_cast<void*>(C_DigestFinal)},
        {43, reinterpret_cast<void*>(C_SignInit)},
        {44, reinterpret_cast<void*>(C_Sign)},
        {49, reinterpret_cast<void*>(C_VerifyInit)},
        {50, reinterpret_cast<void*>(C_Verify)},
        // clang-format on
    };
    void* positions[68];
    // Copies the pointers from C_Initialize onwards into an array, so that position p is element p
    // - 1. C_Initialize is element 0 and C_Verify, position 50, is element 49. The array size has
    // to match the number of function pointers in the structure.
    memcpy(positions, &list->C_Initialize, sizeof positions);
    for (int p = 1; p <= 68; ++p) {
        const auto it = filled.find(p);
        EXPECT_EQ(positions[p - 1], it == filled.end() ? nullptr : it->second) << "position " << p;
    }
    // Checks one gap by its member name too, which does not depend on the position arithmetic
    // above.
    EXPECT_EQ(list->C_GetObjectSize, nullptr);  // position 24, although exported by name

    CK_FUNCTION_LIST_PTR again = nullptr;
    ASSERT_EQ(C_GetFunctionList(&again), CKR_OK);
    // Callers share one list, so the pointer is not theirs to free.
    EXPECT_EQ(again, list);
    EXPECT_EQ(C_GetFunctionList(nullptr), CKR_FUNCTION_FAILED);
}

TEST_F(ModuleTest, WithoutAContextOnlyTheFunctionListWorks)
{
    CK_INFO info{};
    EXPECT_EQ(C_GetInfo(&info), CKR_FUNCTION_FAILED);
    EXPECT_EQ(C_Finalize(nullptr), CKR_FUNCTION_FAILED);
    // The refused calls must not create a context as a side effect.
    EXPECT_EQ(veskP11Context, nullptr);
}

TEST_F(ModuleTest, RefusedInitialisationArgumentsStillLeaveAContext)
{
    makeContextOnly();
    EXPECT_EQ(veskP11Context->cardHandle, nullptr);

    CK_INFO info;
    // The fill makes bytes the call does not write visible. With a zeroed structure, the NUL
    // padding compared below would match even if it had never been written.
    memset(&info, 0xAA, sizeof info);
    ASSERT_EQ(C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(info.cryptokiVersion.major, 2);
    EXPECT_EQ(info.cryptokiVersion.minor, 2);
    // The initialiser sets the remaining elements to zero: four letters and 28 NULs here, twelve
    // characters and 20 NULs in the description. All 32 bytes are compared, so blank padding would
    // fail.
    unsigned char manufacturer[32] = {'V', 'E', 'S', 'K'};
    unsigned char description[32] = {'V', 'E', 'S', 'K', ' ', 'P', 'K', 'C', 'S', '#', '1', '1'};
    EXPECT_EQ(memcmp(info.manufacturerID, manufacturer, 32), 0);  // NUL-filled, not blank-padded
    EXPECT_EQ(memcmp(info.libraryDescription, description, 32), 0);
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(info.libraryVersion.major, 1);
    EXPECT_EQ(info.libraryVersion.minor, 0);
    EXPECT_EQ(C_GetInfo(nullptr), CKR_FUNCTION_FAILED);
    // Without a card library the card operation fails at its first slot call.
    CK_ULONG count = 7;
    EXPECT_EQ(C_GetSlotList(CK_FALSE, nullptr, &count), CKR_FUNCTION_FAILED);
    EXPECT_EQ(count, 7u);

    // The next initialisation reuses the context as it is.
    VESKP11Context* context = veskP11Context;
    // A mark set by hand. It is still there after the second refused initialisation only if the
    // context was neither rebuilt nor cleared.
    context->numSlots = 1;
    makeContextOnly();
    EXPECT_EQ(veskP11Context, context);
    EXPECT_EQ(veskP11Context->numSlots, 1u);
}

TEST_F(ModuleTest, FinalizeWithAnArgumentReleasesTheReaderNameAndKeepsTheContext)
{
    makeContextOnly();
    // Taken from checked storage so that its release can be seen afterwards by asking whether the
    // address is still valid.
    char* copy = static_cast<char*>(CheckedStorageAllocate(8));
    veskP11Context->readerName = copy;
    int reserved = 0;
    EXPECT_EQ(C_Finalize(&reserved), CKR_FUNCTION_FAILED);
    EXPECT_EQ(veskP11Context->readerName, nullptr);
    EXPECT_FALSE(CheckedStorageIsValid(copy));
    EXPECT_EQ(C_Finalize(nullptr), CKR_FUNCTION_FAILED);  // no card library: the context stays
    EXPECT_NE(veskP11Context, nullptr);
}

// A registered card library handle without a PC/SC context: releasing it fails.
VESKHandle* handleThatFailsToRelease()
{
    // Comes from checked storage, so the test can ask after the release whether the address is
    // still registered.
    auto* h = static_cast<VESKHandle*>(CheckedStorageAllocate(sizeof(VESKHandle)));
    // Two NUL bytes are an empty list in the PC/SC form, where each name ends with a NUL and one
    // more NUL ends the list. This block comes from calloc and not from checked storage.
    h->readerList = static_cast<char*>(calloc(2, 1));
    return h;
}

TEST_F(ModuleTest, FailedCardLibraryReleaseKeepsTheContextWithoutHandle)
{
    makeContextOnly();
    VESKHandle* handle = handleThatFailsToRelease();
    // From here on the context owns the handle. C_Finalize releases it, and the test may use the
    // pointer only as an address to look up.
    veskP11Context->cardHandle = handle;
    EXPECT_EQ(C_Finalize(nullptr), CKR_FUNCTION_FAILED);
    ASSERT_NE(veskP11Context, nullptr);
    // The handle has to leave the context even on failure, because its storage is released and the
    // pointer would otherwise dangle in a context that lives on.
    EXPECT_EQ(veskP11Context->cardHandle, nullptr);
    EXPECT_FALSE(CheckedStorageIsValid(handle));  // released all the same
}

TEST_F(ModuleTest, EverySessionHandleIsTheContextAddress)
{
    // Without a context its address is null, which as a number equals 0. Handle 0 therefore has to
    // be refused explicitly and not just compared with the address.
    EXPECT_FALSE(VESKP11IsSessionHandle(0));
    makeContextOnly();
    const CK_SESSION_HANDLE session = VESKP11SessionHandle();
    // There is one context, so sessions cannot be told apart by their handles. A handle is valid
    // when it equals this address, and one byte further is already refused.
    EXPECT_EQ(session, reinterpret_cast<uintptr_t>(veskP11Context));
    EXPECT_TRUE(VESKP11IsSessionHandle(session));
    EXPECT_FALSE(VESKP11IsSessionHandle(session + 1));
    EXPECT_FALSE(VESKP11IsSessionHandle(0));
    // A CKR code is not enough to count as a module result: CKR_BUFFER_TOO_SMALL is accepted and
    // CKR_ARGUMENTS_BAD is not.
    EXPECT_TRUE(VESKP11IsModuleResult(CKR_BUFFER_TOO_SMALL));
    EXPECT_FALSE(VESKP11IsModuleResult(CKR_ARGUMENTS_BAD));
}

// Adds tracing to the context tests. SetUp writes the settings before the test body runs, so the
// first entry point called already traces into this test's folder. The members are destroyed after
// the inherited TearDown, so the folder still exists while the context is freed.
class ModuleTraceTest : public ModuleTest {
protected:
    // With 255 the tests see INF, DBG and ERR lines. The level 5 used further down leaves out the
    // DBG lines.
    void SetUp() override { settings.write({{"PATH_PKCS11", folder.slashed()}, {"LEVEL_PKCS11", "255"}}); }
    std::vector<std::string> tokenMessages()
    {
        return ownTraceMessages(folder.slashed() + traceFileName("TALVETOKEN"));
    }

    TraceSettingsFile settings;
    TraceFolder folder;
    ScopedTestTime time;
};

TEST_F(ModuleTraceTest, EntryPointsTraceStartInputsRefusalsOutputsAndEnd)
{
    // The order of these calls is the order of the expected lines. Their results are not checked
    // here, as the trace shows them as return codes.
    CK_FUNCTION_LIST_PTR list = nullptr;
    C_GetFunctionList(&list);
    C_GetFunctionList(nullptr);
    C_Finalize(nullptr);  // no context: no exit line
    CK_C_INITIALIZE_ARGS args{};
    C_Initialize(&args);
    CK_INFO info;
    C_GetInfo(&info);
    C_GetInfo(nullptr);

    // Return code 6 is CKR_FUNCTION_FAILED. Addresses are compared as hex8 writes them, and a null
    // pointer appears as 0x00000000. Not every refusal has an ERR line: C_GetFunctionList and
    // C_Finalize write one, while C_Initialize and C_GetInfo show only the code on their exit
    // line.
    EXPECT_THAT(tokenMessages(),
                ElementsAreArray({
                    std::string("INF Enter Function; function name:C_GetFunctionList():start"),
                    "DBG C_GetFunctionList(in):ppFunctionList=" + hex8(&list),
                    "DBG C_GetFunctionList(out):*ppFunctionList=" + hex8(list),
                    std::string("INF Exit Function; function name:C_GetFunctionList():end;return code;0"),
                    std::string("INF Enter Function; function name:C_GetFunctionList():start"),
                    std::string("DBG C_GetFunctionList(in):ppFunctionList=0x00000000"),
                    std::string("ERR C_GetFunctionList():ppFunctionList == NULL"),
                    std::string("INF Exit Function; function name:C_GetFunctionList():end;return code;6"),
                    std::string("INF Enter Function; function name:C_Finalize():start"),
                    std::string("ERR C_Finalize:veskP11Context == NULL"),
                    std::string("INF Enter Function; function name:C_Initialize():start"),
                    "DBG C_Initialize(in):pInitialize_args=" + hex8(&args),
                    std::string("INF Exit Function; function name:C_Initialize():end;return code;6"),
                    std::string("INF Enter Function; function name:C_GetInfo():start"),
                    "DBG C_GetInfo(in):pInfo=" + hex8(&info),
                    std::string("DBG C_GetInfo(out):pInfo->cryptokiVersion.major=2"),
                    std::string("DBG C_GetInfo(out):pInfo->cryptokiVersion.minor=2"),
                    std::string("DBG C_GetInfo(out):pInfo->manufacturerID=VESK"),
                    std::string("DBG C_GetInfo(out):pInfo->flags:0x00000000"),
                    std::string("DBG C_GetInfo(out):pInfo->libraryDescription=VESK PKCS#11"),
                    std::string("DBG C_GetInfo(out):pInfo->libraryVersion.major=1"),
                    std::string("DBG C_GetInfo(out):pInfo->libraryVersion.minor=0"),
                    std::string("INF Exit Function; function name:C_GetInfo():end;return code;0"),
                    std::string("INF Enter Function; function name:C_GetInfo():start"),
                    std::string("DBG C_GetInfo(in):pInfo=0x00000000"),
                    std::string("INF Exit Function; function name:C_GetInfo():end;return code;6"),
                }));
    // No card library was started by these calls, so its own trace file must not have been
    // created.
    EXPECT_FALSE(fileExists(folder.slashed() + traceFileName("TALVECARD")));
    // The messages above lack the source file name, so the whole lines are read again. The size is
    // asserted first because the next checks index the first two lines.
    const auto lines = ownTraceLines(folder.slashed() + traceFileName("TALVETOKEN"));
    ASSERT_GE(lines.size(), 2u);
    // The enter line comes from one source file and the input line after it from another.
    EXPECT_NE(lines[0].find(",VESKP11Function.cpp("), std::string::npos);
    EXPECT_NE(lines[1].find(",VESKP11Trace.cpp("), std::string::npos);
    // The enter and exit lines of an entry point carry its own file, also where a body returns
    // through the frame.
    for (const std::string& line : lines) {
        if (line.find("function name:C_Initialize()") != std::string::npos
            || line.find("function name:C_GetInfo()") != std::string::npos) {
            EXPECT_NE(line.find(",VESKP11Initialize.cpp("), std::string::npos) << line;
        }
    }
}

TEST_F(ModuleTraceTest, FailedCardLibraryReleaseIsASystemCallError)
{
    makeContextOnly();
    veskP11Context->cardHandle = handleThatFailsToRelease();
    // The context is made while the settings still name the first folder. Switching to a new one
    // afterwards keeps the lines of C_Initialize out of the comparison.
    TraceFolder fresh;
    settings.write({{"PATH_PKCS11", fresh.slashed()}, {"LEVEL_PKCS11", "5"}});
    C_Finalize(nullptr);
    // The two codes have different meanings: 0 is VESKFinalize's own answer for failure, and 6 is
    // what C_Finalize makes of it. The failed C_CloseAllSessions does not stop C_Finalize from
    // going on to the card library.
    EXPECT_THAT(ownTraceMessages(fresh.slashed() + traceFileName("TALVETOKEN")),
                ElementsAreArray({
                    "INF Enter Function; function name:C_Finalize():start",
                    // Open sessions are closed first; with none open that fails harmlessly.
                    "INF Enter Function; function name:C_CloseAllSessions():start",
                    "ERR C_CloseAllSessions():veskP11Context->numOpened <= 0",
                    "INF Exit Function; function name:C_CloseAllSessions():end;return code;6",
                    "ERR system call error; function name:VESKFinalize;return code;0",
                    "INF Exit Function; function name:C_Finalize():end;return code;6",
                }));
}

}  // namespace
