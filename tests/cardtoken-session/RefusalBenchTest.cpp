// Every refusal of the slot, session and login entry points: its result, the one ERR line that
// names the condition, and the exit line that still carries the result.
#include "BenchModule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>

using ::testing::ElementsAre;

namespace {

// One refused call and its expected traces. The call is stored and not made at once, so that the
// trace can be emptied just before it runs; int64_t holds both the CK_RV codes and the negative
// answers of getRemain.
struct Refusal {
    const char* what;
    std::function<int64_t()> call;
    int64_t result;
    std::string error;  // the ERR line's message
};

// Opens a session before each test and keeps the output places as members, so a row can pass valid
// arguments except for the one it is about.
class RefusalTraceTest : public TracingModuleOnBench {
protected:
    void SetUp() override
    {
        // The base must be set up first, as openSession needs the module it prepares.
        TracingModuleOnBench::SetUp();
        session = openSession();
        pin.assign(bench::kSignaturePassword.begin(), bench::kSignaturePassword.end());
    }

    // Runs the rows in order on one module, so a row may rely on the state an earlier one left.
    // After each call it demands the result, exactly one ERR line, and an exit line with that
    // result at the very end.
    void expectRefusals(const std::vector<Refusal>& refusals)
    {
        for (const Refusal& r : refusals) {
            SCOPED_TRACE(r.what);
            // Drops the lines written so far, so that the second reading holds this row's lines
            // alone.
            newTokenMessages();
            EXPECT_EQ(r.call(), r.result);
            const std::vector<std::string> messages = newTokenMessages();
            std::vector<std::string> errors;
            std::copy_if(messages.begin(), messages.end(), std::back_inserter(errors),
                         [](const std::string& m) { return m.rfind("ERR ", 0) == 0; });
            // ElementsAre with one element also fails on a second ERR line: a refusal must stop at
            // the first condition that is not met.
            EXPECT_THAT(errors, ElementsAre("ERR " + r.error));
            // Ends the function before back() is called on an empty vector, which would be
            // undefined.
            ASSERT_FALSE(messages.empty());
            EXPECT_THAT(messages.back(), ::testing::StartsWith("INF Exit Function; function name:"));
            // The code is traced as a signed decimal number: a failed call ends with ";return
            // code;6", a refused query for the tries with ";return code;-2".
            EXPECT_THAT(messages.back(), ::testing::EndsWith(";return code;" + std::to_string(r.result)));
        }
    }

    int64_t remain(CK_SESSION_HANDLE h, CK_ULONG userType) { return module.getRemain(h, userType); }

    CK_SESSION_HANDLE session = 0;
    // A writable copy of the password, since C_Login takes a pointer to non-const bytes.
    std::vector<CK_UTF8CHAR> pin;
    CK_ULONG count = 0;
    CK_SLOT_ID slot = 0;
    CK_SLOT_INFO slotInfo{};
    CK_TOKEN_INFO tokenInfo{};
    CK_SESSION_INFO sessionInfo{};
    CK_MECHANISM_INFO mechanismInfo{};
    CK_SESSION_HANDLE opened = 0;
};

// Has the value 6, converted once to the signed type that the rows compare in.
constexpr int64_t kFailed = CKR_FUNCTION_FAILED;

TEST_F(RefusalTraceTest, ArgumentsHandlesSlotsAndUserTypes)
{
    // Only its address is used, as application data that is not null.
    int application = 0;
    // A lambda without captures converts to the plain function pointer that C_OpenSession takes;
    // it is there to be refused.
    const CK_NOTIFY notify = [](CK_SESSION_HANDLE, CK_NOTIFICATION, void*) -> CK_RV { return CKR_OK; };
    // The handle is compared with the context's address, so this one is foreign while the real
    // session stays open beside it.
    const CK_SESSION_HANDLE other = session + 8;
    // Each row spoils one argument and keeps the others valid, so the ERR line must name that one.
    // The two logout rows are the exception: their order matters, because both pass the foreign
    // handle and only the login in the second gets past the test for a login.
    expectRefusals({
        {"slot list without a count", [&] { return module->C_GetSlotList(CK_TRUE, nullptr, nullptr); }, kFailed,
         "C_GetSlotList():pulCount == NULL"},
        {"slot list of capacity 0",
         [&] {
             // Set inside the call, since the member serves other rows too and this one needs a
             // capacity of exactly 0.
             count = 0;
             return module->C_GetSlotList(CK_TRUE, &slot, &count);
         },
         kFailed, "C_GetSlotList():pSlotList && *pulCount <= 0"},
        {"slot information without a place", [&] { return module->C_GetSlotInfo(0, nullptr); }, kFailed,
         "C_GetSlotInfo():pInfo == NULL"},
        {"slot information of slot 1", [&] { return module->C_GetSlotInfo(1, &slotInfo); }, kFailed,
         "C_GetSlotInfo():slotID != 0"},
        {"token information without a place", [&] { return module->C_GetTokenInfo(0, nullptr); }, kFailed,
         "C_GetTokenInfo():pInfo == NULL"},
        {"token information of slot 1", [&] { return module->C_GetTokenInfo(1, &tokenInfo); }, kFailed,
         "C_GetTokenInfo():slotID != 0"},
        {"open with application data", [&] { return module->C_OpenSession(0, 0, &application, nullptr, &opened); },
         kFailed, "C_OpenSession():pApplication != NULL"},
        {"open with a callback", [&] { return module->C_OpenSession(0, 0, nullptr, notify, &opened); }, kFailed,
         "C_OpenSession():Notify != NULL"},
        {"open without a place", [&] { return module->C_OpenSession(0, 0, nullptr, nullptr, nullptr); }, kFailed,
         "C_OpenSession():phSession == NULL"},
        {"open on slot 1", [&] { return module->C_OpenSession(1, 0, nullptr, nullptr, &opened); }, kFailed,
         "C_OpenSession():slotID != 0"},
        {"close another handle", [&] { return module->C_CloseSession(other); }, kFailed,
         "C_CloseSession:hSession != veskP11Context"},
        {"close all of slot 1", [&] { return module->C_CloseAllSessions(1); }, kFailed,
         "C_CloseAllSessions():slotID != 0"},
        {"session information of another handle", [&] { return module->C_GetSessionInfo(other, &sessionInfo); },
         kFailed, "C_GetSessionInfo():hSession != veskP11Context"},
        {"session information without a place", [&] { return module->C_GetSessionInfo(session, nullptr); }, kFailed,
         "C_GetSessionInfo():pInfo == NULL"},
        {"login on another handle", [&] { return module->C_Login(other, CKU_USER, pin.data(), pin.size()); }, kFailed,
         "C_Login():hSession != veskP11Context"},
        {"login as security officer", [&] { return module->C_Login(session, CKU_SO, pin.data(), pin.size()); }, kFailed,
         "C_Login():userType != CKU_USER"},
        {"login without a PIN", [&] { return module->C_Login(session, CKU_USER, nullptr, pin.size()); },
         CKR_PIN_INCORRECT, "C_Login():pPin == NULL"},
        {"login with an empty PIN", [&] { return module->C_Login(session, CKU_USER, pin.data(), 0); },
         CKR_PIN_INCORRECT, "C_Login():ulPinLen <= 0"},
        {"remaining tries on another handle", [&] { return remain(other, CKU_USER); }, -2,
         "VESKGetRemain():hSession != veskP11Context"},
        {"logout without a login", [&] { return module->C_Logout(other); }, kFailed, "C_Logout():hasLoggedIn == FALSE"},
        {"logout of another handle",
         [&] {
             // The login writes its own lines into the same reading, but no ERR line when it
             // succeeds, and the logout's exit line still comes last.
             EXPECT_EQ(login(session, bench::kSignaturePassword), CKR_OK);
             return module->C_Logout(other);
         },
         kFailed, "C_Logout():hSession != veskP11Context"},
    });
}

TEST_F(RefusalTraceTest, CardOutOrItsApplicationGone)
{
    // The session was opened by SetUp with the card in, so its handle is valid and the calls get
    // as far as the card itself.
    bench::removeCard();
    // A missing card has no common result: the token information answers CKR_TOKEN_NOT_PRESENT,
    // the session information the general failure, and the query -1, which sets it apart from the
    // -2 of its other refusals.
    expectRefusals({
        {"token information", [&] { return module->C_GetTokenInfo(0, &tokenInfo); }, CKR_TOKEN_NOT_PRESENT,
         "C_GetTokenInfo():VESK_CARD_EMPTY"},
        {"session information", [&] { return module->C_GetSessionInfo(session, &sessionInfo); }, kFailed,
         "C_GetSessionInfo():VESK_CARD_EMPTY"},
        {"remaining tries", [&] { return remain(session, CKU_USER); }, -1, "VESKGetRemain():VESK_CARD_EMPTY"},
    });
    // A card again, but the session's connection no longer reaches the application.
    bench::restartCard({{"token.label", "SOMETHING ELSE"}});
    // The card is there but its application is not found, so the same calls now name a bad card,
    // and the query answers -2 where it was -1 with the card out.
    expectRefusals({
        {"login", [&] { return login(session, bench::kSignaturePassword); }, kFailed, "C_Login():bad card"},
        {"session information", [&] { return module->C_GetSessionInfo(session, &sessionInfo); }, kFailed,
         "C_GetSessionInfo():bad card"},
        {"remaining tries", [&] { return remain(session, CKU_USER); }, -2, "VESKGetRemain():bad card"},
    });
}

TEST_F(RefusalTraceTest, HandleOfAClosedSessionReachesTheCardCheckWithoutAConnection)
{
    // The handle stays accepted while the context lives; with no connection the re-activation fails.
    ASSERT_EQ(module->C_CloseSession(session), CKR_OK);
    // Cleared after the close, so that the check at the end covers only the three calls on the
    // closed handle.
    bench::clearApduLog();
    expectRefusals({
        {"login", [&] { return login(session, bench::kSignaturePassword); }, kFailed, "C_Login():bad card"},
        {"session information", [&] { return module->C_GetSessionInfo(session, &sessionInfo); }, kFailed,
         "C_GetSessionInfo():bad card"},
        {"remaining tries", [&] { return remain(session, CKU_USER); }, -2, "VESKGetRemain():bad card"},
    });
    EXPECT_THAT(bench::apduLog(), ::testing::IsEmpty());  // nothing reached the card
}

TEST_F(RefusalTraceTest, WithoutAContext)
{
    // Drops the context while the fixture still holds the old session handle. The handles and
    // arguments below were valid before, so each refusal comes from the missing context.
    ASSERT_EQ(module->C_Finalize(nullptr), CKR_OK);
    // The texts write the condition partly with "=" and partly with "==", and C_CloseSession
    // stands without parentheses; they are compared exactly and have to be kept as the module
    // writes them.
    expectRefusals({
        {"slot list", [&] { return module->C_GetSlotList(CK_TRUE, nullptr, &count); }, kFailed,
         "C_GetSlotList():veskP11Context == NULL"},
        {"slot information", [&] { return module->C_GetSlotInfo(0, &slotInfo); }, kFailed,
         "C_GetSlotInfo():veskP11Context == NULL"},
        {"token information", [&] { return module->C_GetTokenInfo(0, &tokenInfo); }, kFailed,
         "C_GetTokenInfo():veskP11Context == NULL"},
        {"mechanism list", [&] { return module->C_GetMechanismList(0, nullptr, &count); }, kFailed,
         "C_GetMechanismList():veskP11Context == NULL"},
        {"mechanism information", [&] { return module->C_GetMechanismInfo(0, CKM_RSA_PKCS, &mechanismInfo); }, kFailed,
         "C_GetMechanismInfo():veskP11Context = NULL"},
        {"open", [&] { return module->C_OpenSession(0, 0, nullptr, nullptr, &opened); }, kFailed,
         "C_OpenSession():veskP11Context = NULL"},
        {"close", [&] { return module->C_CloseSession(session); }, kFailed, "C_CloseSession:veskP11Context == NULL"},
        {"close all", [&] { return module->C_CloseAllSessions(0); }, kFailed,
         "C_CloseAllSessions():veskP11Context = NULL"},
        {"session information", [&] { return module->C_GetSessionInfo(session, &sessionInfo); }, kFailed,
         "C_GetSessionInfo():veskP11Context == NULL"},
        {"login", [&] { return login(session, bench::kSignaturePassword); }, kFailed,
         "C_Login():veskP11Context = NULL"},
        {"logout", [&] { return module->C_Logout(session); }, kFailed, "C_Logout():veskP11Context = NULL"},
        {"remaining tries", [&] { return remain(session, CKU_USER); }, -2, "VESKGetRemain():veskP11Context = NULL"},
    });
    // Leaves the module initialised again, as it was when the test began.
    ASSERT_EQ(module->C_Initialize(nullptr), CKR_OK);
}

}  // namespace
