// The card session against a scripted module: its call orders, its step tables and what it hands
// to the module and to its caller.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <string>

#include "DigestInfo.h"
#include "Pkcs11CardSession.h"
#include "ScriptedCard.h"

namespace {

using scripted::Bytes;
using scripted::callsNamed;
using scripted::countOf;
using scripted::goodCard;
using scripted::kPin;
using testing::ElementsAre;

// Element 0 is the CA certificate and element 1 the user certificate. The cases below pick them by
// position, so the order matters.
const std::vector<scripted::CertificateObject>& kBoth = scripted::kBothCertificates;

// Works out the expected signing input with OpenSSL, apart from the session's own digest calls:
// the DigestInfo prefix, then the 32-byte SHA-256 of the text. The prefix takes 19 bytes, so the
// block is 19 + 32 = 51 bytes long.
Bytes digestInfoOf(const std::string& text)
{
    Bytes info(kSha256DigestInfoPrefix.begin(), kSha256DigestInfoPrefix.end());
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest);
    info.insert(info.end(), digest, digest + sizeof digest);
    return info;
}

// Names of the calls after the start-up (C_GetFunctionList and the seven start-up calls).
std::vector<std::string> callsAfterStartUp()
{
    std::vector<std::string> names = scripted::callNames();
    // The result starts one past C_Login. When no login was recorded the whole list comes back, so
    // a failed comparison shows the calls that were really made.
    const auto login = std::find(names.begin(), names.end(), "C_Login");
    return login == names.end() ? names : std::vector<std::string>(login + 1, names.end());
}

// GoogleTest builds a new fixture, and with it a new session, for each test, but the scripted
// module's script and call record are shared by the program. A test has to go through startUp() or
// scripted::reset() before it looks at calls.
class CardSessionTest : public testing::Test {
protected:
    // A session logged in on the scripted card.
    void startUp(scripted::Script script = goodCard())
    {
        // The reset has to precede setFunctionList: C_GetFunctionList is itself recorded, and the
        // start-up test expects it at the head of the list.
        scripted::reset(std::move(script));
        // A failed ASSERT leaves startUp() only; the test that called it carries on with its own
        // checks.
        ASSERT_EQ(session.setFunctionList(C_GetFunctionList), CKR_OK);
        ASSERT_EQ(session.initialize(kPin), 0u);
    }

    Pkcs11CardSession session;
};

// What a record's number holds depends on the function: the count passed in for C_GetSlotList, the
// flags for C_OpenSession, the user type for C_Login.
TEST_F(CardSessionTest, StartUpCallsTheModuleInItsOrderWithTheSlotAndThePin)
{
    startUp();
    EXPECT_THAT(scripted::callNames(),
                ElementsAre("C_GetFunctionList", "C_Initialize", "C_GetSlotList", "C_GetSlotList", "C_GetSlotInfo",
                            "C_GetTokenInfo", "C_OpenSession", "C_Login"));
    EXPECT_FALSE(callsNamed("C_Initialize")[0].withBuffer);  // no initialisation arguments
    // The list is fetched in two calls, first without a buffer to learn the count, then with room
    // for the 1 slot reported.
    const auto slotLists = callsNamed("C_GetSlotList");
    EXPECT_FALSE(slotLists[0].withBuffer);
    EXPECT_EQ(slotLists[0].number, 0u);  // the count query starts from 0
    EXPECT_TRUE(slotLists[1].withBuffer);
    EXPECT_EQ(slotLists[1].number, 1u);
    EXPECT_EQ(callsNamed("C_OpenSession")[0].number, 0u);  // flags
    EXPECT_EQ(callsNamed("C_Login")[0].number, CKU_USER);
    // The number recorded for C_Login is the user type, so the PIN is checked through the module's
    // own comparison.
    EXPECT_TRUE(scripted::loginPinMatched());
    EXPECT_EQ(session.session, scripted::kSessionHandle);
}

// The expected code is the step number times 1000 plus the module's return value. A wrong PIN is
// CKR_PIN_INCORRECT (0xA0 = 160) at step 7, the login, which gives 7160.
struct StartUpCase {
    const char* what;
    const char* function;  // fails on its call number `call` with `rv`
    // Counted from 1. It tells apart steps that use the same function: C_GetSlotList is step 2 on
    // its first call and step 3 on its second.
    int call;
    CK_RV rv;
    CardErrorCode code;
};

// Does not use CardSessionTest, because startUp() asserts that initialize() answers 0 and these
// cases need it to fail.
class StartUpFailure : public testing::TestWithParam<StartUpCase> {};

TEST_P(StartUpFailure, EndsWithTheCodeOfItsStepAndCallsNothingAfterIt)
{
    const StartUpCase& c = GetParam();
    scripted::Script script = goodCard();
    script.failures[c.function][c.call] = c.rv;
    scripted::reset(script);
    Pkcs11CardSession session;
    session.setFunctionList(C_GetFunctionList);
    EXPECT_EQ(session.initialize(kPin), c.code) << c.what;
    const std::vector<std::string> names = scripted::callNames();
    // The failing call is the last one.
    EXPECT_EQ(names.back(), c.function);
    // Together with the check on the last name this rules out a retry: for the slot list case
    // exactly two C_GetSlotList calls are on record, the second being the one that failed.
    EXPECT_EQ(countOf(c.function), c.call);
}

// The rows follow the start-up order, so the thousands rise from 1 to 7. CKR_FUNCTION_FAILED is 6,
// CKR_TOKEN_NOT_PRESENT 0xE0 = 224 and CKR_DEVICE_REMOVED 0x32 = 50, hence 1006, 5224 and 7050.
// The three login rows show that the module's reason survives in the last three digits.
INSTANTIATE_TEST_SUITE_P(Steps, StartUpFailure,
                         testing::Values(StartUpCase{"initialise", "C_Initialize", 1, CKR_FUNCTION_FAILED, 1006},
                                         StartUpCase{"slot count", "C_GetSlotList", 1, CKR_FUNCTION_FAILED, 2006},
                                         StartUpCase{"slot list", "C_GetSlotList", 2, CKR_FUNCTION_FAILED, 3006},
                                         StartUpCase{"slot information", "C_GetSlotInfo", 1, CKR_FUNCTION_FAILED, 4006},
                                         StartUpCase{"no token", "C_GetTokenInfo", 1, CKR_TOKEN_NOT_PRESENT, 5224},
                                         StartUpCase{"not recognised", "C_OpenSession", 1, CKR_TOKEN_NOT_RECOGNIZED,
                                                     6225},
                                         StartUpCase{"wrong PIN", "C_Login", 1, CKR_PIN_INCORRECT, 7160},
                                         StartUpCase{"blocked PIN", "C_Login", 1, CKR_PIN_LOCKED, 7164},
                                         StartUpCase{"card removed", "C_Login", 1, CKR_DEVICE_REMOVED, 7050}),
                         scripted::kCaseName);

// The session does not stop at a count of zero. It still makes the second list call, and that
// call's refusal, code 6 at step 3, becomes the answer.
TEST(CardSessionStartUp, NoSlotWithACardFailsTheListCallWith3006)
{
    scripted::Script script = goodCard();
    script.slotCount = 0;
    scripted::reset(script);
    Pkcs11CardSession session;
    session.setFunctionList(C_GetFunctionList);
    EXPECT_EQ(session.initialize(kPin), 3006u);
    EXPECT_EQ(callsNamed("C_GetSlotList")[1].number, 0u);  // the count of the first call, unchanged
}

// No failure is scripted here, so the 160 in 7160 comes from the module comparing the PIN it was
// given.
TEST(CardSessionStartUp, AWrongPinIsTheModulesAnswerNotTheSessions)
{
    scripted::reset(goodCard());
    Pkcs11CardSession session;
    session.setFunctionList(C_GetFunctionList);
    EXPECT_EQ(session.initialize("SIGN2346"), 7160u);
    EXPECT_FALSE(scripted::loginPinMatched());
}

// finalize() does not depend on how far the start-up got: it logs out and closes even with session
// handle 0. Its result is the bare return value of C_Finalize, 6 here, without the step number
// that initialize() adds to make 1006.
TEST(CardSessionClosing, AfterAFailedStartUpStillLogsOutClosesAndFinalises)
{
    scripted::Script script = goodCard();
    script.failures["C_Initialize"][1] = CKR_FUNCTION_FAILED;
    script.failures["C_Finalize"][1] = CKR_FUNCTION_FAILED;
    scripted::reset(script);
    Pkcs11CardSession session;
    session.setFunctionList(C_GetFunctionList);
    ASSERT_EQ(session.initialize(kPin), 1006u);
    EXPECT_EQ(session.finalize(), CKR_FUNCTION_FAILED);  // C_Finalize's code
    EXPECT_THAT(scripted::callNames(),
                ElementsAre("C_GetFunctionList", "C_Initialize", "C_Logout", "C_CloseSession", "C_Finalize"));
    EXPECT_EQ(callsNamed("C_Logout")[0].number, 0u);  // no session was opened
    EXPECT_FALSE(callsNamed("C_Finalize")[0].withBuffer);
    EXPECT_NE(session.functionList, nullptr);
}

// The first sign() looks up the private key and keeps its handle in session.privateKey; the second
// reuses it, so the three search calls appear once, ahead of the first digest.
TEST_F(CardSessionTest, TwoSignaturesSearchTheKeyOnceAndSignTheDigestInfoOfEachText)
{
    startUp();
    std::vector<CK_BYTE> first, second;
    EXPECT_EQ(session.sign("Hello, card", first), 0u);
    EXPECT_EQ(session.sign("\xE7\xBD\xB2\xE5\x90\x8D", second), 0u);  // UTF-8, not re-encoded
    EXPECT_EQ(first.size(), 256u);
    EXPECT_EQ(second.size(), 256u);

    // The calls of one signature. C_DigestFinal and C_Sign come twice because each is asked for
    // the length first and for the bytes second.
    const std::vector<std::string> signing = {"C_DigestInit", "C_DigestUpdate", "C_DigestFinal", "C_DigestFinal",
                                              "C_SignInit",   "C_Sign",         "C_Sign"};
    std::vector<std::string> expected = {"C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal"};
    expected.insert(expected.end(), signing.begin(), signing.end());
    expected.insert(expected.end(), signing.begin(), signing.end());
    EXPECT_EQ(callsAfterStartUp(), expected);

    const auto search = callsNamed("C_FindObjectsInit")[0];
    EXPECT_THAT(search.types, ElementsAre(CKA_CLASS));
    // Room for a single handle: the first private key found is the one used.
    EXPECT_EQ(callsNamed("C_FindObjects")[0].number, 1u);
    for (const auto& init : callsNamed("C_SignInit"))
        EXPECT_EQ(init.number, scripted::kPrivateKeyHandle);
    EXPECT_EQ(session.privateKey, scripted::kPrivateKeyHandle);

    // Two records per signature: 0 and 1 belong to the first text, 2 and 3 to the second. The
    // length query is given the same 51-byte input as the real call.
    const auto signs = callsNamed("C_Sign");
    EXPECT_FALSE(signs[0].withBuffer);  // the length first
    EXPECT_EQ(signs[0].number, 0u);
    EXPECT_TRUE(signs[1].withBuffer);
    EXPECT_EQ(signs[1].number, 256u);
    EXPECT_EQ(signs[0].inputs[0], digestInfoOf("Hello, card"));
    EXPECT_EQ(signs[1].inputs[0], digestInfoOf("Hello, card"));
    EXPECT_EQ(signs[2].inputs[0], digestInfoOf("\xE7\xBD\xB2\xE5\x90\x8D"));
    EXPECT_EQ(signs[2].inputs[0].size(), 51u);

    // The digest's length is asked for first, with a length preset to 0, then the digest itself.
    const auto finals = callsNamed("C_DigestFinal");
    EXPECT_FALSE(finals[0].withBuffer);
    EXPECT_EQ(finals[0].number, 0u);
    EXPECT_TRUE(finals[1].withBuffer);
    EXPECT_EQ(finals[1].number, 32u);
    EXPECT_EQ(callsNamed("C_DigestInit")[0].number, CKM_SHA256);
}

// C_DigestUpdate is called even with length 0, and its answer does not stop the signature. The
// block signed must still hold the SHA-256 of zero bytes, not 32 zero bytes.
TEST_F(CardSessionTest, AnEmptyTextSignsTheDigestOfNothingAlthoughTheUpdateIsRefused)
{
    startUp();
    std::vector<CK_BYTE> signature;
    EXPECT_EQ(session.sign("", signature), 0u);
    EXPECT_EQ(callsNamed("C_DigestUpdate")[0].number, 0u);
    EXPECT_EQ(callsNamed("C_Sign")[1].inputs[0], digestInfoOf(""));
}

// digestInfoSha256 returns the block and no code, so a digest call that fails shows up only in its
// content.
TEST_F(CardSessionTest, DigestCallsThatFailLeaveZeroBytesInTheDigestInfo)
{
    scripted::Script script = goodCard();
    // The second C_DigestFinal is the one that fetches the digest. The length query before it
    // succeeds, so the 32 bytes of room are there but stay unfilled.
    script.failures["C_DigestFinal"][2] = CKR_FUNCTION_FAILED;
    startUp(script);
    const std::vector<CK_BYTE> info = session.digestInfoSha256("abc");
    Bytes expected(kSha256DigestInfoPrefix.begin(), kSha256DigestInfoPrefix.end());
    // Pads the 19 prefix bytes with 32 zeros.
    expected.resize(51, 0);
    EXPECT_EQ(info, expected);
}

// Signing counts its steps afresh: C_SignInit is 1, the length query 2 and the signature itself 3.
// The key search and the digest calls have no number of their own.
struct SignCase {
    const char* what;
    const char* function;
    int call;
    CK_RV rv;
    CardErrorCode code;
    // The buffer is sized from the length query, so when the last call fails the caller still
    // holds 256 bytes. Success has to be read from the code, not from the size.
    size_t handedOut;  // signature bytes the caller gets to release
};

class SignFailure : public testing::TestWithParam<SignCase> {};

TEST_P(SignFailure, EndsWithTheCodeOfItsStep)
{
    const SignCase& c = GetParam();
    scripted::Script script = goodCard();
    script.failures[c.function][c.call] = c.rv;
    scripted::reset(script);
    Pkcs11CardSession session;
    session.setFunctionList(C_GetFunctionList);
    ASSERT_EQ(session.initialize(kPin), 0u);
    std::vector<CK_BYTE> signature;
    EXPECT_EQ(session.sign("text", signature), c.code) << c.what;
    EXPECT_EQ(signature.size(), c.handedOut);
    EXPECT_EQ(scripted::callNames().back(), c.function);
}

INSTANTIATE_TEST_SUITE_P(Steps, SignFailure,
                         testing::Values(SignCase{"card removed at init", "C_SignInit", 1, CKR_DEVICE_REMOVED, 1050, 0},
                                         SignCase{"length", "C_Sign", 1, CKR_FUNCTION_FAILED, 2006, 0},
                                         SignCase{"signature", "C_Sign", 2, CKR_FUNCTION_FAILED, 3006, 256}),
                         scripted::kCaseName);

// A search without a result is no error in itself: the handle stays 0 and is passed on to
// C_SignInit, whose refusal gives 1006.
TEST_F(CardSessionTest, AKeyThatIsNotFoundIsLeftForSignInitToRefuse)
{
    scripted::Script script = goodCard();
    script.hasPrivateKey = false;
    script.failures["C_SignInit"][1] = CKR_FUNCTION_FAILED;
    startUp(script);
    std::vector<CK_BYTE> signature;
    EXPECT_EQ(session.sign("text", signature), 1006u);
    EXPECT_EQ(callsNamed("C_SignInit")[0].number, 0u);
    EXPECT_EQ(session.privateKey, 0u);
}

// The public key is put together from the exponent and modulus of the private key object. The
// session keeps its handle in publicKey, so the second verify() goes straight to the digest.
TEST_F(CardSessionTest, TwoVerificationsMakeOnePublicKeyFromTheKeyPartsReadInsideTheSearch)
{
    startUp();
    const Bytes signature(256, 0x77);
    EXPECT_EQ(session.verify("one", signature.data(), signature.size()), 0u);
    EXPECT_EQ(session.verify("two", signature.data(), signature.size()), 0u);

    const std::vector<std::string> verifying = {"C_DigestInit",  "C_DigestUpdate", "C_DigestFinal",
                                                "C_DigestFinal", "C_VerifyInit",   "C_Verify"};
    // Both attribute reads, lengths and then values, must come before C_FindObjectsFinal; the key
    // is created once the search has ended.
    std::vector<std::string> expected = {"C_FindObjectsInit",   "C_FindObjects",      "C_GetAttributeValue",
                                         "C_GetAttributeValue", "C_FindObjectsFinal", "C_CreateObject"};
    expected.insert(expected.end(), verifying.begin(), verifying.end());
    expected.insert(expected.end(), verifying.begin(), verifying.end());
    EXPECT_EQ(callsAfterStartUp(), expected);

    const auto reads = callsNamed("C_GetAttributeValue");
    EXPECT_THAT(reads[0].types, ElementsAre(CKA_PUBLIC_EXPONENT, CKA_MODULUS));
    EXPECT_FALSE(reads[0].withBuffer);
    EXPECT_TRUE(reads[1].withBuffer);
    EXPECT_EQ(reads[1].number, scripted::kPrivateKeyHandle);

    const auto create = callsNamed("C_CreateObject")[0];
    EXPECT_THAT(create.types, ElementsAre(CKA_CLASS, CKA_PUBLIC_EXPONENT, CKA_MODULUS));
    CK_OBJECT_CLASS publicKeyClass = CKO_PUBLIC_KEY;
    const auto* classBytes = reinterpret_cast<const uint8_t*>(&publicKeyClass);
    // The class is compared as the raw bytes of a CK_OBJECT_CLASS, which the test takes to be 8
    // bytes wide.
    EXPECT_EQ(create.inputs[0], Bytes(classBytes, classBytes + 8));
    // The public exponent 65537, most significant byte first. The modulus below has 256 bytes,
    // that is 2048 bits, the same length as a signature.
    EXPECT_EQ(create.inputs[1], (Bytes{0x01, 0x00, 0x01}));
    EXPECT_EQ(create.inputs[2], Bytes(256, 0xA5));

    const auto verifies = callsNamed("C_Verify");
    EXPECT_EQ(verifies[0].inputs[0], digestInfoOf("one"));
    EXPECT_EQ(verifies[0].inputs[1], signature);
    EXPECT_EQ(verifies[1].inputs[0], digestInfoOf("two"));
    for (const auto& init : callsNamed("C_VerifyInit"))
        EXPECT_EQ(init.number, scripted::kPublicKeyHandle);
    // The signing key is neither searched for nor kept.
    EXPECT_EQ(session.privateKey, 0u);

    // Has to follow the checks above, since it destroys the created key and sets both handles back
    // to 0.
    session.finalize();
    EXPECT_THAT(callsNamed("C_DestroyObject"), testing::SizeIs(1));
    EXPECT_EQ(callsNamed("C_DestroyObject")[0].number, scripted::kPublicKeyHandle);
    EXPECT_EQ(session.publicKey, 0u);
    EXPECT_EQ(session.session, 0u);
}

// Verification has two numbered steps, C_VerifyInit and C_Verify. CKR_SIGNATURE_INVALID is 0xC0 =
// 192, so a mismatch at step 2 gives 2192.
TEST_F(CardSessionTest, AMismatchGives2192AndAKeyThatWasNotMadeIsLeftForVerifyInit)
{
    scripted::Script script = goodCard();
    script.failures["C_Verify"][1] = CKR_SIGNATURE_INVALID;
    startUp(script);
    const Bytes signature(256, 0x77);
    EXPECT_EQ(session.verify("text", signature.data(), signature.size()), 2192u);

    scripted::Script noKey = goodCard();
    noKey.failures["C_CreateObject"][1] = CKR_FUNCTION_FAILED;
    // A new session is needed: the fixture's one already holds a public key and would not call
    // C_CreateObject again.
    Pkcs11CardSession other;
    scripted::reset(noKey);
    other.setFunctionList(C_GetFunctionList);
    ASSERT_EQ(other.initialize(kPin), 0u);
    EXPECT_EQ(other.verify("text", signature.data(), signature.size()), 1006u);
    EXPECT_EQ(callsNamed("C_VerifyInit")[0].number, 0u);
    other.finalize();
    // With publicKey at 0 there is nothing to destroy, and finalize() leaves the call out.
    EXPECT_EQ(countOf("C_DestroyObject"), 0);
}

TEST_F(CardSessionTest, ClosingWithoutVerificationDestroysNothing)
{
    startUp();
    std::vector<CK_BYTE> signature;
    session.sign("text", signature);
    EXPECT_EQ(session.finalize(), CKR_OK);
    EXPECT_THAT(callsAfterStartUp(), testing::IsSupersetOf({"C_Logout", "C_CloseSession", "C_Finalize"}));
    const std::vector<std::string> names = callsAfterStartUp();
    // The superset check above ignores order; this one fixes the three closing calls as the last
    // ones and in this sequence.
    EXPECT_THAT(std::vector<std::string>(names.end() - 3, names.end()),
                ElementsAre("C_Logout", "C_CloseSession", "C_Finalize"));
    EXPECT_EQ(countOf("C_DestroyObject"), 0);
    // The signing key was found on the card, not created by the session, so its handle is
    // forgotten without C_DestroyObject.
    EXPECT_EQ(session.privateKey, 0u);
}

// The steps here are C_FindObjectsInit 1, C_FindObjects 2, attribute lengths 3, attribute values 4
// and C_FindObjectsFinal 5. Code and byte count are independent: 0 with no bytes means that
// objects were read but none was the user certificate.
struct CertificateCase {
    const char* what;
    std::vector<scripted::CertificateObject> objects;
    const char* function;  // fails on its call number `call` with `rv`; none when null
    int call;
    CK_RV rv;
    CardErrorCode code;
    size_t certificateBytes;
    // False when C_FindObjectsInit or C_FindObjects itself is refused; failures after that must
    // still end the search.
    bool endsTheSearch;
};

class UserCertificate : public testing::TestWithParam<CertificateCase> {};

TEST_P(UserCertificate, AnswersTheCodeOfItsStepAndTheUserCertificateWhenRead)
{
    const CertificateCase& c = GetParam();
    scripted::Script script = goodCard();
    script.certificates = c.objects;
    // A null name must not reach the map, which is keyed by function name.
    if (c.function)
        script.failures[c.function][c.call] = c.rv;
    scripted::reset(script);
    Pkcs11CardSession session;
    session.setFunctionList(C_GetFunctionList);
    ASSERT_EQ(session.initialize(kPin), 0u);

    std::vector<CK_BYTE> certificate;
    EXPECT_EQ(session.userCertificate(certificate), c.code) << c.what;
    EXPECT_EQ(certificate.size(), c.certificateBytes);
    if (c.certificateBytes) {
        EXPECT_EQ(certificate, Bytes(c.certificateBytes, 0xCE));
    }
    EXPECT_EQ(countOf("C_FindObjectsFinal"), c.endsTheSearch ? 1 : 0);
    // Calls that the case cut short are not on record, so the count is checked before the first
    // element is read.
    if (countOf("C_FindObjectsInit") == 1) {
        EXPECT_THAT(callsNamed("C_FindObjectsInit")[0].types, ElementsAre(CKA_CLASS, CKA_TOKEN));
    }
    if (countOf("C_FindObjects") == 1) {
        EXPECT_EQ(callsNamed("C_FindObjects")[0].number, 2u);  // room for two handles: at most two examined
    }
}

// Each object takes two C_GetAttributeValue calls, so call 4 reads the values of the second
// object, yet the step stays 4. The label matches as 8 bytes without a NUL, while 9 letters and a
// NUL do not. A third object is not reached. When ending the search fails, 5050 replaces the code
// only if a certificate was copied; with no object found the answer stays 1.
INSTANTIATE_TEST_SUITE_P(
    Steps, UserCertificate,
    testing::Values(
        CertificateCase{"both certificates", kBoth, nullptr, 0, 0, 0, 900, true},
        CertificateCase{"only the CA certificate", {kBoth[0]}, nullptr, 0, 0, 0, 0, true},
        CertificateCase{"no certificate object", {}, nullptr, 0, 0, 1, 0, true},
        CertificateCase{"label without its NUL", {{"USERCERT", Bytes(900, 0xCE)}}, nullptr, 0, 0, 0, 900, true},
        CertificateCase{"longer label", {{std::string("USERCERTS", 10), Bytes(900, 0xCE)}}, nullptr, 0, 0, 0, 0, true},
        CertificateCase{"user certificate third", {kBoth[0], kBoth[0], kBoth[1]}, nullptr, 0, 0, 0, 0, true},
        CertificateCase{"search refused", kBoth, "C_FindObjectsInit", 1, CKR_DEVICE_REMOVED, 1050, 0, false},
        CertificateCase{"handles refused", kBoth, "C_FindObjects", 1, CKR_FUNCTION_FAILED, 2006, 0, false},
        CertificateCase{"lengths refused", kBoth, "C_GetAttributeValue", 1, CKR_FUNCTION_FAILED, 3006, 0, true},
        CertificateCase{"values refused", kBoth, "C_GetAttributeValue", 2, CKR_DEVICE_REMOVED, 4050, 0, true},
        CertificateCase{"user values refused", kBoth, "C_GetAttributeValue", 4, CKR_FUNCTION_FAILED, 4006, 0, true},
        CertificateCase{"search end refused after the copy", kBoth, "C_FindObjectsFinal", 1, CKR_DEVICE_REMOVED, 5050,
                        900, true},
        CertificateCase{
            "search end refused without a certificate", {}, "C_FindObjectsFinal", 1, CKR_DEVICE_REMOVED, 1, 0, true}),
    scripted::kCaseName);

}  // namespace
