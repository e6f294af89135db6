// The card API's frame for a handle it did not hand out, and what the card layer's trace shows of
// the commands: every byte, but never a password byte.
#include "CardBench.h"
#include "VESKAPCommandIO.h"
#include "VESKCardFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The card of these cases: signature password "ABC1", authentication PIN "xY42". Never printed.
const bench::CardSettings kCard = {{"sig.password", "ABC1"}, {"auth.password", "xY42"}};

// The cases set up the card first and switch the trace on just before the calls they examine,
// unless the setup itself is to be seen. They switch it off again before comparing its lines, or
// slice out what a single call added.
class CardTraceTest : public CardBenchTest {
protected:
    void restartCard() { useCard(kCard); }
    CardTrace trace;
};

TEST_F(CardTraceTest, UnregisteredHandleAnswersZeroAndSendsNothing)
{
    connect();  // a live connection that a wrong handle must not reach
    // Built on the stack and not handed out by the library, so it has the right type but is
    // unknown to the card API. The null pointer is the other unknown handle.
    VESKHandle stray{};
    // Marks the error record, so that writing to an unknown handle would show.
    stray.error = {7, 7};
    std::vector<std::string> expected;
    trace.on();
    for (VESKHandle* h : {static_cast<VESKHandle*>(nullptr), &stray}) {
        const uint8_t id[2] = {0x00, 0x06};
        uint8_t buffer[256] = {};
        CK_TOKEN_INFO info;
        const std::vector<uint8_t> password = bytesOf("zq9w");
        // A braced list is evaluated from left to right, so the calls run, and write their trace,
        // in the order listed.
        const std::vector<std::pair<const char*, int>> results = {
            {"VESKConnect()", VESKConnect(h)},
            {"VESKDisconnect()", VESKDisconnect(h)},
            {"VESKSelectFile()", VESKSelectFile(h, id, 2)},
            {"VESKReadBinary()", VESKReadBinary(h, 0, buffer, 32)},
            {"VESKActivateApp()", VESKActivateApp(h)},
            {"VESKActivateAppGetInfo()", VESKActivateAppGetInfo(h, buffer)},
            {"VESKLogin()", VESKLogin(h, 1, password.data(), 4)},
            {"VESKLogout()", VESKLogout(h)},
            {"VESKGetLoginStatus()", VESKGetLoginStatus(h, 1)},
            {"VESKFindCert()", VESKFindCert(h, 1, 1)},
            {"VESKChangePassword()", VESKChangePassword(h)},
            {"VESKGetTokenInfo()", VESKGetTokenInfo(h, &info, sizeof info)},
        };
        for (const auto& [name, result] : results) {
            EXPECT_EQ(result, 0) << name;
            expected.push_back(std::string("INF Enter Function; function name:") + name);
            // Connect alone writes its handle before checking it, so its block has four lines
            // where the others have three. Twelve functions give 37 lines for each handle, 74 in
            // all.
            if (strcmp(name, "VESKConnect()") == 0) {
                char line[64];
                snprintf(line, sizeof line, "DBG VESKConnect handle=%p", static_cast<void*>(h));
                expected.push_back(line);
            }
            expected.push_back("ERR invalid handle");
            expected.push_back(std::string("INF Exit Function; function name:") + name + ";return code;0");
        }
    }
    trace.off();
    // Compares the complete list, so an extra line, such as one from a deeper layer that should
    // not have been reached, fails the case too.
    EXPECT_EQ(trace.messages(), expected);
    EXPECT_EQ(stray.error.kind, 7u);
    EXPECT_EQ(stray.error.detail, 7);
    EXPECT_THAT(bench::apduLog(), IsEmpty());
}

// The lines that follow each "apdu:" line: the dump of the command.
std::vector<std::string> commandDumps(const std::vector<std::string>& messages)
{
    std::vector<std::string> dumps;
    // Stops one line before the end, so a marker in last place has no dump to read. Only the first
    // dump line is taken, which is the first 16 bytes of a longer command.
    for (size_t i = 0; i + 1 < messages.size(); ++i)
        if (messages[i] == "DBG apdu:")
            dumps.push_back(messages[i + 1]);
    return dumps;
}

TEST_F(CardTraceTest, VerifyShowsOnlyItsHeaderAndNoPasswordByteReachesTheTrace)
{
    restartCard();
    // Tracing starts before the connect, so the dumps of the activation are there to be compared
    // with those of VERIFY.
    trace.on();
    connect();
    ASSERT_EQ(VESKActivateApp(handle), 1);
    // Wrong, then right, then the counter query; both parts.
    const std::vector<uint8_t> wrong = bytesOf("zq9w");
    const std::vector<uint8_t> right = bytesOf("abc1");
    const std::vector<uint8_t> pin = bytesOf("xY42");
    // This try has the same length as the right password and goes through the same upper-casing,
    // so its bytes are looked for below in both spellings.
    EXPECT_EQ(VESKLogin(handle, VESK_PART_SIGNATURE, wrong.data(), 4), 0);
    EXPECT_EQ(VESKLogin(handle, VESK_PART_SIGNATURE, right.data(), 4), 1);
    EXPECT_EQ(VESKLogin(handle, VESK_PART_SIGNATURE, nullptr, 0), 1);  // verified: 90 00
    EXPECT_EQ(VESKLogin(handle, VESK_PART_AUTHENTICATION, pin.data(), 4), 1);
    trace.off();

    const std::vector<std::string> dumps = commandDumps(trace.messages());
    size_t verifies = 0;
    for (const std::string& dump : dumps) {
        // Class 00 and instruction 20 mark a VERIFY, whichever part it is for.
        if (dump.rfind("DBG 0020", 0) == 0) {
            ++verifies;
            // The dump must end after the four header bytes, so not even the length of the
            // password is shown. A failing EXPECT_TRUE prints the expression and not the strings,
            // which keeps password bytes out of the test output.
            EXPECT_TRUE(dump == "DBG 00200080") << "a VERIFY dump shows more than its header";
        }
    }
    // One for each login call, including the query without a password. Without this count the loop
    // would also pass if no VERIFY had been traced.
    EXPECT_EQ(verifies, 4u);
    // Other commands show every byte.
    EXPECT_NE(std::find(dumps.begin(), dumps.end(), "DBG 00A4040C0AD392F000260100000001"), dumps.end());
    EXPECT_NE(std::find(dumps.begin(), dumps.end(), "DBG 00A4020C02001B"), dumps.end());
    EXPECT_NE(std::find(dumps.begin(), dumps.end(), "DBG 00B0000020"), dumps.end());

    // Searches the raw file and not just the dumps, so a password in another kind of line is found
    // as well.
    const std::string whole = readFile(trace.path());
    // Each password is searched as text and as the hex digits a dump would show, 7A713977 for
    // "zq9w". The signature tries are also listed upper-cased, the form in which they are sent;
    // the PIN has one form only.
    for (const char* secret :
         {"zq9w", "ZQ9W", "abc1", "ABC1", "xY42", "7A713977", "5A513957", "61626331", "41424331", "78593432"})
        EXPECT_EQ(whole.find(secret), std::string::npos) << "a password reached the trace";
}

TEST_F(CardTraceTest, StatusWordOtherThan9000IsTracedThenTurnedIntoKindOne)
{
    connect();
    // Activation comes before the trace, because its first probe fails by design and would add
    // error lines of its own.
    ASSERT_EQ(VESKActivateApp(handle), 1);
    trace.on();
    // An identifier that this card has no file for, so the selection is answered 6A 82.
    const uint8_t missing[2] = {0x00, 0x99};
    EXPECT_EQ(VESKSelectFile(handle, missing, 2), 0);
    trace.off();
    EXPECT_EQ(lastError().kind, 1u);
    EXPECT_EQ(lastError().detail, sw(0x6A82));
    std::vector<std::string> errors;
    for (const std::string& m : trace.messages())
        if (m.rfind("ERR ", 0) == 0)
            errors.push_back(m);
    // The lines run from the innermost layer outwards: the status word first, then each function
    // that passed the failure on.
    EXPECT_THAT(errors,
                ElementsAre("ERR card app error: sw = 0x6a82", "ERR CardTransmit failed", "ERR CardSelectFile failed"));
}

// Bytes as the hex dump writes them: 16 bytes to a line, upper-case digits.
std::vector<std::string> hexLines(const std::vector<uint8_t>& bytes)
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Opens a line at bytes 0, 16, 32 and so on. Byte 0 always opens one, so back() has a line
        // to work on; empty input gives no lines at all.
        if (i % 16 == 0)
            lines.push_back("DBG ");
        char pair[3];
        snprintf(pair, sizeof pair, "%02X", bytes[i]);
        lines.back() += pair;
    }
    return lines;
}

TEST_F(CardTraceTest, ExchangeTracesTheCommandTheCallAndTheWholeResponse)
{
    connect();
    ASSERT_EQ(VESKActivateApp(handle), 1);
    const std::vector<uint8_t> password = bytesOf(bench::kSignaturePassword);
    ASSERT_EQ(VESKLogin(handle, VESK_PART_SIGNATURE, password.data(), 8), 1);
    VESKErrorInfo error{};
    // The signing command needs the key file selected after the login. Both steps come before the
    // trace, so that it starts with the exchange itself.
    ASSERT_EQ(CardFindKey(handle->cardHandle, VESK_PART_SIGNATURE, &error), 0u);

    // The bytes A0 to B3 differ from one another, so a dropped or swapped byte would show in the
    // dump.
    std::vector<uint8_t> data(20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(0xA0 + i);
    uint8_t response[256] = {};
    uint32_t expected = 128;
    uint16_t word = 0;
    trace.on();
    ASSERT_EQ(
        CardTransmit(handle->cardHandle, 0x80, 0x2A, 0x00, 0x80, 20, data.data(), &expected, response, &word, &error),
        0u);
    // The trace shows the answer with its status word. 256 data bytes and 90 00 make 258 bytes,
    // which is 16 full dump lines and a seventeenth with "9000".
    std::vector<uint8_t> answer(response, response + 256);
    answer.push_back(0x90);
    answer.push_back(0x00);
    // A count of its own for the second exchange, so that the 256 received by the first can still
    // be checked below.
    uint32_t none = 0;
    const uint8_t missing[2] = {0x00, 0x99};
    // Called directly, CardTransmit returns the kind 27 that callers above it turn into another
    // kind.
    EXPECT_EQ(CardTransmit(handle->cardHandle, 0x00, 0xA4, 0x02, 0x0C, 2, missing, &none, response, &word, &error),
              27u);
    trace.off();
    ASSERT_EQ(expected, 256u);

    // Header, Lc, 20 data bytes and Le make 26 bytes, dumped as one line of 16 and one of 10.
    std::vector<uint8_t> command = {0x80, 0x2A, 0x00, 0x80, 20};
    command.insert(command.end(), data.begin(), data.end());
    command.push_back(0x00);
    std::vector<std::string> lines = {"INF Enter Function; function name:CardTransmit", "DBG apdu:"};
    for (const std::string& l : hexLines(command))
        lines.push_back(l);
    // The line for the signing command carries the length of its data, 20; the file selection
    // below is traced without such a note.
    lines.push_back("DBG call SCardTransmit(SIGN:20)");
    lines.push_back("DBG Response:");
    for (const std::string& l : hexLines(answer))
        lines.push_back(l);
    lines.push_back("INF Exit Function; function name:CardTransmit;return code;0");
    // A status word other than 90 00 is an error of this layer only (kind 27).
    lines.insert(lines.end(), {"INF Enter Function; function name:CardTransmit", "DBG apdu:", "DBG 00A4020C020099",
                               "DBG call SCardTransmit", "DBG Response:", "DBG 6A82", "ERR card app error: sw = 0x6a82",
                               "INF Enter Function; function name:setError",
                               "INF Exit Function; function name:setError;return code;0",
                               "INF Exit Function; function name:CardTransmit;return code;27"});
    EXPECT_EQ(trace.messages(), lines);
    EXPECT_EQ(error.kind, 27u);
    EXPECT_EQ(error.detail, sw(0x6A82));
}

// Each certificate and key file whose selection fails is named in its own line; the part number
// and the certificate type pick the file, any part but 1 meaning the authentication part.
TEST_F(CardTraceTest, FailedFileSelectionNamesTheFile)
{
    // Every certificate and key file the rows select is missing, so each call ends at its first
    // command with 6A 82.
    useCard({{"file.0001", "absent"},
             {"file.0002", "absent"},
             {"file.000A", "absent"},
             {"file.000B", "absent"},
             {"file.001A", "absent"},
             {"file.0017", "absent"}});
    connect();
    ASSERT_EQ(VESKActivateApp(handle), 1);
    struct Case {
        std::function<uint64_t(VESKErrorInfo*)> call;
        const char* select;
        const char* line;
    };
    // The rows call the command layer with the raw card handle, below the card API, so no login
    // probe comes before the selection.
    const SCARDHANDLE card = handle->cardHandle;
    // Type 1 picks the user certificate and any other type tried here the CA certificate: 7 gives
    // the same file and text as 2. Parts 5 and 0 show the same for the part number, where
    // everything but 1 ends at the authentication files.
    const Case cases[] = {
        {[&](VESKErrorInfo* e) { return CardFindCert(card, 1, 1, e); }, "00 A4 02 0C 02 00 01",
         "ERR CardSelectFile(sign user cert) failed"},
        {[&](VESKErrorInfo* e) { return CardFindCert(card, 1, 2, e); }, "00 A4 02 0C 02 00 02",
         "ERR CardSelectFile(sign CA cert) failed"},
        {[&](VESKErrorInfo* e) { return CardFindCert(card, 1, 7, e); }, "00 A4 02 0C 02 00 02",
         "ERR CardSelectFile(sign CA cert) failed"},
        {[&](VESKErrorInfo* e) { return CardFindCert(card, 2, 1, e); }, "00 A4 02 0C 02 00 0A",
         "ERR CardSelectFile(auth user cert) failed"},
        {[&](VESKErrorInfo* e) { return CardFindCert(card, 2, 2, e); }, "00 A4 02 0C 02 00 0B",
         "ERR CardSelectFile(auth CA cert) failed"},
        {[&](VESKErrorInfo* e) { return CardFindCert(card, 5, 1, e); }, "00 A4 02 0C 02 00 0A",
         "ERR CardSelectFile(auth user cert) failed"},
        {[&](VESKErrorInfo* e) { return CardFindKey(card, 1, e); }, "00 A4 02 0C 02 00 1A",
         "ERR CardSelectFile(sign user key) failed"},
        {[&](VESKErrorInfo* e) { return CardFindKey(card, 2, e); }, "00 A4 02 0C 02 00 17",
         "ERR CardSelectFile(auth user key) failed"},
        {[&](VESKErrorInfo* e) { return CardFindKey(card, 0, e); }, "00 A4 02 0C 02 00 17",
         "ERR CardSelectFile(auth user key) failed"},
    };
    // At this level the enter, exit and dump lines are left out, so the three error lines are all
    // that a row adds.
    trace.on("6");
    for (const Case& c : cases) {
        bench::clearApduLog();
        // The rows write to the same trace, so the number of lines before the call marks where its
        // own lines begin.
        const size_t before = trace.messages().size();
        VESKErrorInfo error{};
        EXPECT_EQ(c.call(&error), 1u) << c.line;
        EXPECT_EQ(error.kind, 1u) << c.line;
        EXPECT_EQ(error.detail, sw(0x6A82)) << c.line;
        EXPECT_THAT(bench::apduLog(), ElementsAre(c.select)) << c.line;
        const std::vector<std::string> messages = trace.messages();
        // Nothing may follow the line naming the file, so the comparison takes everything up to
        // the end of the trace.
        EXPECT_THAT(std::vector<std::string>(messages.begin() + static_cast<std::ptrdiff_t>(before), messages.end()),
                    ElementsAre("ERR card app error: sw = 0x6a82", "ERR CardTransmit failed", c.line))
            << c.line;
    }
    trace.off();
}

TEST_F(CardTraceTest, LabelReadWithTheApplicationSelectionIsDumped)
{
    connect();
    uint8_t label[32] = {};
    trace.on();
    ASSERT_EQ(VESKActivateAppGetInfo(handle, label), 1);
    trace.off();
    const std::vector<std::string> messages = trace.messages();
    // The label is dumped after the inner read function has returned, so its exit line is the
    // place to start comparing.
    const auto read =
        std::find(messages.begin(), messages.end(), "INF Exit Function; function name:CardGetTokenInfo;return code;0");
    // Has to stop the case, because the next line steps past this position and must not do so from
    // the end.
    ASSERT_NE(read, messages.end());
    std::vector<std::string> after(read + 1, messages.end());
    // The 32 label bytes fill exactly two dump lines. The functions then return from the inside
    // out: the card layer reports success as 0, the card API as 1.
    std::vector<std::string> expected = hexLines(std::vector<uint8_t>(kVESKTokenLabel, kVESKTokenLabel + 32));
    expected.push_back("INF Exit Function; function name:CardActivaAppGetInfo;return code;0");
    expected.push_back("INF Exit Function; function name:VESKActivateAppGetInfo();return code;1");
    EXPECT_EQ(after, expected);
}

// A connection that a failed disconnect left on the handle is closed, traced, before the new one
// is made: none stays behind, and its reset ends the login made over it.
TEST_F(CardTraceTest, ConnectOverALeftConnectionClosesItFirst)
{
    connect();
    ASSERT_EQ(VESKActivateApp(handle), 1);
    const std::vector<uint8_t> password = bytesOf(bench::kSignaturePassword);
    ASSERT_EQ(VESKLogin(handle, VESK_PART_SIGNATURE, password.data(), static_cast<int32_t>(password.size())), 1);
    // Keeps the old card handle, since the second connect replaces the one in the record.
    const SCARDHANDLE left = handle->cardHandle;
    trace.on();
    // Connects a second time without a disconnect, which puts the handle in the state that a
    // failed disconnect would leave.
    ASSERT_EQ(VESKConnect(handle), 1);
    trace.off();
    EXPECT_EQ(lastError().kind, 0u);
    DWORD readerLength = 0;
    DWORD state = 0;
    DWORD protocol = 0;
    DWORD atrLength = 0;
    // PC/SC itself no longer knows the old handle, so the connection was really closed and not
    // just forgotten by the record.
    EXPECT_EQ(SCardStatus(left, nullptr, &readerLength, &state, &protocol, nullptr, &atrLength),
              SCARD_E_INVALID_HANDLE);
    const std::vector<std::string> messages = trace.messages();
    const std::vector<std::string> order = {
        "WRN the handle still holds a card connection: it is closed first",
        "INF Exit Function; function name:CardDisconnect;return code;0",
        "INF Enter Function; function name:CardConnect",
        "INF Exit Function; function name:VESKConnect();return code;1",
    };
    auto at = messages.begin();
    // Each search starts where the previous line was found, so the lines must come in this order
    // while others may stand between them. If one is missing, the position stays at the end and
    // the lines after it are reported too.
    for (const std::string& line : order) {
        at = std::find(at, messages.end(), line);
        EXPECT_NE(at, messages.end()) << line;
    }
    // The probe reads a file of the application, so the application has to be current again;
    // otherwise the 0 below would not show that the login is gone.
    ASSERT_EQ(VESKActivateApp(handle), 1);
    EXPECT_EQ(VESKGetLoginStatus(handle, VESK_PART_SIGNATURE), 0);
}

// The WRN and ERR lines of the card layer that one call adds.
class CardFailureTest : public CardTraceTest {
protected:
    // Counts the lines, runs the call and filters what was added, so lines from connecting or
    // activating do not count. The call's own result goes out through the pointer. Tracing must
    // already be on.
    std::vector<std::string> notableLinesOf(const std::function<int()>& call, int* result)
    {
        const size_t before = trace.messages().size();
        *result = call();
        const std::vector<std::string> after = trace.messages();
        std::vector<std::string> lines;
        for (size_t i = before; i < after.size(); ++i)
            if (after[i].rfind("ERR ", 0) == 0 || after[i].rfind("WRN ", 0) == 0)
                lines.push_back(after[i]);
        return lines;
    }
};

// Gives a PC/SC status the way the trace prints it, as a signed 32-bit decimal number:
// SCARD_E_INVALID_HANDLE, 0x80100003, gives "-2146435069".
std::string statusText(long status)
{
    return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(status)));
}

// Each failure leaves its kind and detail and names what failed, from the card's status word up to
// the card API; a few successes that pass a failed step on the way are included.
TEST_F(CardFailureTest, FailuresLeaveTheirKindAndNameWhatFailed)
{
    // How far the handle is brought before the examined call: a fresh handle, a connection without
    // a current application, or an activated application.
    enum Start { Unconnected, Connected, Activated };
    // One call with its starting point and everything it must leave behind. For calls that
    // succeed, the kind and detail are given as 0 and not compared.
    struct Case {
        const char* what;
        bench::CardSettings card;
        Start start;
        std::function<int()> call;
        int result;
        uint64_t kind;  // checked when the call failed
        int64_t detail;
        std::vector<std::string> lines;
    };
    // Left by the first probe of file 00 06 on a new connection. A successful activation writes
    // these lines too, so they do not by themselves mean that the call failed.
    const std::vector<std::string> noApplication = {"ERR card app error: sw = 0x6a82", "ERR CardTransmit failed",
                                                    "ERR CardSelectFile failed"};
    // Left by the login probe when the part is not verified: the selection works, but reading the
    // one byte is answered 69 82.
    const std::vector<std::string> notVerified = {"ERR card app error: sw = 0x6982", "ERR CardTransmit failed",
                                                  "ERR CardReadBinary failed"};
    // Takes the list by value, so the shared beginnings stay unchanged for the other rows.
    auto with = [](std::vector<std::string> lines, std::initializer_list<const char*> more) {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    const std::vector<uint8_t> wrong = bytesOf("zq9w");
    const std::vector<uint8_t> right = bytesOf(bench::kSignaturePassword);
    uint8_t label[32] = {};
    CK_TOKEN_INFO info;
    // The expected lines start at the step that failed and go up to the card API. A "fault"
    // setting makes the commands that match its pattern answer the given status word: "00 B0 * ->
    // 6F 00" lets the selections pass and stops the label read.
    const Case cases[] = {
        {"first activation selects the application",
         {},
         Connected,
         [&] { return VESKActivateApp(handle); },
         1,
         0,
         0,
         noApplication},
        {"application already current",
         {},
         Activated,
         [&] { return VESKActivateApp(handle); },
         1,
         0,
         0,
         {"WRN application is already activated."}},
        {"unknown card",
         {{"token.label", "SOMETHING ELSE"}},
         Connected,
         [&] { return VESKActivateApp(handle); },
         0,
         3,
         0,
         with(noApplication, {"ERR unknown card", "ERR CardActivaApp failed"})},
        {"application cannot be selected",
         {{"fault", "00 A4 04 0C * -> 6A 82"}},
         Connected,
         [&] { return VESKActivateApp(handle); },
         0,
         1,
         0x6A82,
         with(noApplication,
              {"ERR card app error: sw = 0x6a82", "ERR CardTransmit failed", "ERR CardActivaApp failed"})},
        {"label unreadable after the selection",
         {{"fault", "00 B0 * -> 6F 00"}},
         Connected,
         [&] { return VESKActivateApp(handle); },
         0,
         1,
         0x6F00,
         with(noApplication, {"ERR card app error: sw = 0x6f00", "ERR CardTransmit failed", "ERR CardReadBinary failed",
                              "ERR CardGetTokenInfo failed", "ERR CardActivaApp failed"})},
        {"selection for the label fails",
         {{"fault", "00 A4 04 0C * -> 6A 82"}},
         Connected,
         [&] { return VESKActivateAppGetInfo(handle, label); },
         0,
         1,
         0x6A82,
         {"ERR card app error: sw = 0x6a82", "ERR CardTransmit failed", "ERR CardActivaAppGetInfo failed"}},
        {"read past the end of the current file",
         {},
         Activated,
         [&] { return VESKReadBinary(handle, 200, label, 16); },
         0,
         1,
         0x6B00,
         {"ERR card app error: sw = 0x6b00", "ERR CardTransmit failed", "ERR CardReadBinary failed"}},
        {"token file unreadable",
         {},
         Connected,
         [&] { return VESKGetTokenInfo(handle, &info, sizeof info); },
         0,
         1,
         0x6A82,
         with(noApplication, {"ERR CardGetTokenInfo failed"})},
        {"wrong signature password",
         {},
         Activated,
         [&] { return VESKLogin(handle, 1, wrong.data(), 4); },
         0,
         20,
         0x63C4,
         {"ERR card app error: sw = 0x63c4", "ERR CardTransmit failed", "ERR CardLogin failed"}},
        {"part 3",
         {},
         Activated,
         [&] { return VESKLogin(handle, 3, right.data(), 8); },
         0,
         99,
         0,
         {"ERR bad proc type"}},
        {"login probe before the login",
         {},
         Activated,
         [&] { return VESKGetLoginStatus(handle, 1); },
         0,
         1,
         0x6982,
         with(notVerified, {"ERR CardGetLoginStatus failed"})},
        {"certificate before the login",
         {},
         Activated,
         [&] { return VESKFindCert(handle, 1, 2); },
         0,
         5,
         0,
         with(notVerified, {"ERR The card is not logged in"})},
        {"certificate type 3 after the login",
         {},
         Activated,
         [&] {
             // The login is part of the measured call. It adds no warning or error when it
             // succeeds, so the expected lines hold the certificate failure alone.
             EXPECT_EQ(VESKLogin(handle, 1, right.data(), 8), 1);
             return VESKFindCert(handle, 1, 3);
         },
         0,
         10,
         0,
         {"ERR bad cert type"}},
        {"certificate file missing",
         {{"file.0002", "absent"}},
         Activated,
         [&] {
             // The login probe of this part reads the user certificate, file 00 01, which is still
             // there. The call therefore gets past the probe and fails on the missing file 00 02.
             EXPECT_EQ(VESKLogin(handle, 1, right.data(), 8), 1);
             return VESKFindCert(handle, 1, 2);
         },
         0,
         1,
         0x6A82,
         {"ERR card app error: sw = 0x6a82", "ERR CardTransmit failed", "ERR CardSelectFile(sign CA cert) failed",
          "ERR CardFindCert failed"}},
        {"password change",
         {},
         Activated,
         [&] { return VESKChangePassword(handle); },
         0,
         99,
         0,
         {"ERR VESKChangePassword failed"}},
        {"no default keychain",
         {},
         Unconnected,
         [&] {
             // The keychain services are shared by the whole binary, so the failure is set for
             // this one connect and taken back right after it; the rows that follow need a working
             // default.
             benchKeychain().setCopyDefaultResult(plat::errSecNoDefaultKeychain);
             const int result = VESKConnect(handle);
             benchKeychain().setCopyDefaultResult(plat::kStatusOK);
             // A connect that fails at the keychain leaves the card connected, so the flag follows
             // the card handle.
             connected = handle->cardHandle != 0;
             return result;
         },
         0,
         1,
         plat::errSecNoDefaultKeychain,
         {"ERR system call error; function name:SecKeychainCopyDefault();return code;"
          + std::to_string(plat::errSecNoDefaultKeychain)}},
        {"disconnect without a connection",
         {},
         Unconnected,
         [&] { return VESKDisconnect(handle); },
         0,
         1,
         pcscDetail(SCARD_E_INVALID_HANDLE),
         {"ERR system call error; function name:SCardDisconnect;return code;" + statusText(SCARD_E_INVALID_HANDLE),
          "ERR CardDisconnect failed"}},
        {"no card in the reader",
         {},
         Unconnected,
         [&] {
             // The card is taken out inside the call, after the row's card and handle have been
             // set up, so the failure comes from SCardConnect.
             bench::removeCard();
             return VESKConnect(handle);
         },
         0,
         1,
         pcscDetail(SCARD_E_NO_SMARTCARD),
         {"ERR system call error; function name:SCardConnect;return code;" + statusText(SCARD_E_NO_SMARTCARD),
          "ERR CardConnect failed"}},
    };
    for (const Case& c : cases) {
        // Done for every row, even with empty settings, so try counters, logins and errors do not
        // carry over. The wrong password can therefore expect 63 C4, the first mismatch on a card
        // with five tries.
        useCard(c.card);
        if (c.start != Unconnected)
            connect();
        if (c.start == Activated) {
            // Stops the whole test, since a row that starts from the wrong state would report
            // misleading lines.
            ASSERT_EQ(VESKActivateApp(handle), 1) << c.what;
        }
        trace.on("6");
        // Neither of the results the rows expect, 0 or 1, so a result that was never written
        // cannot pass.
        int result = -1;
        const std::vector<std::string> lines = notableLinesOf(c.call, &result);
        trace.off();
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(lines, c.lines) << c.what;
        // Looks at the error record only for failed calls, the ones whose rows give a kind and
        // detail to compare.
        if (c.result == 0) {
            const VESKErrorInfo error = lastError();
            EXPECT_EQ(error.kind, c.kind) << c.what;
            EXPECT_EQ(error.detail, c.detail) << c.what;
        }
    }
}

}  // namespace
