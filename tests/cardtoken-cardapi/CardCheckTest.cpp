// The card check of the PKCS#11 layer: card status, then re-activation, with each entry point's
// own results and texts.
#include "CardBench.h"
#include "VESKP11CardCheck.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Runs the PKCS#11 card check on a live bench handle and compares the result code, the token
// layer's error lines and the APDUs. The check looks at the card status first and then at the
// activation. Of the two results passed in, the first comes back when the card is gone and the
// second when activation fails. Each case connects before it switches the trace on, and reads the
// lines after switching it off.
class CardCheckTest : public CardBenchTest {
protected:
    std::vector<std::string> tokenErrors()
    {
        // Keeps the order of the trace, so a case can match the errors call by call.
        std::vector<std::string> errors;
        for (const std::string& m : trace.tokenMessages())
            if (m.rfind("ERR ", 0) == 0)
                errors.push_back(m);
        return errors;
    }
    CardTrace trace;
};

TEST_F(CardCheckTest, CardPresentAndApplicationActiveGivesOk)
{
    connect();
    trace.on();
    EXPECT_EQ(VESKP11_CARD_CHECK(handle, "C_Login", CKR_DEVICE_REMOVED, CKR_FUNCTION_FAILED), CKR_OK);
    EXPECT_EQ(VESKP11_CARD_CHECK(handle, "C_Login", CKR_DEVICE_REMOVED, CKR_FUNCTION_FAILED), CKR_OK);
    trace.off();
    EXPECT_THAT(tokenErrors(), IsEmpty());
    // The first check selected the application, the second found it current.
    EXPECT_THAT(bench::apduLog(),
                ElementsAre("00 A4 02 0C 02 00 06", "00 A4 04 0C 0A D3 92 F0 00 26 01 00 00 00 01",
                            "00 A4 02 0C 02 00 06", "00 B0 00 00 20", "00 A4 02 0C 02 00 06", "00 B0 00 00 20"));
}

TEST_F(CardCheckTest, CardTakenOutGivesTheNoCardResultWithoutTouchingTheCard)
{
    connect();
    bench::removeCard();
    trace.on();
    EXPECT_FALSE(VESKP11CardPresent(handle));
    // Two entry points pass different no-card results, which shows that the caller's own value
    // comes back.
    EXPECT_EQ(VESKP11_CARD_CHECK(handle, "C_Login", CKR_DEVICE_REMOVED, CKR_FUNCTION_FAILED), CKR_DEVICE_REMOVED);
    EXPECT_EQ(VESKP11_CARD_CHECK(handle, "C_OpenSession", CKR_TOKEN_NOT_PRESENT, CKR_TOKEN_NOT_RECOGNIZED),
              CKR_TOKEN_NOT_PRESENT);
    trace.off();
    // The presence query alone writes no line of its own.
    EXPECT_THAT(tokenErrors(), ElementsAre("ERR C_Login():VESK_CARD_EMPTY", "ERR C_OpenSession():VESK_CARD_EMPTY"));
    bench::insertCard();
    EXPECT_TRUE(VESKP11CardPresent(handle));
}

TEST_F(CardCheckTest, UnknownCardGivesTheActivationResult)
{
    useCard({{"token.label", "SOMETHING ELSE"}});
    connect();
    trace.on();
    EXPECT_TRUE(VESKP11_CARD_STATUS_STEP(handle, "C_Sign"));
    // A step run alone writes its own error line, so one step and two full checks give three
    // lines.
    EXPECT_FALSE(VESKP11_ACTIVATION_STEP(handle, "C_Sign"));
    // Both results are equal here, so only the trace text tells that activation failed; the next
    // call passes two different ones.
    EXPECT_EQ(VESKP11_CARD_CHECK(handle, "C_GetSessionInfo", CKR_FUNCTION_FAILED, CKR_FUNCTION_FAILED),
              CKR_FUNCTION_FAILED);
    EXPECT_EQ(VESKP11_CARD_CHECK(handle, "C_FindObjects", CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_RECOGNIZED),
              CKR_TOKEN_NOT_RECOGNIZED);
    trace.off();
    EXPECT_THAT(tokenErrors(), ElementsAre("ERR C_Sign():bad card", "ERR C_GetSessionInfo():bad card",
                                           "ERR C_FindObjects():bad card"));
}

}  // namespace
