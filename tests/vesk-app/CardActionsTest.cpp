// The card actions end to end: a page script in the application's web view calls QorAppVESK, the
// bridge drives the real Solvane.so, pcscd and the card simulator answer. Signatures are checked
// with OpenSSL against the fixture certificate.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "AppHarness.h"
#include "Bench.h"
#include "PageCalls.h"
#include "ReferenceCrypto.h"

namespace {

using testing::ElementsAre;
using namespace vesktest;

// Script expressions, not the PINs themselves: they are pasted unquoted into the argument list and
// evaluated in the page, so the C++ side holds no PIN here.
const std::string kGood = "cardActions.pin.good";
const std::string kWrong = "cardActions.pin.wrong";

// Builds a script array from elements that are already script expressions: args({kGood,
// literal("x")}) gives [cardActions.pin.good, "x"]. A size above 1 means something follows the
// opening bracket, so a comma is due. Calls nest for list arguments, and no elements give [].
std::string args(std::initializer_list<std::string> elements)
{
    std::string out = "[";
    for (const std::string& element : elements)
        out += (out.size() > 1 ? ", " : "") + element;
    return out + "]";
}

Bytes userCertificate()
{
    return fixtureBytes("sig-user.der");
}

// The tests share one application and its log, while the card goes back to its default before each
// test. A test may therefore leave a changed card behind, also when an ASSERT ends it early.
class CardActionsTest : public testing::Test {
protected:
    static void SetUpTestSuite() { apptest::AppHarness::instance(); }
    void SetUp() override { bench::restoreDefault(); }

    // The log belongs to the shared harness and keeps the lines of earlier tests, so a test that
    // wants only its own must remember where it began.
    apptest::RecordingLog& log() { return apptest::AppHarness::instance().log(); }

    // The signature of one text, made through Sign.
    std::string signatureOf(const std::string& text)
    {
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. After a failure the caller gets the error code as its text.
        const Answer answer = callAction("Sign", args({kGood, literal(text)}));
        EXPECT_TRUE(answer.ok) << answer.payload;
        return answer.payload;
    }
};

TEST_F(CardActionsTest, SignAnswersTheCardSignatureOfTheTextsUtf8Bytes)
{
    // ASCII, the empty text, and a text of three-byte and two-byte UTF-8 sequences, where a
    // signature over anything but the UTF-8 bytes would not verify.
    for (const std::string text : {"Hello, card", "", "\xE7\xBD\xB2\xE5\x90\x8D \xE2\x9C\x93 \xC3\xA9t\xC3\xA9"}) {
        const Answer answer = callAction("Sign", args({kGood, literal(text)}));
        ASSERT_TRUE(answer.ok) << "'" << text << "': " << answer.payload;
        EXPECT_EQ(answer.kind, "bytes");
        const Bytes signature = answer.bytes();
        // An RSA signature is as long as the key's modulus: 256 bytes for 2048 bits.
        EXPECT_EQ(signature.size(), 256u);
        EXPECT_TRUE(certificateVerifiesSha256(userCertificate(), bytesOf(text), signature)) << "'" << text << "'";
    }
}

TEST_F(CardActionsTest, SignAnswersTheCodeOfTheFailingCall)
{
    // One failing setup. Empty `card` settings keep the default card, and `code` is the text the
    // page must receive.
    struct Case {
        const char* what;
        bench::CardSettings card;
        bool removeCard;
        std::string pin;
        std::string code;
    };
    const Case cases[] = {
        {"wrong PIN", {}, false, kWrong, "7160"},
        {"blocked password", {{"sig.blocked", "yes"}}, false, kGood, "7164"},
        {"blocked password, other status word", {{"sig.blocked", "yes"}, {"blocked-sw", "6984"}}, false, kGood, "7164"},
        {"no card", {}, true, kGood, "3006"},
    };
    for (const Case& c : cases) {
        if (!c.card.empty())
            bench::restartCard(c.card);
        // Comes after a possible restart, so that the card is absent when the action runs.
        if (c.removeCard)
            bench::removeCard();
        const Answer answer = callAction("Sign", args({c.pin, literal("text")}));
        EXPECT_FALSE(answer.ok) << c.what;
        EXPECT_EQ(answer.kind, "text") << c.what;
        EXPECT_EQ(answer.payload, c.code) << c.what;
        // SetUp runs once for the whole test, not per row, so the loop itself undoes each row's
        // card.
        bench::restoreDefault();
    }
}

TEST_F(CardActionsTest, SignMultipleAnswersOneBase64SignaturePerTextInOrder)
{
    const std::vector<std::string> texts = {"first", "second", "third"};
    const Answer answer =
        callAction("SignMultiple", args({kGood, args({literal(texts[0]), literal(texts[1]), literal(texts[2])})}));
    ASSERT_TRUE(answer.ok) << answer.payload;
    const std::vector<std::string> signatures = answer.list();
    ASSERT_EQ(signatures.size(), 3u);
    for (size_t i = 0; i < texts.size(); ++i) {
        // MatchesRegex must match the whole string, so a line break or one of the URL-safe letters
        // - and _ fails it.
        EXPECT_THAT(signatures[i], testing::MatchesRegex("[A-Za-z0-9+/]+=*")) << "no line breaks, standard alphabet";
        // Pairing by index also proves the order: a signature in another text's place would not
        // verify.
        EXPECT_TRUE(certificateVerifiesSha256(userCertificate(), bytesOf(texts[i]), decodeBase64(signatures[i])))
            << texts[i];
    }
}

TEST_F(CardActionsTest, SignMultipleOfAnEmptyListAnswersAnEmptyListWhateverThePin)
{
    // The wrong PIN succeeds too, so an empty list is answered without the PIN being checked. The
    // bridge's own signForArray does log in for an empty list and answers 7160 to a wrong PIN.
    for (const std::string& pin : {kGood, kWrong}) {
        const Answer answer = callAction("SignMultiple", args({pin, "[]"}));
        EXPECT_TRUE(answer.ok) << answer.payload;
        EXPECT_EQ(answer.kind, "list");
        EXPECT_TRUE(answer.list().empty());
    }
}

TEST_F(CardActionsTest, SignMultipleFailingAtTheSecondTextAnswersItsCodeAndNoSignature)
{
    // The fault rule hits the second command that starts with 80 2A and answers it with status 6F
    // 00, so "a" is signed and "b" fails.
    bench::restartCard({{"fault", "80 2A * #2 -> 6F 00"}});  // the second signature command
    const Answer answer = callAction("SignMultiple", args({kGood, args({literal("a"), literal("b"), literal("c")})}));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.kind, "text");
    EXPECT_EQ(answer.payload, "3006");
    const auto apdus = bench::apduLog();
    // Counts the commands that start with 80 2A: one for "a" and the failing one for "b". A third
    // would mean that signing went on after the error.
    EXPECT_EQ(
        std::count_if(apdus.begin(), apdus.end(), [](const std::string& apdu) { return apdu.rfind("80 2A", 0) == 0; }),
        2)
        << "the third text is not signed";
}

TEST_F(CardActionsTest, VerifyAcceptsTheSignatureOfItsTextAlsoWithLineBreaks)
{
    const std::string signature = signatureOf("contract text");
    const Answer plain = callAction("Verify", args({kGood, literal("contract text"), literal(signature)}));
    EXPECT_TRUE(plain.ok) << plain.payload;
    // A successful verification carries no value, so its kind is "null" and its payload stays
    // empty.
    EXPECT_EQ(plain.kind, "null");
    // The wrapping happens in the page: this argument is a script call around the signature's
    // literal, not a literal itself.
    const Answer wrapped = callAction(
        "Verify", args({kGood, literal("contract text"), "cardActions.wrapped(" + literal(signature) + ")"}));
    EXPECT_TRUE(wrapped.ok) << wrapped.payload;

    // The signature is genuine but belongs to another text, so it decodes and fails only in the
    // verification, with 2192 instead of 9.
    const Answer other = callAction("Verify", args({kGood, literal("another text"), literal(signature)}));
    EXPECT_FALSE(other.ok);
    EXPECT_EQ(other.payload, "2192");
    const Answer wrongPin = callAction("Verify", args({kWrong, literal("contract text"), literal(signature)}));
    EXPECT_EQ(wrongPin.payload, "7160");

    // The empty text decodes to a signature of zero bytes, which goes to the card operation.
    bench::clearApduLog();
    const Answer empty = callAction("Verify", args({kGood, literal("contract text"), literal("")}));
    EXPECT_FALSE(empty.ok);
    EXPECT_NE(empty.payload, "9") << "the empty signature was taken for one that does not decode";
    // Card traffic after the clearing shows that the call got past the decoding.
    EXPECT_FALSE(bench::apduLog().empty());
}

TEST_F(CardActionsTest, VerifyMultipleNeedsOneDecodableSignaturePerText)
{
    // Signed before the table is built, so the rows can pair, swap or repeat real signatures.
    const std::string a = signatureOf("a"), b = signatureOf("b");
    const std::string texts = args({literal("a"), literal("b")});
    struct Case {
        const char* what;
        std::string signatures;
        bool ok;
        std::string payload;
        // Tells a refusal of the arguments, which leaves the APDU log empty, from a failure of the
        // verification itself.
        bool touchesTheCard;
    };
    // The two rows with a third signature differ: "abc" is no whole base-64 group and is passed
    // over, leaving two signatures for two texts, while a third that decodes makes three for two
    // and is refused with 9. Swapped pairs have the right count, so they reach the card and fail
    // there with 2192.
    const Case cases[] = {
        {"both pairs", args({literal(a), literal(b)}), true, "", true},
        {"one signature", args({literal(a)}), false, "9", false},
        {"the second does not decode", args({literal(a), literal("not base 64!")}), false, "9", false},
        {"a third that does not decode", args({literal(a), literal(b), literal("abc")}), true, "", true},
        {"a third that decodes", args({literal(a), literal(b), literal(a)}), false, "9", false},
        {"pairs swapped", args({literal(b), literal(a)}), false, "2192", true},
    };
    for (const Case& c : cases) {
        // Cleared per row, so that the traffic of signatureOf and of earlier rows does not count.
        bench::clearApduLog();
        const Answer answer = callAction("VerifyMultiple", args({kGood, texts, c.signatures}));
        EXPECT_EQ(answer.ok, c.ok) << c.what << ": " << answer.payload;
        EXPECT_EQ(answer.payload, c.payload) << c.what;
        EXPECT_EQ(!bench::apduLog().empty(), c.touchesTheCard) << c.what;
    }
}

TEST_F(CardActionsTest, ArgumentsThatCannotBeUsedAnswerNineWithoutTouchingTheCard)
{
    // The only card use this test wants; each call below clears the APDU log first.
    const std::string signature = signatureOf("x");
    // Missing arguments, wrong types and signatures that do not decode. "1234", "7" and "true" are
    // pasted as script, so they arrive as numbers and a boolean, not as text. A signature of 256
    // bytes takes 344 base-64 characters; without its first it has 343, which is no whole number
    // of groups of four. In "#not-base-64" nine letters and digits remain once the others are
    // skipped, which is no whole number either.
    const std::pair<std::string, std::string> calls[] = {
        {"Sign", "[]"},
        {"Sign", args({kGood})},
        {"Sign", args({"1234", literal("x")})},
        {"Sign", args({kGood, "null"})},
        {"SignMultiple", args({kGood, literal("x")})},
        {"SignMultiple", args({kGood, args({literal("x"), "null"})})},
        {"Verify", args({kGood, literal("x")})},
        {"Verify", args({kGood, literal("x"), literal("#not-base-64")})},
        {"Verify", args({kGood, literal("x"), literal(signature.substr(1))})},
        {"VerifyMultiple", args({kGood, args({literal("x")}), literal(signature)})},
        {"VerifyMultiple", args({kGood, args({"7"}), args({literal(signature)})})},
        {"Certificate", "[]"},
        {"Certificate", args({"true"})},
    };
    for (const auto& [action, arguments] : calls) {
        bench::clearApduLog();
        const Answer answer = callAction(action, arguments);
        EXPECT_FALSE(answer.ok) << action << " " << arguments;
        EXPECT_EQ(answer.payload, "9") << action << " " << arguments;
        EXPECT_TRUE(bench::apduLog().empty()) << action << " " << arguments;
    }
}

TEST_F(CardActionsTest, CertificateAnswersTheUserCertificatesDer)
{
    const Answer answer = callAction("Certificate", args({kGood}));
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.kind, "bytes");
    EXPECT_EQ(answer.bytes(), userCertificate());

    // A wrong PIN gives 160 here, where Sign and Verify answer 7160.
    const Answer wrongPin = callAction("Certificate", args({kWrong}));
    EXPECT_FALSE(wrongPin.ok);
    EXPECT_EQ(wrongPin.payload, "160");

    // With the file absent the login still works, but there is no certificate to read: code 6. The
    // next test's SetUp brings the default card back.
    bench::restartCard({{"file.0001", "absent"}});
    const Answer missing = callAction("Certificate", args({kGood}));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.payload, "6");
}

TEST_F(CardActionsTest, ActionsSentTogetherAreAllAnsweredAndTheirCardTrafficDoesNotInterleave)
{
    const std::vector<std::pair<std::string, std::string>> actions = {
        {"Sign", args({kGood, literal("one")})},
        {"Certificate", args({kGood})},
        {"SignMultiple", args({kGood, args({literal("two"), literal("three")})})},
    };
    // Each operation's card traffic on its own.
    std::vector<std::vector<std::string>> alone;
    // Recorded one at a time as the reference; `alone` keeps the index order of `actions`. This
    // relies on an operation sending the same APDUs each time it runs.
    for (const auto& [action, arguments] : actions) {
        bench::clearApduLog();
        ASSERT_TRUE(callAction(action, arguments).ok) << action;
        alone.push_back(bench::apduLog());
    }

    bench::clearApduLog();
    const std::vector<Answer> answers = callTogether(actions);
    ASSERT_EQ(answers.size(), 3u);
    for (const Answer& answer : answers)
        EXPECT_TRUE(answer.ok) << answer.payload;
    // The answers come in the order sent, whichever operation the card served first, so each index
    // is checked for its own kind of result.
    EXPECT_EQ(answers[0].bytes().size(), 256u);
    EXPECT_EQ(answers[1].bytes(), userCertificate());
    EXPECT_EQ(answers[2].list().size(), 2u);

    // Together, the log is the three operations one after the other, in some order.
    const std::vector<std::string> together = bench::apduLog();
    // Starts sorted, because next_permutation runs from the current order to the last one and
    // would skip any earlier order. The do-while also tries the starting order, which makes all
    // six.
    std::vector<size_t> order = {0, 1, 2};
    bool oneAfterTheOther = false;
    do {
        std::vector<std::string> sequence;
        for (size_t i : order)
            sequence.insert(sequence.end(), alone[i].begin(), alone[i].end());
        // One matching order is enough. APDUs of two operations mixed together match none of the
        // six.
        oneAfterTheOther = oneAfterTheOther || sequence == together;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_TRUE(oneAfterTheOther) << "the card traffic of the actions interleaved (" << together.size() << " APDUs)";
}

TEST_F(CardActionsTest, TheBridgeLogsEachStepAndNeverThePin)
{
    // Marks where this test's lines begin in the shared log.
    const size_t before = log().count();
    ASSERT_TRUE(callAction("Sign", args({kGood, literal("logged text")})).ok);
    // "AAAA" decodes to three bytes, so the call gets past the argument check, and the wrong PIN
    // is what fails it.
    ASSERT_FALSE(callAction("Verify", args({kWrong, literal("logged text"), literal("AAAA")})).ok);
    ASSERT_TRUE(callAction("Certificate", args({kGood})).ok);
    const std::vector<std::string> all = log().lines();
    const std::vector<std::string> lines(all.begin() + static_cast<long>(before), all.end());
    const std::string certificateLine = "userCert : OK (" + std::to_string(userCertificate().size()) + " byte)";
    // Four lines for Sign, three for the refused Verify, which stops after initialize but still
    // finalizes, and four for Certificate.
    EXPECT_THAT(lines, ElementsAre("setFunctionList : 0", "initialize : 0", "sign : OK (256 byte)", "finalize : 0",
                                   "setFunctionList : 0", "initialize : 7160", "finalize : 0", "setFunctionList : 0",
                                   "initialize : 0", certificateLine, "finalize : 0"));
    // The PINs are fetched from the page just for this search. The result is a JSON string that
    // still has its quotes.
    const std::string pins =
        apptest::AppHarness::instance().runScript("return cardActions.pin.good + \"|\" + cardActions.pin.wrong;");
    // Cuts both PINs out without the quotes. For "ab|cd" in quotes, seven characters, the bar is
    // at 3: the first takes 2 characters from 1, the second 7 - 3 - 2 = 2 characters from 4.
    const std::string good = pins.substr(1, pins.find('|') - 1);
    const std::string wrong = pins.substr(pins.find('|') + 1, pins.size() - pins.find('|') - 2);
    // Searches the whole log, the lines of earlier tests included, not just this test's slice.
    for (const std::string& line : all) {
        EXPECT_EQ(line.find(good), std::string::npos) << "a log line carries the PIN";
        EXPECT_EQ(line.find(wrong), std::string::npos) << "a log line carries the PIN";
        EXPECT_EQ(line.find("logged text"), std::string::npos) << "a log line carries the text";
    }
}

}  // namespace
