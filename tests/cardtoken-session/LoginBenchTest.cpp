// Login with the signature password, logout and the remaining tries, on the card bench. No test
// prints a PIN: PIN bytes are only ever compared.
#include "BenchModule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

using LoginTest = ModuleOnBench;

// Takes its argument by value, so the caller's constant is untouched and the copy is lowered in
// place.
std::string lowered(std::string text)
{
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char beyond 0x7F can have.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Counts the VERIFY commands (instruction byte 20) in the card's log. The query behind getRemain
// is a VERIFY too, so a test must count before it asks for the remaining tries.
long verifyCount()
{
    // Works on a copy of the log as it stands now; clearApduLog before the calls under test limits
    // the count to them.
    const std::vector<std::string> log = bench::apduLog();
    // rfind with start position 0 can match only at the beginning of the line, so this is a prefix
    // test and bytes 00 20 further on in a command do not count.
    return std::count_if(log.begin(), log.end(), [](const std::string& line) { return line.rfind("00 20 ", 0) == 0; });
}

TEST_F(LoginTest, WrongPasswordCountsDownUntilBlocked)
{
    const CK_SESSION_HANDLE session = openSession();
    EXPECT_EQ(module.getRemain(session, CKU_USER), 5);
    // One failed login and what the module reports directly after it. The rows depend on each
    // other, since they run on one card whose counter keeps falling.
    struct Step {
        CK_RV rv;
        int64_t remain;
    };
    // The default card allows five tries; the mismatch that blocks answers 63 C0.
    const Step steps[] = {{CKR_PIN_INCORRECT, 4},
                          {CKR_PIN_INCORRECT, 3},
                          {CKR_PIN_INCORRECT, 2},
                          {CKR_PIN_INCORRECT, 1},
                          {CKR_PIN_LOCKED, 0}};
    // Each round uses up one try with the login, and the query after it uses none: 5 becomes 4
    // after the first round, and the fifth round reaches 0. There the result changes from
    // CKR_PIN_INCORRECT to CKR_PIN_LOCKED.
    for (const Step& step : steps) {
        EXPECT_EQ(login(session, kWrongPin), step.rv);
        EXPECT_EQ(module.getRemain(session, CKU_USER), step.remain);
    }
    EXPECT_EQ(login(session, bench::kSignaturePassword), CKR_PIN_LOCKED);  // the right one no longer helps
    EXPECT_EQ(module->C_Logout(session), CKR_FUNCTION_FAILED);             // no login happened
}

TEST_F(LoginTest, RemainingTriesByTheCardsAnswer)
{
    // A card set up to answer in a certain way, the tries getRemain derives from that answer, and
    // the result of a wrong login on the same card.
    struct Case {
        const char* what;
        bench::CardSettings card;
        int64_t remain;
        CK_RV wrongLogin;
    };
    // The last two rows differ only in the reach of the fault. Without the star the query alone
    // gets 6F 00, so the login still ends as a wrong PIN; with the star the VERIFY carrying the
    // PIN gets it as well, and the login fails as CKR_FUNCTION_FAILED.
    const Case cases[] = {
        {"three tries left", {{"sig.tries", "3"}}, 3, CKR_PIN_INCORRECT},
        {"63 00 mode", {{"sw-6300", "yes"}}, 16, CKR_PIN_INCORRECT},
        {"blocked, 63 C0", {{"sig.blocked", "yes"}}, 0, CKR_PIN_LOCKED},
        {"blocked, 69 84", {{"sig.blocked", "yes"}, {"blocked-sw", "6984"}}, 0, CKR_PIN_LOCKED},
        {"other answer to the query", {{"fault", "00 20 00 80 -> 6F 00"}}, -2, CKR_PIN_INCORRECT},
        {"other answer to every VERIFY", {{"fault", "00 20 00 80 * -> 6F 00"}}, -2, CKR_FUNCTION_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The settings take effect by a card restart, so every row starts on a card whose counter
        // the rows before it have not lowered.
        reinitialiseAround([&] { bench::restartCard(c.card); });
        // Opened after the restart, because a connection made before it would not belong to the
        // card under test.
        const CK_SESSION_HANDLE session = openSession();
        // The query has to come before the wrong login, which uses a try: the first row would
        // otherwise see 2 and not 3.
        EXPECT_EQ(module.getRemain(session, CKU_USER), c.remain);
        EXPECT_EQ(login(session, kWrongPin), c.wrongLogin);
        // Closes the session before the next row restarts the card under it.
        EXPECT_EQ(module->C_CloseSession(session), CKR_OK);
    }
}

// The value -2 covers several cases here: the card accepts the query because the password is
// already verified, the user type is not CKU_USER, or the handle is not the session's. A caller
// cannot tell them apart by the result.
TEST_F(LoginTest, AcceptedQueryAfterLoginAndRefusedArgumentsAnswerMinusTwo)
{
    const CK_SESSION_HANDLE session = openSession();
    ASSERT_EQ(login(session, bench::kSignaturePassword), CKR_OK);
    EXPECT_EQ(module.getRemain(session, CKU_USER), -2);  // 90 00
    EXPECT_EQ(module.getRemain(session, CKU_SO), -2);
    // The module compares the handle with one value, its context's address, so any other number
    // will do as a foreign handle.
    EXPECT_EQ(module.getRemain(session + 8, CKU_USER), -2);
    EXPECT_EQ(sessionState(session), CKS_RO_USER_FUNCTIONS);  // the query changed nothing
}

TEST_F(LoginTest, PasswordIsSentUpperCasedAndTheCallersBufferStays)
{
    const CK_SESSION_HANDLE session = openSession();
    // Typed in lower case, the password differs from the stored one in its letters, so the login
    // can succeed only if the module raises the case before sending.
    const std::string typed = lowered(bench::kSignaturePassword);
    std::vector<CK_UTF8CHAR> buffer(typed.begin(), typed.end());
    // A second copy, since C_Login gets a writable pointer and could raise the case in the
    // caller's own memory.
    const std::vector<CK_UTF8CHAR> before = buffer;
    // Drops what opening the session sent, so that verifyCount sees the two logins alone.
    bench::clearApduLog();
    // The card compares the password as stored (upper case).
    EXPECT_EQ(module->C_Login(session, CKU_USER, buffer.data(), buffer.size()), CKR_OK);
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both buffers, and with them the
    // PIN, when it fails.
    EXPECT_TRUE(buffer == before) << "the caller's PIN buffer was changed";
    EXPECT_EQ(module->C_Login(session, CKU_USER, buffer.data(), buffer.size()), CKR_OK);
    EXPECT_EQ(verifyCount(), 2);  // sent again although logged in
    EXPECT_EQ(sessionState(session), CKS_RO_USER_FUNCTIONS);
}

TEST_F(LoginTest, RefusedLoginsSendNothing)
{
    const CK_SESSION_HANDLE session = openSession();
    std::vector<CK_UTF8CHAR> pin(bench::kSignaturePassword.begin(), bench::kSignaturePassword.end());
    // From here on the log must stay empty, so it is cleared after the session is open.
    bench::clearApduLog();
    // A wrong user type or handle answers CKR_FUNCTION_FAILED, while a missing or empty PIN
    // answers CKR_PIN_INCORRECT although the card was never asked.
    EXPECT_EQ(module->C_Login(session, CKU_SO, pin.data(), pin.size()), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_Login(session + 8, CKU_USER, pin.data(), pin.size()), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_Login(session, CKU_USER, nullptr, pin.size()), CKR_PIN_INCORRECT);
    EXPECT_EQ(module->C_Login(session, CKU_USER, pin.data(), 0), CKR_PIN_INCORRECT);
    // Checked before getRemain, whose query would itself appear in the log.
    EXPECT_THAT(bench::apduLog(), IsEmpty());
    EXPECT_EQ(module.getRemain(session, CKU_USER), 5);  // no try was used
}

// A length cut to 32 bits could turn into a harmless looking one. 2^32 would become 0, a VERIFY
// without data, which a verified card accepts, so the login would wrongly succeed; 2^32 + 4 would
// become 4 and send four bytes of the buffer, using a try.
TEST_F(LoginTest, PinLengthBeyond32BitsIsNotCutShort)
{
    const CK_SESSION_HANDLE session = openSession();
    ASSERT_EQ(login(session, bench::kSignaturePassword), CKR_OK);  // the card now accepts a VERIFY without data
    // Room for the most the card command could take; none of it is the password.
    std::vector<CK_UTF8CHAR> pin(255, 'X');
    // The third length fits into 32 bits but is negative when read as a signed 32-bit number, so
    // it would slip past a signed upper limit.
    const CK_ULONG lengths[] = {CK_ULONG{1} << 32, (CK_ULONG{1} << 32) + 4, CK_ULONG{0x80000000}};
    for (const CK_ULONG length : lengths) {
        SCOPED_TRACE("length " + std::to_string(length));
        // Cleared in each round, so that a VERIFY is charged to the length that caused it.
        bench::clearApduLog();
        EXPECT_EQ(module->C_Login(session, CKU_USER, pin.data(), length), CKR_FUNCTION_FAILED);
        EXPECT_EQ(verifyCount(), 0);  // too long for the card command: nothing was checked
    }
    EXPECT_EQ(module.getRemain(session, CKU_USER), -2);  // still verified, no try used
}

TEST_F(LoginTest, FailedLoginKeepsAnEarlierLogin)
{
    const CK_SESSION_HANDLE session = openSession();
    ASSERT_EQ(login(session, bench::kSignaturePassword), CKR_OK);
    // The card refuses this PIN, but the module's own login mark from the first call stays set;
    // the logout below succeeds only because of that.
    EXPECT_EQ(login(session, kWrongPin), CKR_PIN_INCORRECT);
    EXPECT_EQ(module->C_Logout(session), CKR_OK);  // the module still counts the user logged in
}

// Login is tracked twice: by a mark in the module, which C_Logout checks and clears, and by the
// card's verified state, which C_Logout leaves alone.
TEST_F(LoginTest, LogoutNeedsALoginAndKeepsTheCardVerified)
{
    const CK_SESSION_HANDLE session = openSession();
    // Both refusals give the same result here; the trace line that tells the login test from the
    // handle test is checked in RefusalTraceTest.
    EXPECT_EQ(module->C_Logout(session + 8), CKR_FUNCTION_FAILED);  // the login test comes first
    EXPECT_EQ(module->C_Logout(session), CKR_FUNCTION_FAILED);
    ASSERT_EQ(login(session, bench::kSignaturePassword), CKR_OK);
    // With the login mark set, the handle test is reached and refuses. The mark survives that, as
    // the successful logout below shows.
    EXPECT_EQ(module->C_Logout(session + 8), CKR_FUNCTION_FAILED);
    bench::clearApduLog();
    EXPECT_EQ(module->C_Logout(session), CKR_OK);
    // Logout is a matter of the module alone: no command goes to the card.
    EXPECT_THAT(bench::apduLog(), IsEmpty());
    EXPECT_EQ(module->C_Logout(session), CKR_FUNCTION_FAILED);
    // The state follows the card, which still counts the password as verified, so it stays at user
    // functions after the logout. For the same reason the query below is accepted and answers -2.
    EXPECT_EQ(sessionState(session), CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(module.getRemain(session, CKU_USER), -2);
}

TEST_F(LoginTest, ApplicationOrderOfACardOperation)
{
    // As the application drives it for every card operation.
    CK_ULONG count = 0;
    // The first call, without a list, only asks for the number of slots; the second fills a list
    // of that size.
    ASSERT_EQ(module->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    ASSERT_EQ(count, 1u);
    std::vector<CK_SLOT_ID> slots(count);
    ASSERT_EQ(module->C_GetSlotList(CK_TRUE, slots.data(), &count), CKR_OK);
    CK_SLOT_INFO slotInfo;
    ASSERT_EQ(module->C_GetSlotInfo(slots[0], &slotInfo), CKR_OK);
    CK_TOKEN_INFO tokenInfo;
    ASSERT_EQ(module->C_GetTokenInfo(slots[0], &tokenInfo), CKR_OK);
    // The label is a fixed field without a terminating zero, so the string is built with an
    // explicit length of 15.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tokenInfo.label), 15), "ZIVUVURIRUREVU2");
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(module->C_OpenSession(slots[0], 0, nullptr, nullptr, &session), CKR_OK);
    ASSERT_EQ(login(session, bench::kSignaturePassword), CKR_OK);
    EXPECT_EQ(module->C_Logout(session), CKR_OK);
    EXPECT_EQ(module->C_CloseSession(session), CKR_OK);
    // Must come before the check with the second client, which expects the module to have let go
    // of the card.
    EXPECT_EQ(module->C_Finalize(nullptr), CKR_OK);
    OwnReaderClient own;
    EXPECT_TRUE(own.cardIsFree());
    // Leaves the module initialised, as the test found it.
    ASSERT_EQ(module->C_Initialize(nullptr), CKR_OK);
}

using LoginTraceTest = TracingModuleOnBench;

TEST_F(LoginTraceTest, LoginFailuresAndTheRemainingTries)
{
    const CK_SESSION_HANDLE session = openSession();
    // Reads and drops the lines that opening the session wrote, so the list below begins with the
    // first login.
    newTokenMessages();
    login(session, kWrongPin);
    module.getRemain(session, CKU_USER);
    login(session, bench::kSignaturePassword);
    module.getRemain(session, CKU_USER);
    module->C_Logout(session);
    const std::string handle = hex8(session);
    // The elements are wrapped in std::string because an initializer list needs one element type,
    // and those with the handle are strings already. Code 160 is CKR_PIN_INCORRECT (0xA0). The
    // query logs the VESKLogin line as well: with 0 while the card refuses, and with 1 once it
    // accepts, where the exit code is -2.
    EXPECT_THAT(newTokenMessages(),
                ElementsAreArray({
                    std::string("INF Enter Function; function name:C_Login():start"),
                    "DBG C_Login(in):hSession=" + handle,
                    std::string("DBG C_Login(in):userType=1"),
                    std::string("ERR system call error; function name:VESKLogin;return code;0"),
                    std::string("ERR C_Login():unmatch password"),
                    std::string("INF Exit Function; function name:C_Login():end;return code;160"),
                    std::string("INF Enter Function; function name:VESKGetRemain():start"),
                    "DBG VESKGetRemain(in):hSession=" + handle,
                    std::string("DBG VESKGetRemain(in):userType=1"),
                    std::string("ERR system call error; function name:VESKLogin;return code;0"),
                    std::string("INF Exit Function; function name:VESKGetRemain():end;return code;4"),
                    std::string("INF Enter Function; function name:C_Login():start"),
                    "DBG C_Login(in):hSession=" + handle,
                    std::string("DBG C_Login(in):userType=1"),
                    std::string("INF Exit Function; function name:C_Login():end;return code;0"),
                    std::string("INF Enter Function; function name:VESKGetRemain():start"),
                    "DBG VESKGetRemain(in):hSession=" + handle,
                    std::string("DBG VESKGetRemain(in):userType=1"),
                    std::string("ERR system call error; function name:VESKLogin;return code;1"),
                    std::string("INF Exit Function; function name:VESKGetRemain():end;return code;-2"),
                    std::string("INF Enter Function; function name:C_Logout():start"),
                    "DBG C_Logout(in):hSession=" + handle,
                    std::string("INF Exit Function; function name:C_Logout():end;return code;0"),
                }));
}

TEST_F(LoginTraceTest, BlockedAndRemovedCard)
{
    // With a single try left, one wrong PIN is enough to reach the blocked state.
    reinitialiseAround([] { bench::restartCard({{"sig.tries", "1"}}); });
    const CK_SESSION_HANDLE session = openSession();
    newTokenMessages();
    login(session, kWrongPin);
    module.getRemain(session, CKU_USER);
    bench::removeCard();
    login(session, bench::kSignaturePassword);
    // Asked as CKU_SO with the card out, the query is refused for the user type: that test comes
    // before the one for a missing card, so the last ERR line names the type.
    module.getRemain(session, CKU_SO);
    const std::string handle = hex8(session);
    // Code 164 is CKR_PIN_LOCKED (0xA4) and 50 is CKR_DEVICE_REMOVED (0x32). A blocked card is an
    // ERR line for the query too, yet its result is a plain 0.
    EXPECT_THAT(newTokenMessages(),
                ElementsAreArray({
                    std::string("INF Enter Function; function name:C_Login():start"),
                    "DBG C_Login(in):hSession=" + handle,
                    std::string("DBG C_Login(in):userType=1"),
                    std::string("ERR system call error; function name:VESKLogin;return code;0"),
                    std::string("ERR C_Login():card locked"),
                    std::string("INF Exit Function; function name:C_Login():end;return code;164"),
                    std::string("INF Enter Function; function name:VESKGetRemain():start"),
                    "DBG VESKGetRemain(in):hSession=" + handle,
                    std::string("DBG VESKGetRemain(in):userType=1"),
                    std::string("ERR system call error; function name:VESKLogin;return code;0"),
                    std::string("ERR VESKGetRemain():card locked"),
                    std::string("INF Exit Function; function name:VESKGetRemain():end;return code;0"),
                    std::string("INF Enter Function; function name:C_Login():start"),
                    "DBG C_Login(in):hSession=" + handle,
                    std::string("DBG C_Login(in):userType=1"),
                    std::string("ERR C_Login():VESK_CARD_EMPTY"),
                    std::string("INF Exit Function; function name:C_Login():end;return code;50"),
                    std::string("INF Enter Function; function name:VESKGetRemain():start"),
                    "DBG VESKGetRemain(in):hSession=" + handle,
                    std::string("DBG VESKGetRemain(in):userType=0"),
                    std::string("ERR VESKGetRemain():userType != CKU_USER"),
                    std::string("INF Exit Function; function name:VESKGetRemain():end;return code;-2"),
                }));
}

// Every form in which a PIN could show in a trace file.
std::vector<std::string> pinForms(const std::string& pin)
{
    // Eight strings result, four for each spelling. For "Kz" the first four are "Kz", "4B7A",
    // "4b7a" and "4B 7A"; the other four are built the same way from "kz".
    std::vector<std::string> forms;
    for (const std::string& text : {pin, lowered(pin)}) {
        forms.push_back(text);
        std::string upperHex, lowerHex, spaced;
        // Reading the bytes as unsigned char keeps a value above 0x7F at two hex digits; a
        // negative char would be widened and print as eight.
        for (unsigned char c : text) {
            char digits[4];
            snprintf(digits, sizeof digits, "%02X", c);
            upperHex += digits;
            // The blank goes before each byte but the first, so the form has none at either end
            // and can be found inside a longer dump.
            spaced += std::string(spaced.empty() ? "" : " ") + digits;
            snprintf(digits, sizeof digits, "%02x", c);
            lowerHex += digits;
        }
        forms.insert(forms.end(), {upperHex, lowerHex, spaced});
    }
    return forms;
}

TEST_F(LoginTraceTest, NoPinByteReachesAnyTraceFile)
{
    const CK_SESSION_HANDLE session = openSession();
    // Both spellings of both PINs are sent, since the module changes the case on the way to the
    // card. The two wrong logins use two of the five tries, so the right one is still accepted.
    login(session, kWrongPin);
    login(session, lowered(kWrongPin));
    login(session, lowered(bench::kSignaturePassword));
    login(session, bench::kSignaturePassword);
    module.getRemain(session, CKU_USER);
    module->C_Logout(session);

    const std::string traces = allTraceBytes(folder.path());
    // Without these two checks an empty folder would pass the search below, having nothing to find
    // a PIN in.
    ASSERT_NE(traces.find("C_Login():start"), std::string::npos);
    ASSERT_NE(traces.find(",TALVECARD,"), std::string::npos);  // the card layer traced too
    // The search result is compared inside EXPECT_TRUE, so a failure prints neither the form nor
    // the trace.
    for (const std::string& pin : {bench::kSignaturePassword, kWrongPin}) {
        for (const std::string& form : pinForms(pin))
            EXPECT_TRUE(traces.find(form) == std::string::npos) << "a PIN reached a trace file";
    }
}

}  // namespace
