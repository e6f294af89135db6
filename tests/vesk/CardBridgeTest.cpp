// The card bridge on the scripted module: one card operation per call, its results, its log lines
// in order, and card operations of several threads one after the other.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>

#include "QorAppVESKCardReaderWrapper.h"
#include "RecordingLog.h"
#include "ScriptedCard.h"

namespace {

using scripted::Bytes;
using scripted::countOf;
using scripted::goodCard;
using scripted::kPin;
using testing::ElementsAre;

// Element 0 is the CA certificate; the case that offers only that one relies on this order.
const std::vector<scripted::CertificateObject>& kBoth = scripted::kBothCertificates;

// Works on results whose value is a list, one bytes value per signature. The list can be shorter
// than the texts after a failure.
std::vector<Bytes> signaturesOf(const CardResult& result)
{
    std::vector<Bytes> signatures;
    for (const shell::Value& value : result.value.list())
        signatures.push_back(value.bytes());
    return signatures;
}

// No log line holds the PIN or any text or signature the test used.
void expectNothingSecretIn(const std::vector<std::string>& lines, const std::vector<std::string>& secrets)
{
    // The secrets must not be empty, because an empty string is found in every line.
    for (const std::string& line : lines)
        for (const std::string& secret : secrets)
            EXPECT_EQ(line.find(secret), std::string::npos) << "a log line carries a secret or a text";
}

class CardBridgeTest : public testing::Test {
protected:
    // A new log for each test, so the line checks start from nothing. Within one test the lines of
    // several bridge calls add up.
    RecordingLog log;
};

TEST_F(CardBridgeTest, SigningThreeTextsMakesThreeSignaturesInOneCardOperation)
{
    // Installs the script and starts the call counts again, so it comes before the bridge call in
    // each test.
    scripted::reset(goodCard());
    const CardResult result = QorAppVESKCardReaderWrapper::signForArray({"first", "second", "third"}, kPin);
    EXPECT_EQ(result.code, 0u);
    // The scripted module signs with 256 bytes of 0x5A whatever the text, so this checks number
    // and length, not which text was signed.
    EXPECT_EQ(signaturesOf(result), std::vector<Bytes>(3, Bytes(256, 0x5A)));
    // One C_Initialize and one C_Finalize for three texts show that they share a single card
    // operation instead of opening one each.
    EXPECT_EQ(countOf("C_Initialize"), 1);
    EXPECT_EQ(countOf("C_Finalize"), 1);
    EXPECT_THAT(log.lines(), ElementsAre("setFunctionList : 0", "initialize : 0", "sign : OK (256 byte)",
                                         "sign : OK (256 byte)", "sign : OK (256 byte)", "finalize : 0"));
    expectNothingSecretIn(log.lines(), {kPin, "first", "second", "third"});
}

TEST_F(CardBridgeTest, AFailedSecondSignatureKeepsTheFirstAndSignsNoThird)
{
    scripted::Script script = goodCard();
    // Each text takes two C_Sign calls, the first for the length and the second for the signature:
    // calls 1 and 2 belong to "first", 3 and 4 to "second".
    script.failures["C_Sign"][4] = CKR_FUNCTION_FAILED;  // the second text's signing call
    scripted::reset(script);
    const CardResult result = QorAppVESKCardReaderWrapper::signForArray({"first", "second", "third"}, kPin);
    // The code is 3000 plus the module's error, and CKR_FUNCTION_FAILED is 6.
    EXPECT_EQ(result.code, 3006u);
    // A failure code does not empty the value: the signature made before it is still in the list.
    EXPECT_EQ(signaturesOf(result).size(), 1u);
    // One per text begun, so 2 means that "third" was not started.
    EXPECT_EQ(countOf("C_SignInit"), 2);
    EXPECT_EQ(countOf("C_Initialize"), 1);
    EXPECT_EQ(countOf("C_Finalize"), 1);
    // The signature buffer was handed out before the failing call, so its line reads OK.
    EXPECT_THAT(log.lines(), ElementsAre("setFunctionList : 0", "initialize : 0", "sign : OK (256 byte)",
                                         "sign : OK (256 byte)", "finalize : 0"));
}

TEST_F(CardBridgeTest, AWrongPinSignsNothingAndClosesTheSession)
{
    scripted::reset(goodCard());
    const CardResult result = QorAppVESKCardReaderWrapper::signForString("text", "WRONGPIN");
    EXPECT_EQ(result.code, 7160u);
    // An empty list, not null: after a refused login the value is still a list. It is null when
    // the function list is missing.
    EXPECT_TRUE(result.value.list().empty());
    EXPECT_EQ(countOf("C_SignInit"), 0);
    // The finalize line follows a refused login as well, so the next operation can initialize the
    // module again.
    EXPECT_THAT(log.lines(), ElementsAre("setFunctionList : 0", "initialize : 7160", "finalize : 0"));
    expectNothingSecretIn(log.lines(), {"WRONGPIN", "text"});
}

TEST_F(CardBridgeTest, ThePinReachesTheModuleInTheCallersOwnBufferAndStaysAsItWas)
{
    // Longer than any in-object string buffer, so that a copy would sit on the heap.
    const std::string pin(40, 'p');
    scripted::Script script = goodCard();
    script.pin = pin;
    scripted::reset(script);
    EXPECT_EQ(QorAppVESKCardReaderWrapper::signForString("text", pin).code, 0u);
    EXPECT_EQ(QorAppVESKCardReaderWrapper::verifyForData("text", Bytes(256, 1), pin), 0u);
    EXPECT_EQ(QorAppVESKCardReaderWrapper::getUserCertificate(pin).code, 0u);
    // The address given to each C_Login is compared with the caller's buffer. A copy with the same
    // characters would sit elsewhere and fail the check, and the failure message shows pointers,
    // not the PIN.
    std::vector<const void*> buffers;
    for (const scripted::Call& call : scripted::calls())
        if (call.name == "C_Login")
            buffers.push_back(call.address);
    EXPECT_EQ(buffers, std::vector<const void*>(3, pin.data())) << "the bridge copied the PIN";
    EXPECT_TRUE(pin == std::string(40, 'p')) << "the PIN buffer was changed";  // never print the PIN
}

TEST_F(CardBridgeTest, AFunctionListLeftUnsetAnswersSixWithoutAModuleCall)
{
    scripted::Script script = goodCard();
    // The call fails and also leaves the list unset, which the bridge cannot go on without. Three
    // failures are scripted because each of the three operations below asks for the list once.
    script.fillsFunctionList = false;
    script.failures["C_GetFunctionList"] = {
        {1, CKR_FUNCTION_FAILED}, {2, CKR_FUNCTION_FAILED}, {3, CKR_FUNCTION_FAILED}};
    scripted::reset(script);
    const CardResult signing = QorAppVESKCardReaderWrapper::signForString("text", kPin);
    EXPECT_EQ(signing.code, 6u);
    EXPECT_TRUE(signing.value.isNull());
    EXPECT_EQ(QorAppVESKCardReaderWrapper::verifyForData("text", Bytes(256, 1), kPin), 6u);
    const CardResult certificate = QorAppVESKCardReaderWrapper::getUserCertificate(kPin);
    EXPECT_EQ(certificate.code, 6u);
    EXPECT_TRUE(certificate.value.isNull());
    EXPECT_THAT(scripted::callNames(), ElementsAre("C_GetFunctionList", "C_GetFunctionList", "C_GetFunctionList"));
    // No initialize or finalize line: an operation without a function list ends before it opens
    // anything.
    EXPECT_EQ(log.lines(), std::vector<std::string>(3, "setFunctionList : 6"));
}

TEST_F(CardBridgeTest, AFailedFunctionListCallThatFillsTheListIsOnlyLogged)
{
    scripted::Script script = goodCard();
    // The same failure as in the test above, but the list gets filled. What counts for going on is
    // the list, not the return value, so the operation succeeds and only the first log line shows
    // the 6.
    script.failures["C_GetFunctionList"][1] = CKR_FUNCTION_FAILED;
    scripted::reset(script);
    const CardResult result = QorAppVESKCardReaderWrapper::signForString("text", kPin);
    EXPECT_EQ(result.code, 0u);
    EXPECT_EQ(signaturesOf(result).size(), 1u);
    EXPECT_THAT(log.lines(),
                ElementsAre("setFunctionList : 6", "initialize : 0", "sign : OK (256 byte)", "finalize : 0"));
}

TEST_F(CardBridgeTest, AnEmptySignatureReportedAsSuccessGives900)
{
    scripted::Script script = goodCard();
    // The module reports success but a length of 0, so no module error exists to pass on and the
    // bridge answers 900.
    script.signatureLength = 0;
    scripted::reset(script);
    const CardResult result = QorAppVESKCardReaderWrapper::signForArray({"a", "b"}, kPin);
    EXPECT_EQ(result.code, 900u);
    EXPECT_TRUE(result.value.list().empty());
    // One sign line for two texts: the first empty signature ends the loop.
    EXPECT_THAT(log.lines(),
                ElementsAre("setFunctionList : 0", "initialize : 0", "sign : ERROR (0 byte)", "finalize : 0"));
}

TEST_F(CardBridgeTest, AnEmptyListStillLogsInAndOut)
{
    for (const char* pin : {kPin, "WRONGPIN"}) {
        scripted::reset(goodCard());
        const CardResult result = QorAppVESKCardReaderWrapper::signForArray({}, pin);
        // Compares addresses, not characters, which works because the first round's pin is the
        // very pointer kPin.
        EXPECT_EQ(result.code, pin == kPin ? 0u : 7160u);
        EXPECT_TRUE(result.value.list().empty());
        EXPECT_EQ(countOf("C_Login"), 1);
        // Logout is called after a refused login too, so both rounds count one.
        EXPECT_EQ(countOf("C_Logout"), 1);
    }
}

TEST_F(CardBridgeTest, ATextIsHandedOverUpToItsFirstNul)
{
    scripted::reset(goodCard());
    // The length argument keeps all five characters in the std::string; without it the constructor
    // would stop at the NUL and the test would prove nothing.
    QorAppVESKCardReaderWrapper::signForString(std::string("ab\0cd", 5), kPin);
    QorAppVESKCardReaderWrapper::verifyForData(std::string("ef\0gh", 5), Bytes(256, 1), kPin);
    std::vector<Bytes> parts;
    for (const auto& call : scripted::calls())
        if (call.name == "C_DigestUpdate")
            parts.push_back(call.inputs[0]);
    // One C_DigestUpdate per operation, with two bytes each: what follows the NUL is neither
    // signed nor verified.
    EXPECT_THAT(parts, ElementsAre(Bytes{'a', 'b'}, Bytes{'e', 'f'}));
}

TEST_F(CardBridgeTest, VerificationStopsAtTheFirstPairThatDoesNotMatch)
{
    scripted::Script script = goodCard();
    script.failures["C_Verify"][1] = CKR_SIGNATURE_INVALID;
    scripted::reset(script);
    // 2000 plus the module's error: CKR_SIGNATURE_INVALID is 192.
    EXPECT_EQ(QorAppVESKCardReaderWrapper::verifyForArray({"one", "two"}, {Bytes(256, 1), Bytes(256, 2)}, kPin), 2192u);
    EXPECT_EQ(countOf("C_Verify"), 1);
    // The object created for the first pair is destroyed although its verification failed.
    EXPECT_EQ(countOf("C_DestroyObject"), 1);
    EXPECT_THAT(log.lines(),
                ElementsAre("setFunctionList : 0", "initialize : 0", "verify : 2192 ERROR", "finalize : 0"));
}

TEST_F(CardBridgeTest, VerificationOfEveryPairLogsEachAndAnswersZero)
{
    scripted::reset(goodCard());
    EXPECT_EQ(QorAppVESKCardReaderWrapper::verifyForData("one", Bytes(256, 1), kPin), 0u);
    EXPECT_THAT(log.lines(), ElementsAre("setFunctionList : 0", "initialize : 0", "verify : 0 OK", "finalize : 0"));
    EXPECT_EQ(QorAppVESKCardReaderWrapper::verifyForData("one", Bytes(256, 1), "WRONGPIN"), 7160u);
    // Still 1, from the matching call above: there was no reset in between, and the wrong PIN
    // added no C_Verify.
    EXPECT_EQ(countOf("C_Verify"), 1);
}

TEST_F(CardBridgeTest, VerificationPairsNoTextWithoutASignature)
{
    scripted::reset(goodCard());
    // The bridge pairs up to the shorter list and answers 0, leaving "two" unchecked. For the
    // page, VerifyMultiple refuses such a call with 9 before it gets this far.
    EXPECT_EQ(QorAppVESKCardReaderWrapper::verifyForArray({"one", "two"}, {Bytes(256, 1)}, kPin), 0u);
    EXPECT_EQ(countOf("C_Verify"), 1);
}

// One run of getUserCertificate: the objects on the card, the PIN, at most one failing module
// function, and the expected code, length and log lines. A length of 0 stands for a null value.
struct CertificateCase {
    const char* what;
    std::vector<scripted::CertificateObject> objects;
    const char* pin;
    const char* function;  // fails on its first call with `rv`; none when null
    CK_RV rv;
    CardErrorCode code;
    size_t bytes;
    std::vector<std::string> lines;
};

class BridgeCertificate : public CardBridgeTest, public testing::WithParamInterface<CertificateCase> {};

TEST_P(BridgeCertificate, AnswersTheBytesAndTheCodeOfTheBridge)
{
    const CertificateCase& c = GetParam();
    scripted::Script script = goodCard();
    script.certificates = c.objects;
    // Call numbers start at 1, so this fails the first call of the function.
    if (c.function)
        script.failures[c.function][1] = c.rv;
    scripted::reset(script);
    const CardResult result = QorAppVESKCardReaderWrapper::getUserCertificate(c.pin);
    EXPECT_EQ(result.code, c.code) << c.what;
    if (c.bytes) {
        // The length picks the certificate: the cases that succeed expect 900 bytes, each 0xCE in
        // the script.
        EXPECT_EQ(result.value.bytes(), Bytes(c.bytes, 0xCE));
    } else {
        EXPECT_TRUE(result.value.isNull());
    }
    EXPECT_EQ(log.lines(), c.lines);
}

// Code and value are independent. When the end of the search is refused after the copy, the code
// is CKR_DEVICE_REMOVED, 50, yet the 900 bytes are returned and the log says ERROR with their
// length. A refused C_Finalize shows only in the log, and the code stays 0. A wrong PIN is logged
// as 7160 but answered as 160, without the 7000 that signing keeps.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeCertificate,
    testing::Values(
        CertificateCase{"read",
                        kBoth,
                        kPin,
                        nullptr,
                        0,
                        0,
                        900,
                        {"setFunctionList : 0", "initialize : 0", "userCert : OK (900 byte)", "finalize : 0"}},
        CertificateCase{"wrong PIN",
                        kBoth,
                        "WRONGPIN",
                        nullptr,
                        0,
                        160,
                        0,
                        {"setFunctionList : 0", "initialize : 7160", "finalize : 0"}},
        CertificateCase{"only the CA certificate",
                        {kBoth[0]},
                        kPin,
                        nullptr,
                        0,
                        6,
                        0,
                        {"setFunctionList : 0", "initialize : 0", "userCert : ERROR (0 byte)", "finalize : 0"}},
        CertificateCase{"no certificate object",
                        {},
                        kPin,
                        nullptr,
                        0,
                        6,
                        0,
                        {"setFunctionList : 0", "initialize : 0", "userCert : ERROR (0 byte)", "finalize : 0"}},
        CertificateCase{"search end refused after the copy",
                        kBoth,
                        kPin,
                        "C_FindObjectsFinal",
                        CKR_DEVICE_REMOVED,
                        50,
                        900,
                        {"setFunctionList : 0", "initialize : 0", "userCert : ERROR (900 byte)", "finalize : 0"}},
        CertificateCase{"closing refused",
                        kBoth,
                        kPin,
                        "C_Finalize",
                        CKR_FUNCTION_FAILED,
                        0,
                        900,
                        {"setFunctionList : 0", "initialize : 0", "userCert : OK (900 byte)", "finalize : 6"}}),
    scripted::kCaseName);

TEST_F(CardBridgeTest, CardOperationsOfSeveralThreadsDoNotOverlap)
{
    scripted::reset(goodCard());
    std::vector<std::thread> threads;
    // Holds all threads until the eighth arrives, so that the operations really compete. The count
    // must equal the number of threads, or they would wait forever.
    std::latch start(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i, &start] {
            start.arrive_and_wait();
            // The remainder spreads the three kinds of operation: threads 0, 3 and 6 sign, 1, 4
            // and 7 verify, 2 and 5 read the certificate.
            if (i % 3 == 0)
                QorAppVESKCardReaderWrapper::signForArray({"a", "b"}, kPin);
            if (i % 3 == 1)
                QorAppVESKCardReaderWrapper::verifyForData("a", Bytes(256, 1), kPin);
            if (i % 3 == 2)
                QorAppVESKCardReaderWrapper::getUserCertificate(kPin);
        });
    // All threads must be done before the call record is read, or it could still be growing.
    for (auto& thread : threads)
        thread.join();

    // From C_GetFunctionList to C_Finalize every call of an operation comes from one thread.
    const std::vector<scripted::Call> calls = scripted::calls();
    int operations = 0;
    // Thread of the operation that is open at this point of the record; set at each
    // C_GetFunctionList and compared with each call after it.
    std::thread::id owner;
    bool open = false;
    for (const scripted::Call& call : calls) {
        if (call.name == "C_GetFunctionList") {
            EXPECT_FALSE(open) << "an operation began while another was open";
            open = true;
            owner = call.thread;
            ++operations;
        }
        // Also true for C_Finalize itself, since the operation is closed only after this check.
        EXPECT_TRUE(open) << call.name << " outside an operation";
        EXPECT_EQ(call.thread, owner) << call.name << " of another operation";
        if (call.name == "C_Finalize")
            open = false;
    }
    // Eight begun and none left open: each thread's operation ran through to its C_Finalize.
    EXPECT_EQ(operations, 8);
    EXPECT_FALSE(open);
}

}  // namespace
