// The card API's frame for a handle it did not hand out, and what the card layer's trace shows of
// the commands: every byte, but never a password byte.
#include "CardBench.h"
#include "VESKCardFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The card of these cases: signature password "ABC1", authentication PIN "xY42". Never printed.
const bench::CardSettings kCard = {{"sig.password", "ABC1"}, {"auth.password", "xY42"}};

class CardTraceTest : public CardBenchTest {
protected:
    void restartCard() { useCard(kCard); }
    CardTrace trace;
};

TEST_F(CardTraceTest, UnregisteredHandleAnswersZeroAndSendsNothing)
{
    connect();  // a live connection that a wrong handle must not reach
    VESKHandle stray{};
    stray.error = {7, 7};
    std::vector<std::string> expected;
    trace.on();
    for (VESKHandle* h : {static_cast<VESKHandle*>(nullptr), &stray}) {
        const uint8_t id[2] = {0x00, 0x06};
        uint8_t buffer[256] = {};
        CK_TOKEN_INFO info;
        const std::vector<uint8_t> password = bytesOf("zq9w");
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
    EXPECT_EQ(trace.messages(), expected);
    EXPECT_EQ(stray.error.kind, 7u);
    EXPECT_EQ(stray.error.detail, 7);
    EXPECT_THAT(bench::apduLog(), IsEmpty());
}

// The lines that follow each "apdu:" line: the dump of the command.
std::vector<std::string> commandDumps(const std::vector<std::string>& messages)
{
    std::vector<std::string> dumps;
    for (size_t i = 0; i + 1 < messages.size(); ++i)
        if (messages[i] == "DBG apdu:")
            dumps.push_back(messages[i + 1]);
    return dumps;
}

TEST_F(CardTraceTest, VerifyShowsOnlyItsHeaderAndNoPasswordByteReachesTheTrace)
{
    restartCard();
    trace.on();
    connect();
    ASSERT_EQ(VESKActivateApp(handle), 1);
    // Wrong, then right, then the counter query; both parts.
    const std::vector<uint8_t> wrong = bytesOf("zq9w");
    const std::vector<uint8_t> right = bytesOf("abc1");
    const std::vector<uint8_t> pin = bytesOf("xY42");
    EXPECT_EQ(VESKLogin(handle, VESK_PART_SIGNATURE, wrong.data(), 4), 0);
    EXPECT_EQ(VESKLogin(handle, VESK_PART_SIGNATURE, right.data(), 4), 1);
    EXPECT_EQ(VESKLogin(handle, VESK_PART_SIGNATURE, nullptr, 0), 1);  // verified: 90 00
    EXPECT_EQ(VESKLogin(handle, VESK_PART_AUTHENTICATION, pin.data(), 4), 1);
    trace.off();

    const std::vector<std::string> dumps = commandDumps(trace.messages());
    size_t verifies = 0;
    for (const std::string& dump : dumps) {
        if (dump.rfind("DBG 0020", 0) == 0) {
            ++verifies;
            EXPECT_TRUE(dump == "DBG 00200080") << "a VERIFY dump shows more than its header";
        }
    }
    EXPECT_EQ(verifies, 4u);
    // Other commands show every byte.
    EXPECT_NE(std::find(dumps.begin(), dumps.end(), "DBG 00A4040C0AD392F000260100000001"), dumps.end());
    EXPECT_NE(std::find(dumps.begin(), dumps.end(), "DBG 00A4020C02001B"), dumps.end());
    EXPECT_NE(std::find(dumps.begin(), dumps.end(), "DBG 00B0000020"), dumps.end());

    const std::string whole = readFile(trace.path());
    for (const char* secret : {"zq9w", "ZQ9W", "abc1", "ABC1", "xY42", "7A713977", "5A513957", "61626331", "41424331",
                               "78593432"})
        EXPECT_EQ(whole.find(secret), std::string::npos) << "a password reached the trace";
}

TEST_F(CardTraceTest, StatusWordOtherThan9000IsTracedThenTurnedIntoKindOne)
{
    connect();
    ASSERT_EQ(VESKActivateApp(handle), 1);
    trace.on();
    const uint8_t missing[2] = {0x00, 0x99};
    EXPECT_EQ(VESKSelectFile(handle, missing, 2), 0);
    trace.off();
    EXPECT_EQ(lastError().kind, 1u);
    EXPECT_EQ(lastError().detail, sw(0x6A82));
    std::vector<std::string> errors;
    for (const std::string& m : trace.messages())
        if (m.rfind("ERR ", 0) == 0)
            errors.push_back(m);
    EXPECT_THAT(errors, ElementsAre("ERR card app error: sw = 0x6a82", "ERR CardTransmit failed",
                                    "ERR CardSelectFile failed"));
}

}  // namespace
