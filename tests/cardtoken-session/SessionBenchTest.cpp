// Sessions as a count over one card connection, on the card bench.
#include "BenchModule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <unistd.h>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

using SessionTest = ModuleOnBench;

// Each accepted row runs a whole open, query and close, so every row starts with no session
// counted. CKF_RW_SESSION is refused with or without CKF_SERIAL_SESSION, and a refusal must not
// touch the caller's handle.
TEST_F(SessionTest, OnlyFlagsZeroAndSerialOpenAndTheyAreReported)
{
    struct Case {
        CK_FLAGS flags;
        CK_RV rv;
    };
    const Case cases[] = {
        {0, CKR_OK},
        {CKF_SERIAL_SESSION, CKR_OK},
        {CKF_RW_SESSION, CKR_FUNCTION_FAILED},
        {CKF_RW_SESSION | CKF_SERIAL_SESSION, CKR_FUNCTION_FAILED},
    };
    for (const Case& c : cases) {
        // The 7 is a marker no refused open may overwrite; a handle cleared to 0 would be caught
        // as well as a real one.
        CK_SESSION_HANDLE session = 7;
        EXPECT_EQ(module->C_OpenSession(0, c.flags, nullptr, nullptr, &session), c.rv) << c.flags;
        if (c.rv != CKR_OK) {
            EXPECT_EQ(session, 7u) << c.flags;
            continue;
        }
        CK_SESSION_INFO info;
        // The 0xAA fill makes a field that was never written fail its check, where a zeroed
        // structure could pass by luck for slotID, state and ulDeviceError.
        memset(&info, 0xAA, sizeof info);
        ASSERT_EQ(module->C_GetSessionInfo(session, &info), CKR_OK);
        EXPECT_EQ(info.slotID, 0u);
        EXPECT_EQ(info.state, CKS_RO_PUBLIC_SESSION);
        // The flags come back exactly as they were given: an open with 0 reports 0, without
        // CKF_SERIAL_SESSION being added.
        EXPECT_EQ(info.flags, c.flags);
        EXPECT_EQ(info.ulDeviceError, 0u);
        EXPECT_EQ(module->C_CloseSession(session), CKR_OK);
    }
}

// A card is present throughout, so each refusal comes from the argument itself. The empty APDU log
// shows that the arguments are judged before any command goes to the card.
TEST_F(SessionTest, OpenRefusesArgumentsAndWrongSlotWithACard)
{
    CK_SESSION_HANDLE session = 7;
    int application = 0;
    EXPECT_EQ(module->C_OpenSession(0, 0, &application, nullptr, &session), CKR_FUNCTION_FAILED);
    // A lambda without captures converts to the plain function pointer that the notify argument
    // takes. Being non-null is enough to have the open refused.
    EXPECT_EQ(module->C_OpenSession(
                  0, 0, nullptr, [](CK_SESSION_HANDLE, CK_NOTIFICATION, void*) -> CK_RV { return 0; }, &session),
              CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_OpenSession(0, 0, nullptr, nullptr, nullptr), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_OpenSession(1, 0, nullptr, nullptr, &session), CKR_FUNCTION_FAILED);
    EXPECT_EQ(session, 7u);
    EXPECT_THAT(bench::apduLog(), IsEmpty());
    // A second PC/SC client looks from outside the module, so a connection left by one of the
    // refused opens would show here.
    OwnReaderClient own;
    EXPECT_TRUE(own.cardIsFree());
}

// The handle stands for the shared connection and not for one open, so the two closes are
// interchangeable. The count runs 1, 2, 1, 0, and only the step from 1 to 0 releases the card.
TEST_F(SessionTest, TwoOpensShareOneConnectionAndTheSecondCloseDisconnects)
{
    OwnReaderClient own;
    const CK_SESSION_HANDLE first = openSession();
    EXPECT_FALSE(bench::apduLog().empty());  // the first open activates the application
    // The activation commands of the first open have to go from the log, or the check after the
    // second open would find them and fail.
    bench::clearApduLog();
    const CK_SESSION_HANDLE second = openSession();
    EXPECT_EQ(second, first);
    EXPECT_THAT(bench::apduLog(), IsEmpty());  // a further open only counts

    EXPECT_EQ(module->C_CloseSession(first), CKR_OK);
    EXPECT_FALSE(own.cardIsFree());  // still connected
    EXPECT_EQ(module->C_CloseSession(second), CKR_OK);
    EXPECT_TRUE(own.cardIsFree());
    EXPECT_EQ(module->C_CloseSession(second), CKR_OK);  // none open: nothing happens
    // The handle is compared even when nothing is open: the known value is answered with CKR_OK at
    // a count of 0, any other value is refused.
    EXPECT_EQ(module->C_CloseSession(first + 1), CKR_FUNCTION_FAILED);
}

// One call takes the count from 3 to 0. At a count of 0 the two closing functions differ:
// C_CloseAllSessions refuses, while C_CloseSession with the known handle succeeds. Other tests use
// that refusal as a probe for a count of 0.
TEST_F(SessionTest, CloseAllEndsEverySessionAtOnce)
{
    EXPECT_EQ(module->C_CloseAllSessions(0), CKR_FUNCTION_FAILED);  // none open
    const CK_SESSION_HANDLE session = openSession();
    openSession();
    openSession();
    // The wrong slot is tried while sessions are open, so only the slot can be the reason for the
    // refusal. The success of the next call shows that sessions were still counted after it.
    EXPECT_EQ(module->C_CloseAllSessions(1), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_CloseAllSessions(0), CKR_OK);
    OwnReaderClient own;
    EXPECT_TRUE(own.cardIsFree());
    EXPECT_EQ(module->C_CloseAllSessions(0), CKR_FUNCTION_FAILED);  // the count is 0 again
    EXPECT_EQ(module->C_CloseSession(session), CKR_OK);

    // Finalize closes what is open before the card library goes.
    openSession();
    EXPECT_FALSE(own.cardIsFree());
    EXPECT_EQ(module->C_Finalize(nullptr), CKR_OK);
    EXPECT_TRUE(own.cardIsFree());
    // Initialised again so that the test ends with the module in the state in which it began.
    EXPECT_EQ(module->C_Initialize(nullptr), CKR_OK);
}

// The reported state follows what the card has verified, not the calls made on the module. It
// therefore survives C_Logout, and it falls back to public only after the last close has
// disconnected with a reset.
TEST_F(SessionTest, LastCloseResetsTheCardSoTheLoginIsGone)
{
    const CK_SESSION_HANDLE session = openSession();
    ASSERT_EQ(login(session, bench::kSignaturePassword), CKR_OK);
    EXPECT_EQ(sessionState(session), CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(module->C_Logout(session), CKR_OK);
    EXPECT_EQ(sessionState(session), CKS_RO_USER_FUNCTIONS);  // nothing was sent to the card
    EXPECT_EQ(module->C_CloseSession(session), CKR_OK);
    // This open connects anew, so the state it reports is that of the card after the reset.
    EXPECT_EQ(sessionState(openSession()), CKS_RO_PUBLIC_SESSION);
}

// Two sessions are opened so that the first close is not the last. The object handles found before
// the closes are used again after the reopen, which shows which records were emptied and which
// kept their value.
TEST_F(SessionTest, OnlyTheLastCloseDropsTheCaCertificateAndItKeepsTheUsersObjects)
{
    const CK_SESSION_HANDLE session = openSession();
    openSession();
    ASSERT_EQ(login(session, bench::kSignaturePassword), CKR_OK);
    CK_OBJECT_CLASS certificate = CKO_CERTIFICATE;
    CK_ATTRIBUTE byClass{CKA_CLASS, &certificate, sizeof certificate};
    ASSERT_EQ(module->C_FindObjectsInit(session, &byClass, 1), CKR_OK);
    // There is room for 4 handles although 2 are expected, so an additional certificate would
    // raise the count instead of being cut off.
    CK_OBJECT_HANDLE found[4] = {};
    CK_ULONG count = 0;
    ASSERT_EQ(module->C_FindObjects(session, found, 4, &count), CKR_OK);
    ASSERT_EQ(count, 2u);
    ASSERT_EQ(module->C_FindObjectsFinal(session), CKR_OK);
    // The rest of the test relies on the order of the search result: the CA certificate comes
    // first, the user's certificate second.
    const CK_OBJECT_HANDLE caCert = found[0];
    const CK_OBJECT_HANDLE userCert = found[1];

    // The DER length of a certificate object's value; 0 for an emptied record.
    const auto valueLength = [&](CK_OBJECT_HANDLE object) {
        // With a null value pointer C_GetAttributeValue reports only the length, so no buffer is
        // needed.
        CK_ATTRIBUTE value{CKA_VALUE, nullptr, 0};
        EXPECT_EQ(module->C_GetAttributeValue(session, object, &value, 1), CKR_OK);
        // CK_UNAVAILABLE_INFORMATION is the largest CK_ULONG. Without the mapping to 0 an emptied
        // record would pass the checks for a length greater than 0.
        return value.ulValueLen == CK_UNAVAILABLE_INFORMATION ? 0 : value.ulValueLen;
    };
    // Both records must hold a value before the closes, or the later length of 0 would prove
    // nothing.
    ASSERT_GT(valueLength(caCert), 0u);
    ASSERT_GT(valueLength(userCert), 0u);

    EXPECT_EQ(module->C_CloseSession(session), CKR_OK);  // one of two: only counts
    EXPECT_GT(valueLength(caCert), 0u);
    // The same handle closes the second session too, because both opens returned the one value.
    // For the same reason the lambda can go on using it after the reopen below.
    EXPECT_EQ(module->C_CloseSession(session), CKR_OK);  // the last
    openSession();                                       // the module still counts the user logged in: no new login
    EXPECT_EQ(valueLength(caCert), 0u);
    EXPECT_GT(valueLength(userCert), 0u);  // the user's objects are C_Logout's
}

// Slot 1 is the telling case. With a card it is answered with CKR_FUNCTION_FAILED, so
// CKR_TOKEN_NOT_PRESENT here means that the card status was decided first. Neither call clears the
// handle.
TEST_F(SessionTest, NoCardMeansTokenNotPresentBeforeTheSlotIsExamined)
{
    bench::removeCard();
    CK_SESSION_HANDLE session = 7;
    EXPECT_EQ(module->C_OpenSession(0, 0, nullptr, nullptr, &session), CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(module->C_OpenSession(1, 0, nullptr, nullptr, &session), CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(session, 7u);
    bench::insertCard();
    EXPECT_NE(openSession(), 0u);
}

// The same missing card is reported in three ways: login names the removal, C_GetSessionInfo gives
// the general failure, and getRemain returns -1. Callers can tell these apart, so a common answer
// for all three would change behaviour.
TEST_F(SessionTest, CardTakenOutAfterOpenIsReportedByTheCardCheck)
{
    const CK_SESSION_HANDLE session = openSession();
    bench::removeCard();
    EXPECT_EQ(login(session, bench::kSignaturePassword), CKR_DEVICE_REMOVED);
    CK_SESSION_INFO info;
    EXPECT_EQ(module->C_GetSessionInfo(session, &info), CKR_FUNCTION_FAILED);  // not CKR_DEVICE_REMOVED
    EXPECT_EQ(module.getRemain(session, CKU_USER), -1);
}

// Here the presence check passes, so login answers CKR_FUNCTION_FAILED and not CKR_DEVICE_REMOVED.
// The session has to be open before the restart, because the test is about a connection that
// outlived its card.
TEST_F(SessionTest, CardReplacedAfterOpenFailsTheReactivation)
{
    const CK_SESSION_HANDLE session = openSession();
    // A card is present, but the connection of the session no longer reaches an application.
    bench::restartCard({{"token.label", "SOMETHING ELSE"}});
    EXPECT_EQ(login(session, bench::kSignaturePassword), CKR_FUNCTION_FAILED);
    CK_SESSION_INFO info;
    EXPECT_EQ(module->C_GetSessionInfo(session, &info), CKR_FUNCTION_FAILED);
    // A removed card gives -1 instead. The value -2 is also what a verified user gets, so on its
    // own it does not tell the two situations apart.
    EXPECT_EQ(module.getRemain(session, CKU_USER), -2);
}

// The fault answers the SELECT of the application with 6A 82, the ISO 7816 status for a file or
// application not found. The open has already connected by then, so it must disconnect again
// before it returns.
TEST_F(SessionTest, UnselectableApplicationIsNotRecognizedAndLeavesNoConnection)
{
    bench::restartCard({{"fault", "00 A4 04 0C * -> 6A 82"}});
    OwnReaderClient own;
    // The second round shows that the failure is not remembered. The log is cleared each time, so
    // the SELECT found in it belongs to the current attempt.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bench::clearApduLog();
        CK_SESSION_HANDLE session = 7;
        EXPECT_EQ(module->C_OpenSession(0, 0, nullptr, nullptr, &session), CKR_TOKEN_NOT_RECOGNIZED);
        EXPECT_EQ(session, 0u);  // cleared before the card was tried
        // Every attempt connects and tries the application again.
        const std::vector<std::string> log = bench::apduLog();
        // In this SELECT by name, 0A is the length of the 10 identifier bytes that follow. Its
        // first four bytes are the ones the fault setting matches.
        EXPECT_NE(std::find(log.begin(), log.end(), "00 A4 04 0C 0A D3 92 F0 00 26 01 00 00 00 01"), log.end());
        EXPECT_TRUE(own.cardIsFree());
    }
    EXPECT_EQ(module->C_CloseAllSessions(0), CKR_FUNCTION_FAILED);  // nothing was counted
}

// Only the exact handle value is accepted, and 0 is no wildcard for the current session. The last
// check shows that the refused calls, C_CloseSession among them, left the real session open.
TEST_F(SessionTest, SessionHandleOfAnyOtherValueIsRefused)
{
    const CK_SESSION_HANDLE session = openSession();
    CK_SESSION_INFO info;
    EXPECT_EQ(module->C_GetSessionInfo(session + 8, &info), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_GetSessionInfo(0, &info), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_GetSessionInfo(session, nullptr), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_CloseSession(session + 8), CKR_FUNCTION_FAILED);
    EXPECT_EQ(sessionState(session), CKS_RO_PUBLIC_SESSION);
}

// With the PC/SC service gone the disconnect of the last close fails: the close answers
// CKR_FUNCTION_FAILED without its exit line and the session stays counted, so a later close tries
// again. Runs in the child process; its exit code tells whether every check held.
void lastCloseWithTheServiceGone(P11Module& module)
{
    {
        CK_SESSION_HANDLE session = 0;
        EXPECT_EQ(module->C_OpenSession(0, 0, nullptr, nullptr, &session), CKR_OK);
        // The settings and the folder live in the inner block so that they are destroyed before
        // _exit, which runs no destructors.
        TraceSettingsFile settings;
        TraceFolder folder;
        // Tracing is switched on only after the open, so the expected messages begin with
        // C_CloseSession.
        settings.write({{"PATH_PKCS11", folder.slashed()}, {"LEVEL_PKCS11", "255"}});
        bench::stopDaemon();
        const CK_RV closed = module->C_CloseSession(session);
        const CK_RV closedAll = module->C_CloseAllSessions(0);  // not refused: still counted
        const std::vector<std::string> messages = tokenTraceMessages(folder.path());
        // The child's own failure lines do not reach the parent: say what was seen.
        fprintf(stderr, "C_CloseSession %lu, C_CloseAllSessions %lu\n", closed, closedAll);
        for (const std::string& message : messages)
            fprintf(stderr, "%s\n", message.c_str());
        EXPECT_EQ(closed, CKR_FUNCTION_FAILED);
        EXPECT_EQ(closedAll, CKR_FUNCTION_FAILED);
        const std::string handle = hex8(session);
        // C_CloseAllSessions closes through C_CloseSession, so the failing disconnect appears
        // twice, each time without an exit line for C_CloseSession. Only the outer function writes
        // one, and its 6 is CKR_FUNCTION_FAILED.
        EXPECT_THAT(messages,
                    ElementsAreArray({
                        std::string("INF Enter Function; function name:C_CloseSession():start"),
                        "DBG C_CloseSession(in):hSession=" + handle,
                        std::string("ERR system call error; function name:VESKDisconnect;return code;0"),
                        std::string("INF Enter Function; function name:C_CloseAllSessions():start"),
                        std::string("DBG C_CloseAllSessions(in):slotID=0"),
                        std::string("INF Enter Function; function name:C_CloseSession():start"),
                        "DBG C_CloseSession(in):hSession=" + handle,
                        std::string("ERR system call error; function name:VESKDisconnect;return code;0"),
                        std::string("INF Exit Function; function name:C_CloseAllSessions():end;return code;6"),
                    }));
    }
    // The context cannot be rid of the session any more: leave without finalising it.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST_F(SessionTest, FailedDisconnectAtTheLastCloseKeepsTheSessionCounted)
{
    // The child runs the whole case anew, so this process must not hold the card meanwhile.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The function never returns to the test: it leaves through _exit with 0 or 1, and
    // ExitedWithCode(0) turns that into this test's result.
    EXPECT_EXIT(lastCloseWithTheServiceGone(module), ::testing::ExitedWithCode(0), "");
    // The child stopped the service under this process's card library too.
    reinitialiseAround([] { bench::restoreDefault(); });
}

using SessionTraceTest = TracingModuleOnBench;

// Refused flags are traced a second time without "(in)" and produce no ERR line, whereas a missing
// card does produce one. The closing codes are 6 for CKR_FUNCTION_FAILED and 224 for
// CKR_TOKEN_NOT_PRESENT.
TEST_F(SessionTraceTest, RefusedFlagsLeaveADebugLineOnly)
{
    CK_SESSION_HANDLE session = 0;
    module->C_OpenSession(0, CKF_RW_SESSION, nullptr, nullptr, &session);
    EXPECT_THAT(newTokenMessages(),
                ElementsAre("INF Enter Function; function name:C_OpenSession():start", "DBG C_OpenSession(in):slotID=0",
                            "DBG C_OpenSession(in):flags=0x00000002", "DBG C_OpenSession(in):pApplication=0x00000000",
                            "DBG C_OpenSession(in):Notify=0x00000000", "DBG C_OpenSession():flags=0x00000002",
                            "INF Exit Function; function name:C_OpenSession():end;return code;6"));

    bench::removeCard();
    // Slot 1 would be refused in any case, yet the trace names the empty reader, which confirms
    // that the card status comes first.
    module->C_OpenSession(1, 0, nullptr, nullptr, &session);
    EXPECT_THAT(newTokenMessages(),
                ElementsAre("INF Enter Function; function name:C_OpenSession():start", "DBG C_OpenSession(in):slotID=1",
                            "DBG C_OpenSession(in):flags=0x00000000", "DBG C_OpenSession(in):pApplication=0x00000000",
                            "DBG C_OpenSession(in):Notify=0x00000000", "ERR C_OpenSession():VESK_CARD_EMPTY",
                            "INF Exit Function; function name:C_OpenSession():end;return code;224"));
}

TEST_F(SessionTraceTest, CardHeldByAnotherClientFailsTheFirstOpenAndCountsNothing)
{
    OwnReaderClient holder;
    ASSERT_EQ(holder.connectExclusive(), SCARD_S_SUCCESS);
    // The result is dropped on purpose: the call takes the messages written so far, so that the
    // next one returns only those of the open under test.
    newTokenMessages();
    CK_SESSION_HANDLE session = 7;
    EXPECT_EQ(module->C_OpenSession(0, 0, nullptr, nullptr, &session), CKR_FUNCTION_FAILED);
    EXPECT_EQ(session, 0u);
    const std::vector<std::string> messages = newTokenMessages();
    // Only the ERR lines are compared, which leaves the test independent of the DBG and INF lines
    // written on the way to the connect.
    std::vector<std::string> errors;
    std::copy_if(messages.begin(), messages.end(), std::back_inserter(errors),
                 [](const std::string& m) { return m.rfind("ERR ", 0) == 0; });
    EXPECT_THAT(errors, ElementsAre("ERR system call error; function name:VESKConnect;return code;0"));
    // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
    // traced.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "INF Exit Function; function name:C_OpenSession():end;return code;6");

    // Nothing was counted: once the card is free the next open connects, and its close
    // disconnects again.
    holder.disconnect();
    session = openSession();
    OwnReaderClient own;
    EXPECT_FALSE(own.cardIsFree());
    EXPECT_EQ(module->C_CloseSession(session), CKR_OK);
    EXPECT_TRUE(own.cardIsFree());
}

// With one session open, the first C_CloseAllSessions runs a nested C_CloseSession and succeeds.
// The second finds a count of 0 and writes an ERR line without calling C_CloseSession. The traced
// flags value 4 is the CKF_SERIAL_SESSION given at the open.
TEST_F(SessionTraceTest, SessionInformationAndTheLastCloseThroughCloseAll)
{
    const CK_SESSION_HANDLE session = openSession(CKF_SERIAL_SESSION);
    // Takes the messages of the open out of the way, so the comparison starts with
    // C_GetSessionInfo.
    newTokenMessages();
    CK_SESSION_INFO info;
    module->C_GetSessionInfo(session, &info);
    module->C_CloseAllSessions(0);
    module->C_CloseAllSessions(0);
    const std::string handle = hex8(session);
    EXPECT_THAT(newTokenMessages(),
                ElementsAreArray({
                    std::string("INF Enter Function; function name:C_GetSessionInfo():start"),
                    "DBG C_GetSessionInfo(in):hSession=" + handle,
                    "DBG C_GetSessionInfo(in):pInfo=" + hex8(reinterpret_cast<uintptr_t>(&info)),
                    std::string("DBG C_GetSessionInfo(out):pInfo->slotID=0"),
                    std::string("DBG C_GetSessionInfo(out):pInfo->state=0x00000000"),
                    std::string("DBG C_GetSessionInfo(out):pInfo->flags=0x00000004"),
                    std::string("DBG C_GetSessionInfo(out):pInfo->ulDeviceError=0x00000000"),
                    std::string("INF Exit Function; function name:C_GetSessionInfo():end;return code;0"),
                    std::string("INF Enter Function; function name:C_CloseAllSessions():start"),
                    std::string("DBG C_CloseAllSessions(in):slotID=0"),
                    std::string("INF Enter Function; function name:C_CloseSession():start"),
                    "DBG C_CloseSession(in):hSession=" + handle,
                    std::string("INF Exit Function; function name:C_CloseSession():end;return code;0"),
                    std::string("INF Exit Function; function name:C_CloseAllSessions():end;return code;0"),
                    std::string("INF Enter Function; function name:C_CloseAllSessions():start"),
                    std::string("DBG C_CloseAllSessions(in):slotID=0"),
                    std::string("ERR C_CloseAllSessions():veskP11Context->numOpened <= 0"),
                    std::string("INF Exit Function; function name:C_CloseAllSessions():end;return code;6"),
                }));
}

}  // namespace
