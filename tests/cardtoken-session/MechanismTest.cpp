// The mechanism entry points, which need no card library, and the slot entry points' refusal
// while the card library is missing: the Context only state, without the card bench.
#include "P11Module.h"
#include "TraceSettingsFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// The test's own view of a row in the module's exported table. The table is reached by a cast from
// a bare address, so the order and the widths of these fields must match the module's; a
// difference would not show at compile time.
struct MechanismRow {
    CK_MECHANISM_TYPE type;
    CK_ULONG ulMinKeySize;
    CK_ULONG ulMaxKeySize;
    CK_FLAGS flags;
};

// Brings the module into a state with a context but no card library, which the mechanism calls can
// work in and the slot calls must refuse.
class ContextOnlyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Refused arguments leave a context without a card library (a reused one stays so).
        CK_C_INITIALIZE_ARGS args{};
        // A fatal assertion in SetUp keeps the test body from running, so no test goes on with the
        // module in another state.
        ASSERT_EQ(module->C_Initialize(&args), CKR_FUNCTION_FAILED);
    }

    P11Module module;
};

TEST_F(ContextOnlyTest, MechanismListCountsAndFillsUpToTheCapacity)
{
    // Starts at a value that is not the answer, so the 3 below must have been written by the call.
    CK_ULONG count = 99;
    ASSERT_EQ(module->C_GetMechanismList(0, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 3u);

    // The capacity passed in, the result, and the entries that must have been written for it.
    struct Case {
        CK_ULONG capacity;
        CK_RV rv;
        std::vector<CK_MECHANISM_TYPE> written;
    };
    // A list that is too small is still filled as far as it goes: capacity 2 gets the first two
    // entries together with CKR_BUFFER_TOO_SMALL, and the count says 3, the size needed.
    const Case cases[] = {
        {2, CKR_BUFFER_TOO_SMALL, {CKM_RSA_PKCS, CKM_SHA_1}},
        {3, CKR_OK, {CKM_RSA_PKCS, CKM_SHA_1, CKM_SHA256}},
        {10, CKR_OK, {CKM_RSA_PKCS, CKM_SHA_1, CKM_SHA256}},
    };
    for (const Case& c : cases) {
        // The list has room for 10 whatever capacity is claimed, so a write beyond the claimed
        // capacity lands in a marked entry and is seen.
        std::vector<CK_MECHANISM_TYPE> list(10, 0xEEEE);
        // The count is both input and output: the call before left 3 in it, so it is set anew in
        // every round.
        count = c.capacity;
        EXPECT_EQ(module->C_GetMechanismList(0, list.data(), &count), c.rv) << c.capacity;
        EXPECT_EQ(count, 3u) << c.capacity;
        std::vector<CK_MECHANISM_TYPE> expected = c.written;
        // For capacity 2 this gives the two types followed by eight marks, which checks the
        // written part and the untouched rest in one comparison.
        expected.resize(10, 0xEEEE);  // nothing beyond what fits
        EXPECT_EQ(list, expected) << c.capacity;
    }

    CK_MECHANISM_TYPE one = 0xEEEE;
    // A list with capacity 0 is refused as an argument and not answered with CKR_BUFFER_TOO_SMALL,
    // so the count does not tell the size needed.
    count = 0;
    EXPECT_EQ(module->C_GetMechanismList(0, &one, &count), CKR_FUNCTION_FAILED);
    EXPECT_EQ(one, 0xEEEEu);
    EXPECT_EQ(module->C_GetMechanismList(0, nullptr, nullptr), CKR_FUNCTION_FAILED);
    count = 10;
    EXPECT_EQ(module->C_GetMechanismList(1, nullptr, &count), CKR_FUNCTION_FAILED);
    // The slot is checked before the count is written, so a refusal leaves the caller's value.
    EXPECT_EQ(count, 10u);
}

TEST_F(ContextOnlyTest, MechanismInfoAnswersTheTableRows)
{
    struct Case {
        CK_MECHANISM_TYPE type;
        CK_MECHANISM_INFO info;
    };
    // The flags 0x2801 are CKF_HW (0x1), CKF_SIGN (0x800) and CKF_VERIFY (0x2000); 0x400 is
    // CKF_DIGEST. The digests have no key, hence sizes of 0.
    const Case cases[] = {
        {CKM_RSA_PKCS, {1024, 2048, 0x2801}},
        {CKM_SHA_1, {0, 0, 0x400}},
        {CKM_SHA256, {0, 0, 0x400}},
    };
    for (const Case& c : cases) {
        // Filled with 7, a value no row holds, so a field the call leaves out is noticed.
        CK_MECHANISM_INFO info{7, 7, 7};
        ASSERT_EQ(module->C_GetMechanismInfo(0, c.type, &info), CKR_OK) << c.type;
        EXPECT_EQ(info.ulMinKeySize, c.info.ulMinKeySize) << c.type;
        EXPECT_EQ(info.ulMaxKeySize, c.info.ulMaxKeySize) << c.type;
        EXPECT_EQ(info.flags, c.info.flags) << c.type;
    }

    CK_MECHANISM_INFO info{7, 7, 7};
    EXPECT_EQ(module->C_GetMechanismInfo(0, 3, &info), CKR_FUNCTION_FAILED);  // not CKR_MECHANISM_INVALID
    EXPECT_EQ(module->C_GetMechanismInfo(0, CKM_SHA512, &info), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_GetMechanismInfo(1, CKM_RSA_PKCS, &info), CKR_FUNCTION_FAILED);
    // Still 7 after three refusals: neither an unknown type nor a wrong slot writes to the
    // caller's structure.
    EXPECT_EQ(info.flags, 7u);
    EXPECT_EQ(module->C_GetMechanismInfo(0, CKM_RSA_PKCS, nullptr), CKR_FUNCTION_FAILED);
}

TEST_F(ContextOnlyTest, ExportedMechanismTableIsTheListInOrder)
{
    // The symbol is the table itself, so its address is that of the first row; the number of rows
    // is a separate exported variable, which has to be read through its address.
    const auto* table = static_cast<const MechanismRow*>(module.symbol("supportedMechanisms"));
    const auto* rows = static_cast<const CK_ULONG*>(module.symbol("numSupportedMechanisms"));
    ASSERT_NE(table, nullptr);
    ASSERT_NE(rows, nullptr);
    // Fatal on purpose: the vector below has three entries and the loop runs to the exported
    // number, so a larger one would read past the end.
    ASSERT_EQ(*rows, 3u);
    std::vector<CK_MECHANISM_TYPE> listed(3);
    CK_ULONG count = 3;
    ASSERT_EQ(module->C_GetMechanismList(0, listed.data(), &count), CKR_OK);
    // Index i must mean the same mechanism in the table and in the list, and C_GetMechanismInfo
    // must answer from the same values.
    for (CK_ULONG i = 0; i < *rows; ++i) {
        EXPECT_EQ(table[i].type, listed[i]);
        CK_MECHANISM_INFO info{};
        ASSERT_EQ(module->C_GetMechanismInfo(0, table[i].type, &info), CKR_OK);
        EXPECT_EQ(table[i].ulMinKeySize, info.ulMinKeySize);
        EXPECT_EQ(table[i].ulMaxKeySize, info.ulMaxKeySize);
        EXPECT_EQ(table[i].flags, info.flags);
    }
}

TEST_F(ContextOnlyTest, SlotEntryPointsNeedTheCardLibrary)
{
    // Any value will do that a successful call would not leave, as the refusal must not touch it.
    CK_ULONG count = 5;
    EXPECT_EQ(module->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_FUNCTION_FAILED);
    EXPECT_EQ(count, 5u);
    CK_SLOT_INFO info;
    // Every byte is set to 0xAA, so the 8-byte flags read as sixteen hex digits A as long as
    // nothing is written.
    memset(&info, 0xAA, sizeof info);
    EXPECT_EQ(module->C_GetSlotInfo(0, &info), CKR_FUNCTION_FAILED);
    EXPECT_EQ(info.flags, 0xAAAAAAAAAAAAAAAAu);  // untouched
}

// The same state with tracing into a folder of its own, for tests that compare the lines written.
class ContextOnlyTraceTest : public ContextOnlyTest {
protected:
    void SetUp() override
    {
        // The base runs first, so its refused C_Initialize comes before the settings are written;
        // the lists expected below hold no line of it.
        ContextOnlyTest::SetUp();
        settings.write({{"PATH_PKCS11", folder.slashed()}, {"LEVEL_PKCS11", "255"}});
    }
    // Reads the whole folder anew each time and so returns all lines since the start of the test,
    // not just the latest.
    std::vector<std::string> messages() { return tokenTraceMessages(folder.path()); }

    TraceSettingsFile settings;
    TraceFolder folder;
};

TEST_F(ContextOnlyTraceTest, MechanismListTracesInputsOutputsAndARefusalAsDebugLine)
{
    // Room for two of the three mechanisms, so the first call ends with 336, which is
    // CKR_BUFFER_TOO_SMALL (0x150).
    CK_MECHANISM_TYPE list[2];
    CK_ULONG count = 2;
    module->C_GetMechanismList(0, list, &count);
    // The three calls show how refusals differ: capacity 0 leaves a DBG line, a missing count an
    // ERR line.
    count = 0;
    module->C_GetMechanismList(0, list, &count);
    // Two arguments are wrong here, the slot and the count. The trace names the count, so that
    // test comes first; the line with *pulCount is absent because there is nothing to read.
    module->C_GetMechanismList(1, nullptr, nullptr);

    EXPECT_THAT(messages(),
                ElementsAreArray({
                    std::string("INF Enter Function; function name:C_GetMechanismList():start"),
                    std::string("DBG C_GetMechanismList(in):slotID=0"),
                    "DBG C_GetMechanismList(in):pMechanismList=" + hex8(list),
                    "DBG C_GetMechanismList(in):pulCount=" + hex8(&count),
                    std::string("DBG C_GetMechanismList(in):*pulCount=2"),
                    std::string("DBG C_GetMechanismList(out):*pulCount=3"),
                    std::string("DBG C_GetMechanismList(out):pMechanismList[0]=0x00000001"),
                    std::string("INF Exit Function; function name:C_GetMechanismList():end;return code;336"),
                    std::string("INF Enter Function; function name:C_GetMechanismList():start"),
                    std::string("DBG C_GetMechanismList(in):slotID=0"),
                    "DBG C_GetMechanismList(in):pMechanismList=" + hex8(list),
                    "DBG C_GetMechanismList(in):pulCount=" + hex8(&count),
                    std::string("DBG C_GetMechanismList(in):*pulCount=0"),
                    std::string("DBG C_GetMechanismList():pMechanismList && *pulCount=0x00000000"),
                    std::string("INF Exit Function; function name:C_GetMechanismList():end;return code;6"),
                    std::string("INF Enter Function; function name:C_GetMechanismList():start"),
                    std::string("DBG C_GetMechanismList(in):slotID=1"),
                    std::string("DBG C_GetMechanismList(in):pMechanismList=0x00000000"),
                    std::string("DBG C_GetMechanismList(in):pulCount=0x00000000"),
                    std::string("ERR C_GetMechanismList():pulCount = NULL"),
                    std::string("INF Exit Function; function name:C_GetMechanismList():end;return code;6"),
                }));
}

TEST_F(ContextOnlyTraceTest, MechanismInfoTracesNoInputsAndNoLineForAnUnknownType)
{
    CK_MECHANISM_INFO info;
    module->C_GetMechanismInfo(0, CKM_RSA_PKCS, &info);
    module->C_GetMechanismInfo(0, 3, &info);
    module->C_GetMechanismInfo(1, CKM_RSA_PKCS, &info);
    module->C_GetMechanismInfo(0, CKM_RSA_PKCS, nullptr);

    // No expected line depends on an address, since this entry point does not trace its inputs, so
    // plain literals are enough. The type 3 leaves only the enter and exit lines, and its refusal
    // shows in code 6 alone.
    EXPECT_THAT(messages(), ElementsAre("INF Enter Function; function name:C_GetMechanismInfo():start",
                                        "DBG C_GetMechanismInfo(out):type:0x00000001",
                                        "DBG C_GetMechanismInfo(out):pInfo->ulMinKeySize=1024",
                                        "DBG C_GetMechanismInfo(out):pInfo->ulMaxKeySize=2048",
                                        "DBG C_GetMechanismInfo(out):pInfo->flags=0x00002801",
                                        "INF Exit Function; function name:C_GetMechanismInfo():end;return code;0",
                                        "INF Enter Function; function name:C_GetMechanismInfo():start",
                                        "INF Exit Function; function name:C_GetMechanismInfo():end;return code;6",
                                        "INF Enter Function; function name:C_GetMechanismInfo():start",
                                        "ERR C_GetMechanismInfo():slotID != 0",
                                        "INF Exit Function; function name:C_GetMechanismInfo():end;return code;6",
                                        "INF Enter Function; function name:C_GetMechanismInfo():start",
                                        "ERR C_GetMechanismInfo():pInfo = NULL",
                                        "INF Exit Function; function name:C_GetMechanismInfo():end;return code;6"));
}

TEST_F(ContextOnlyTraceTest, SlotEntryPointsNameTheMissingCardLibrary)
{
    CK_ULONG count = 1;
    module->C_GetSlotList(CK_TRUE, nullptr, &count);
    CK_SLOT_INFO info;
    module->C_GetSlotInfo(0, &info);

    // The texts are compared whole, so their small differences count: the exit line of
    // C_GetSlotInfo has no parentheses after the name, while that of C_GetSlotList has them. A
    // change of a trace text must be made here too.
    EXPECT_THAT(messages(), ElementsAreArray({
                                std::string("INF Enter Function; function name:C_GetSlotList():start"),
                                std::string("DBG C_GetSlotList(in):tokenPresent=1"),
                                std::string("DBG C_GetSlotList(in):pSlotList=0x00000000"),
                                std::string("DBG C_GetSlotList(in):*pulCount=1"),
                                std::string("ERR C_GetSlotList():cardHandle == NULL"),
                                std::string("INF Exit Function; function name:C_GetSlotList():end;return code;6"),
                                std::string("INF Enter Function; function name:C_GetSlotInfo():start"),
                                std::string("DBG C_GetSlotInfo(in):slotID=0"),
                                "DBG C_GetSlotInfo(in):pInfo=" + hex8(&info),
                                std::string("ERR C_GetSlotInfo():cardHandle == NULL"),
                                std::string("INF Exit Function; function name:C_GetSlotInfo:end;return code;6"),
                            }));
}

TEST_F(ContextOnlyTraceTest, SessionAndLoginEntryPointsNameTheMissingCardLibrary)
{
    // The session handle is the context's address, which the module exports.
    const auto* context = static_cast<void* const*>(module.symbol("veskP11Context"));
    // Two levels are tested: the symbol gives the address of the module's pointer variable, and
    // the variable itself must hold a context.
    ASSERT_NE(context, nullptr);
    ASSERT_NE(*context, nullptr);
    // With the real context address as handle the calls pass the handle test and get as far as the
    // test for the card library.
    const CK_SESSION_HANDLE session = reinterpret_cast<uintptr_t>(*context);
    CK_BYTE pin[] = {'1', '2', '3', '4'};
    CK_TOKEN_INFO tokenInfo;
    CK_SESSION_INFO sessionInfo;

    // Set to 7 to show that a refused open writes no handle.
    CK_SESSION_HANDLE opened = 7;
    EXPECT_EQ(module->C_OpenSession(0, 0, nullptr, nullptr, &opened), CKR_FUNCTION_FAILED);
    EXPECT_EQ(opened, 7u);
    EXPECT_EQ(module->C_GetTokenInfo(0, &tokenInfo), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_GetSessionInfo(session, &sessionInfo), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_Login(session, CKU_USER, pin, sizeof pin), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module.getRemain(session, CKU_USER), -2);

    std::vector<std::string> errors;
    // Keeps the ERR lines alone, as the enter, input and exit lines are not what this test is
    // about.
    for (const std::string& message : messages())
        if (message.rfind("ERR ", 0) == 0)
            errors.push_back(message);
    // One line for each call, in the order of the calls. The PIN is valid in form, so the login is
    // refused for the missing library and not for its arguments.
    EXPECT_THAT(errors, ElementsAre("ERR C_OpenSession():cardHandle == NULL", "ERR C_GetTokenInfo():cardHandle == NULL",
                                    "ERR C_GetSessionInfo():cardHandle == NULL",
                                    "ERR C_Login():veskP11Context->cardHandle == NULL",
                                    "ERR VESKGetRemain():veskP11Context->cardHandle == NULL"));
}

}  // namespace
