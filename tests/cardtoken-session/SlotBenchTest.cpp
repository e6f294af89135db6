// The slot and the token information on the card bench.
#include "BenchModule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

using SlotTest = ModuleOnBench;

// Only the filter together with a missing card gives 0. The rows with a card must stay first,
// because the loop removes the card and never puts it back; the checks after the loop also rely on
// it being gone.
TEST_F(SlotTest, TokenPresentFilterCountsTheSlotOnlyWithACard)
{
    struct Case {
        bool card;
        CK_BBOOL tokenPresent;
        CK_ULONG count;
    };
    const Case cases[] = {
        {true, CK_TRUE, 1},
        {true, CK_FALSE, 1},
        {false, CK_TRUE, 0},
        {false, CK_FALSE, 1},
    };
    for (const Case& c : cases) {
        if (!c.card)
            bench::removeCard();
        // The 99 is neither of the expected counts, so a call that leaves the count unwritten is
        // noticed.
        CK_ULONG count = 99;
        EXPECT_EQ(module->C_GetSlotList(c.tokenPresent, nullptr, &count), CKR_OK);
        EXPECT_EQ(count, c.count) << "card " << c.card << ", tokenPresent " << int(c.tokenPresent);
    }
    // The slot exists while the reader does.
    CK_SLOT_INFO info;
    EXPECT_EQ(module->C_GetSlotInfo(0, &info), CKR_OK);

    // A caller that got 0 from the count query fails when it asks for the list.
    CK_SLOT_ID slot = 7;
    CK_ULONG count = 0;
    // The capacity of 0 causes this failure, not the missing card. With a capacity of 2 and no
    // card the same call succeeds and stores a count of 0, as the trace test further down shows.
    EXPECT_EQ(module->C_GetSlotList(CK_TRUE, &slot, &count), CKR_FUNCTION_FAILED);
    EXPECT_EQ(slot, 7u);
}

// A failing status query is treated like an empty reader: the filtered count is 0, the unfiltered
// one stays 1, and both calls succeed. The service is stopped only after the module was
// initialised, so the reader is already known to it.
TEST_F(SlotTest, FailingStatusQueryCountsAsNoCard)
{
    // With the PC/SC service gone the status query itself fails: the filter drops the slot, and
    // neither the count nor the slot information fails for it.
    bench::stopDaemon();
    CK_ULONG count = 99;
    EXPECT_EQ(module->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    count = 99;
    EXPECT_EQ(module->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    CK_SLOT_INFO info;
    EXPECT_EQ(module->C_GetSlotInfo(0, &info), CKR_OK);

    // The card library's release may fail without the service; the context then waits for the
    // next initialisation.
    module->C_Finalize(nullptr);
    bench::restoreDefault();
    // The service has to be back before this call. The count of 1 that follows shows that the
    // module sees the card again after a release that may have failed.
    ASSERT_EQ(module->C_Initialize(nullptr), CKR_OK);
    count = 0;
    EXPECT_EQ(module->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
}

// The capacity only has to be at least 1. On success the count is overwritten with the number of
// slots stored, so 5 becomes 1, and the entries behind the first keep their 7.
TEST_F(SlotTest, ListStoresTheOneSlotWhateverTheCapacity)
{
    CK_SLOT_ID slots[5] = {7, 7, 7, 7, 7};
    CK_ULONG count = 5;
    ASSERT_EQ(module->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_THAT(slots, ElementsAre(0u, 7u, 7u, 7u, 7u));

    count = 1;
    slots[0] = 7;
    ASSERT_EQ(module->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    EXPECT_EQ(slots[0], 0u);

    // A list with no room is refused even though the card is present and the filter is off, and
    // the list is not written.
    count = 0;
    slots[0] = 7;
    EXPECT_EQ(module->C_GetSlotList(CK_FALSE, slots, &count), CKR_FUNCTION_FAILED);
    EXPECT_EQ(slots[0], 7u);
    EXPECT_EQ(module->C_GetSlotList(CK_FALSE, slots, nullptr), CKR_FUNCTION_FAILED);
}

// The slot description of a reader name: its bytes, then blanks to 64; at most 64 bytes.
std::string description(const std::string& readerName)
{
    // A 10-byte name gets 54 blanks. A 70-byte name loses its last 6 bytes, and a name of exactly
    // 64 bytes fills the field with no blank and no terminator.
    std::string text = readerName.substr(0, 64);
    text.resize(64, ' ');
    return text;
}

// The three names lie below, at and above the 64 bytes of the description field, so padding, exact
// fit and truncation are each run once against the same set of checks.
TEST_F(SlotTest, SlotInfoDescribesTheFirstReaderBlankPaddedAndNothingElse)
{
    // Friendly names that make reader names of 10, 64 and 70 bytes ("<name> 00 00").
    const std::string friendlyNames[] = {"ABCD", std::string(58, 'M'), std::string(30, 'a') + std::string(34, 'z')};
    for (const std::string& friendlyName : friendlyNames) {
        // The restart goes through reinitialiseAround because the module's card library depends on
        // the running service. The reader name is asked for afterwards, once the new one is in
        // effect.
        reinitialiseAround([&] { bench::restartDaemon(friendlyName); });
        const std::string reader = bench::readerName();
        SCOPED_TRACE(std::to_string(reader.size()) + "-byte reader name");

        CK_SLOT_INFO info;
        // Filled with a non-zero byte so that the zero fields checked below must really have been
        // written by the call.
        memset(&info, 0xAA, sizeof info);
        ASSERT_EQ(module->C_GetSlotInfo(0, &info), CKR_OK);  // before any C_GetSlotList
        // The length of 64 is given explicitly because the field carries no terminating NUL; a
        // string built from the pointer alone could read past it.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.slotDescription), 64), description(reader));
        const unsigned char zeros[32] = {};
        EXPECT_EQ(memcmp(info.manufacturerID, zeros, 32), 0);  // NUL bytes, not blanks
        EXPECT_EQ(info.flags, 0u);                             // not even CKF_TOKEN_PRESENT
        EXPECT_EQ(info.hardwareVersion.major, 0);
        EXPECT_EQ(info.hardwareVersion.minor, 0);
        EXPECT_EQ(info.firmwareVersion.major, 0);
        EXPECT_EQ(info.firmwareVersion.minor, 0);

        CK_ULONG count = 0;
        EXPECT_EQ(module->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
        EXPECT_EQ(count, 1u);
        // The bad slot and the null pointer are tried for each reader name, after calls that
        // succeeded, so nothing but the argument can explain the refusal.
        EXPECT_EQ(module->C_GetSlotInfo(1, &info), CKR_FUNCTION_FAILED);
        EXPECT_EQ(module->C_GetSlotInfo(0, nullptr), CKR_FUNCTION_FAILED);
    }
}

// The number of registered blocks makes the life of the name copy visible. In each round it goes
// from the base to base + 1, stays there for the second list, and returns to the base after
// C_GetSlotInfo. Three rounds show that the copy is fetched anew and that nothing piles up.
TEST_F(SlotTest, ReaderNameCopyIsHeldBetweenTheSlotListAndTheSlotInformation)
{
    // The card library hands out the copy through its handle registry.
    const size_t initialised = module.registeredBlocks();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        CK_ULONG count = 0;
        ASSERT_EQ(module->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
        EXPECT_EQ(module.registeredBlocks(), initialised + 1);  // fetched
        ASSERT_EQ(module->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
        EXPECT_EQ(module.registeredBlocks(), initialised + 1);  // kept, not fetched again
        CK_SLOT_INFO info;
        ASSERT_EQ(module->C_GetSlotInfo(0, &info), CKR_OK);
        EXPECT_EQ(module.registeredBlocks(), initialised);  // released at its end
    }

    // The copy that a slot list left goes with the card library's handle at the end.
    CK_ULONG count = 0;
    ASSERT_EQ(module->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    ASSERT_EQ(module->C_Finalize(nullptr), CKR_OK);
    // Two blocks go here: the name copy takes the count from base + 1 to the base, and the
    // library's handle takes it to base - 1.
    EXPECT_EQ(module.registeredBlocks(), initialised - 1);
    ASSERT_EQ(module->C_Initialize(nullptr), CKR_OK);
}

// The fields of tests/fixtures/tokeninfo.bin as CK_TOKEN_INFO.
void expectFixtureTokenInfo(const CK_TOKEN_INFO& info)
{
    // The text fields have a fixed size and no terminator, so every comparison names its length
    // and includes the blanks at the end.
    const auto text = [](const CK_UTF8CHAR* field, size_t size) {
        return std::string(reinterpret_cast<const char*>(field), size);
    };
    // The label has 15 characters, so 17 blanks fill it to 32. The manufacturer below has 18 and
    // takes 14.
    EXPECT_EQ(text(info.label, 32), "ZIVUVURIRUREVU2" + std::string(17, ' '));
    EXPECT_EQ(text(info.manufacturerID, 32), "Tessaly Test Cards" + std::string(14, ' '));
    EXPECT_EQ(text(info.model, 16), "Bench Card 2    ");
    EXPECT_EQ(text(info.serialNumber, 16), "0000123456789ABC");
    EXPECT_EQ(info.flags, 0x40Du);
    EXPECT_EQ(info.ulMaxSessionCount, 10u);
    EXPECT_EQ(info.ulSessionCount, 3u);
    // The value is 0xFFFFFFFF. Where CK_ULONG has 64 bits, widening it as a signed number would
    // set the upper half as well and give a far larger value.
    EXPECT_EQ(info.ulTotalPublicMemory, 4294967295u);  // widened without sign extension
    EXPECT_EQ(text(info.utcTime, 16), "2025061512304500");
}

// The function opens a session for itself, reads, and closes it again. With no other session
// counted, that close is the last one, so it disconnects and resets the card; the second half
// observes the reset through a client that was connected all the time.
TEST_F(SlotTest, TokenInfoWithoutASessionConnectsReadsAndDisconnectsWithAReset)
{
    CK_TOKEN_INFO info;
    memset(&info, 0xAA, sizeof info);
    ASSERT_EQ(module->C_GetTokenInfo(0, &info), CKR_OK);
    expectFixtureTokenInfo(info);
    // No session stays open and no connection is held.
    EXPECT_EQ(module->C_CloseAllSessions(0), CKR_FUNCTION_FAILED);
    OwnReaderClient other;
    EXPECT_TRUE(other.cardIsFree());

    // Beside a shared connection of our own the module shares too, and its reset shows on ours.
    OwnReaderClient own;
    ASSERT_EQ(own.connectShared(), SCARD_S_SUCCESS);
    // This first exchange must succeed, or the reset reported by the second one could have
    // happened before the token information was read.
    ASSERT_EQ(own.transmitSomething(), SCARD_S_SUCCESS);
    ASSERT_EQ(module->C_GetTokenInfo(0, &info), CKR_OK);
    // PC/SC tells the other connected clients about a reset at their next use of the card, so the
    // same call that worked before now returns SCARD_W_RESET_CARD.
    EXPECT_EQ(own.transmitSomething(), SCARD_W_RESET_CARD);
}

// With the application's session open the count runs 1, 2, 1. The internal close is not the last
// one, so there is no disconnect and no reset, and the login on the card survives.
TEST_F(SlotTest, TokenInfoBesideALoggedInSessionLeavesTheCardsLoginState)
{
    const CK_SESSION_HANDLE session = openSession(CKF_SERIAL_SESSION);
    ASSERT_EQ(login(session, bench::kSignaturePassword), CKR_OK);
    // Login and activation have already sent commands. They are cleared so that the log holds only
    // what C_GetTokenInfo causes.
    bench::clearApduLog();

    CK_TOKEN_INFO info{};
    ASSERT_EQ(module->C_GetTokenInfo(0, &info), CKR_OK);
    expectFixtureTokenInfo(info);
    // Only the file was read: no new activation, no VERIFY.
    EXPECT_THAT(bench::apduLog(), ElementsAre("00 A4 02 0C 02 00 06", "00 B0 00 00 A0"));

    EXPECT_EQ(sessionState(session), CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(module.getRemain(session, CKU_USER), -2);  // still verified: 90 00
    OwnReaderClient own;
    EXPECT_FALSE(own.cardIsFree());
    // A single close frees the card, which shows that the internal session did not stay in the
    // count.
    EXPECT_EQ(module->C_CloseSession(session), CKR_OK);  // the one session of the application
    EXPECT_TRUE(own.cardIsFree());
}

// The calls pin the order of the checks: null pointer, card status, slot. The call with slot 1
// shows it, as its answer changes from CKR_FUNCTION_FAILED to CKR_TOKEN_NOT_PRESENT once the card
// is gone.
TEST_F(SlotTest, TokenInfoRefusals)
{
    CK_TOKEN_INFO info;
    EXPECT_EQ(module->C_GetTokenInfo(1, &info), CKR_FUNCTION_FAILED);
    bench::removeCard();
    EXPECT_EQ(module->C_GetTokenInfo(0, nullptr), CKR_FUNCTION_FAILED);  // before the card status
    EXPECT_EQ(module->C_GetTokenInfo(1, &info), CKR_TOKEN_NOT_PRESENT);  // card status before slot
    EXPECT_EQ(module->C_GetTokenInfo(0, &info), CKR_TOKEN_NOT_PRESENT);
}

// C_OpenSession answers this same fault with CKR_TOKEN_NOT_RECOGNIZED. C_GetTokenInfo does not
// pass that code on, although it does report a missing card as CKR_TOKEN_NOT_PRESENT.
TEST_F(SlotTest, TokenInfoOfACardWithoutTheApplicationFailsAndLeavesNoConnection)
{
    bench::restartCard({{"fault", "00 A4 04 0C * -> 6A 82"}});
    CK_TOKEN_INFO info;
    EXPECT_EQ(module->C_GetTokenInfo(0, &info), CKR_FUNCTION_FAILED);  // not CKR_TOKEN_NOT_RECOGNIZED
    OwnReaderClient own;
    EXPECT_TRUE(own.cardIsFree());
}

// The token information file cannot be read (the label read of the activation still works).
const bench::CardSettings kTokenInfoUnreadable = {{"fault", "00 B0 00 00 A0 -> 6F 00"}};

// The activation succeeds and only the later read fails, so the internal session is already
// counted when the error occurs. The error path has to close it, or the card would stay connected
// with no handle in the caller's hands.
TEST_F(SlotTest, UnreadableTokenInfoFailsAndStillClosesTheInternalSession)
{
    bench::restartCard(kTokenInfoUnreadable);
    CK_TOKEN_INFO info;
    EXPECT_EQ(module->C_GetTokenInfo(0, &info), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_CloseAllSessions(0), CKR_FUNCTION_FAILED);  // nothing stayed counted
    OwnReaderClient own;
    EXPECT_TRUE(own.cardIsFree());

    // Beside the application's session the internal one counts down again, and only that.
    const CK_SESSION_HANDLE session = openSession();
    // The count goes from 1 to 2 and back to 1. One close too few would keep the card busy after
    // the application's close; one too many would free it here already.
    EXPECT_EQ(module->C_GetTokenInfo(0, &info), CKR_FUNCTION_FAILED);
    EXPECT_FALSE(own.cardIsFree());
    EXPECT_EQ(module->C_CloseSession(session), CKR_OK);  // the last one: disconnects
    EXPECT_TRUE(own.cardIsFree());
    EXPECT_EQ(module->C_CloseAllSessions(0), CKR_FUNCTION_FAILED);
}

using SlotTraceTest = TracingModuleOnBench;

// The trace shows the order on the error path: first the ERR line of the read, then the internal
// close with code 0, and last the function's own exit with 6. The successful close must not
// replace the failure that is returned.
TEST_F(SlotTraceTest, UnreadableTokenInfoIsASystemCallError)
{
    bench::restartCard(kTokenInfoUnreadable);
    newTokenMessages();
    CK_TOKEN_INFO info;
    module->C_GetTokenInfo(0, &info);
    const std::vector<std::string> messages = newTokenMessages();
    std::vector<std::string> errors;
    std::copy_if(messages.begin(), messages.end(), std::back_inserter(errors),
                 [](const std::string& m) { return m.rfind("ERR ", 0) == 0; });
    EXPECT_THAT(errors, ElementsAre("ERR system call error; function name:VESKGetTokenInfo;return code;0"));
    // The index size() - 2 is unsigned and would wrap round to a huge value with fewer than two
    // messages, so the test has to stop before it.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], "INF Exit Function; function name:C_CloseSession():end;return code;0");
    EXPECT_EQ(messages.back(), "INF Exit Function; function name:C_GetTokenInfo():end;return code;6");
}

// The text is compared byte for byte: this exit line has no parentheses after the function name,
// and the version lines use a colon where other fields have an equals sign. The manufacturer is
// traced as empty because its field starts with a NUL byte.
TEST_F(SlotTraceTest, SlotInfoEndsWithItsOwnExitText)
{
    CK_SLOT_INFO info;
    module->C_GetSlotInfo(0, &info);
    const std::string reader = bench::readerName();
    EXPECT_THAT(newTokenMessages(), ElementsAreArray({
                                        std::string("INF Enter Function; function name:C_GetSlotInfo():start"),
                                        std::string("DBG C_GetSlotInfo(in):slotID=0"),
                                        "DBG C_GetSlotInfo(in):pInfo=" + hex8(reinterpret_cast<uintptr_t>(&info)),
                                        "DBG C_GetSlotInfo(out):pInfo->slotDescription=" + description(reader),
                                        std::string("DBG C_GetSlotInfo(out):pInfo->manufacturerID="),
                                        std::string("DBG C_GetSlotInfo(out):pInfo->hardwareVersion.major:0"),
                                        std::string("DBG C_GetSlotInfo(out):pInfo->hardwareVersion.minor:0"),
                                        std::string("DBG C_GetSlotInfo(out):pInfo->firmwareVersion.major:0"),
                                        std::string("DBG C_GetSlotInfo(out):pInfo->firmwareVersion.minor:0"),
                                        std::string("INF Exit Function; function name:C_GetSlotInfo:end;return code;0"),
                                    }));

    CK_SLOT_ID slots[2];
    CK_ULONG count = 2;
    module->C_GetSlotList(CK_TRUE, slots, &count);
    bench::removeCard();
    // The first call stored 1 here. The value is set to 2 again because the trace shows the
    // capacity as it was passed in.
    count = 2;
    // With the slot filtered out no entry is stored, so the trace has no pSlotList[0] line, and
    // the call still ends with code 0.
    module->C_GetSlotList(CK_TRUE, slots, &count);
    EXPECT_THAT(newTokenMessages(),
                ElementsAreArray({
                    std::string("INF Enter Function; function name:C_GetSlotList():start"),
                    std::string("DBG C_GetSlotList(in):tokenPresent=1"),
                    "DBG C_GetSlotList(in):pSlotList=" + hex8(reinterpret_cast<uintptr_t>(slots)),
                    std::string("DBG C_GetSlotList(in):*pulCount=2"),
                    std::string("DBG C_GetSlotList(out):*pulCount=1"),
                    std::string("DBG C_GetSlotList(out):pSlotList[0]=0"),
                    std::string("INF Exit Function; function name:C_GetSlotList():end;return code;0"),
                    // Without a card the slot is filtered out; that is no refusal.
                    std::string("INF Enter Function; function name:C_GetSlotList():start"),
                    std::string("DBG C_GetSlotList(in):tokenPresent=1"),
                    "DBG C_GetSlotList(in):pSlotList=" + hex8(reinterpret_cast<uintptr_t>(slots)),
                    std::string("DBG C_GetSlotList(in):*pulCount=2"),
                    std::string("DBG C_GetSlotList(out):*pulCount=0"),
                    std::string("INF Exit Function; function name:C_GetSlotList():end;return code;0"),
                }));
}

// The start and the end of the trace are compared, but not the activation between them. The end
// shows that the fields are traced while the internal session is still open and that its close
// comes before the function's own exit.
TEST_F(SlotTraceTest, TokenInfoRunsAnInternalSessionAndTracesTheFields)
{
    CK_TOKEN_INFO info;
    module->C_GetTokenInfo(0, &info);
    const std::vector<std::string> messages = newTokenMessages();
    // Opened only to learn the handle value that the internal close must have traced. The messages
    // were taken before this, so its own lines do not mix with them.
    const CK_SESSION_HANDLE session = openSession();  // every session has the same handle
    // The four checks below index the vector directly, so fewer than four messages must end the
    // test here.
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[0], "INF Enter Function; function name:C_GetTokenInfo():start");
    EXPECT_EQ(messages[1], "DBG C_GetTokenInfo(in):slotID=0");
    EXPECT_EQ(messages[2], "DBG C_GetTokenInfo(in):pInfo=" + hex8(reinterpret_cast<uintptr_t>(&info)));
    EXPECT_EQ(messages[3], "INF Enter Function; function name:C_OpenSession():start");
    // The expected tail has 25 lines. The minimum keeps the start iterator inside the vector if
    // fewer were traced, so the comparison fails with a readable difference.
    const std::vector<std::string> tail(messages.end() - std::min<long>(25, messages.size()), messages.end());
    // The four memory sizes are traced as signed 32-bit numbers, so 4294967295 appears as -1; the
    // casts to int32_t rebuild the same text for the other three. The flags appear here as 0x40d,
    // without the padding to eight digits that the session functions use.
    EXPECT_THAT(
        tail, ElementsAreArray({
                  std::string("INF Exit Function; function name:C_OpenSession():end;return code;0"),
                  "DBG C_GetTokenInfo(out):pInfo->label=ZIVUVURIRUREVU2" + std::string(17, ' '),
                  "DBG C_GetTokenInfo(out):pInfo->manufacturerID=Tessaly Test Cards" + std::string(14, ' '),
                  std::string("DBG C_GetTokenInfo(out):pInfo->model=Bench Card 2    "),
                  std::string("DBG C_GetTokenInfo(out):pInfo->serialNumber=0000123456789ABC"),
                  std::string("DBG C_GetTokenInfo(out):pInfo->flags=0x40d"),
                  std::string("DBG C_GetTokenInfo(out):pInfo->ulMaxSessionCount=10"),
                  std::string("DBG C_GetTokenInfo(out):pInfo->ulSessionCount=3"),
                  std::string("DBG C_GetTokenInfo(out):pInfo->ulMaxRwSessionCount=5"),
                  std::string("DBG C_GetTokenInfo(out):pInfo->ulRwSessionCount=1"),
                  "DBG C_GetTokenInfo(out):pInfo->ulMaxPinLen=" + std::to_string(info.ulMaxPinLen),
                  "DBG C_GetTokenInfo(out):pInfo->ulMinPinLen=" + std::to_string(info.ulMinPinLen),
                  std::string("DBG C_GetTokenInfo(out):pInfo->ulTotalPublicMemory=-1"),  // low 32 bits as %d
                  std::string("DBG C_GetTokenInfo(out):pInfo->ulFreePublicMemory=")
                      + std::to_string(int32_t(info.ulFreePublicMemory)),
                  std::string("DBG C_GetTokenInfo(out):pInfo->ulTotalPrivateMemory=")
                      + std::to_string(int32_t(info.ulTotalPrivateMemory)),
                  std::string("DBG C_GetTokenInfo(out):pInfo->ulFreePrivateMemory=")
                      + std::to_string(int32_t(info.ulFreePrivateMemory)),
                  "DBG C_GetTokenInfo(out):pInfo->hardwareVersion.major=" + std::to_string(info.hardwareVersion.major),
                  "DBG C_GetTokenInfo(out):pInfo->hardwareVersion.minor=" + std::to_string(info.hardwareVersion.minor),
                  "DBG C_GetTokenInfo(out):pInfo->firmwareVersion.major=" + std::to_string(info.firmwareVersion.major),
                  "DBG C_GetTokenInfo(out):pInfo->firmwareVersion.minor=" + std::to_string(info.firmwareVersion.minor),
                  std::string("DBG C_GetTokenInfo(out):pInfo->utcTime:2025061512304500"),
                  std::string("INF Enter Function; function name:C_CloseSession():start"),
                  "DBG C_CloseSession(in):hSession=" + hex8(session),
                  std::string("INF Exit Function; function name:C_CloseSession():end;return code;0"),
                  std::string("INF Exit Function; function name:C_GetTokenInfo():end;return code;0"),
              }));
}

}  // namespace
