// The trace lines of the object, attribute, session-object, signing, digest and verification entry
// points: every refusal writes exactly one ERR line with its own text (the texts differ in small
// ways from one entry point to the next), and the outputs are traced in their forms.
#include "TokenBench.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using GetObjectSize = CK_RV (*)(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ULONG_PTR);

// Drives each entry point through tables of calls that must be refused. The tests move one token
// session through states (logged in, operation armed, logged out, finalized) and run one table per
// state, because the line written depends on which check fails first. State left by one row
// carries over to the next, so the rows of a table cannot be reordered freely.
class RefusalTraceTest : public TracedTokenBench {
protected:
    // One refused call. The error line is given without its "ERR " prefix, which expectRefusals
    // adds. The calls are lambdas that mostly capture the test's locals by reference, so they see
    // the session and buffers as they are when the row runs, and must run before those locals go
    // out of scope.
    struct Case {
        // Compared in full, so the odd spellings ("= NULL" in one entry point, "== NULL" in
        // another) have to stay exactly as the module writes them.
        const char* errorLine;  // the one ERR line, or null for a refusal without a line
        CK_RV rv;
        std::function<CK_RV()> call;
    };

    // Runs each call and compares its result and the ERR lines it wrote.
    void expectRefusals(const std::vector<Case>& cases)
    {
        // Drops the lines written so far. Without this, the ERR lines of the preparation or of an
        // earlier table would be charged to the first row.
        newTokenMessages();
        for (const Case& c : cases) {
            // All rows fail at the same source lines, so the expected text is attached to tell
            // which row broke.
            SCOPED_TRACE(c.errorLine != nullptr ? c.errorLine : "no line");
            // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. When one row
            // goes wrong, check the first failure first, since later rows may rely on the state it
            // should have left.
            EXPECT_EQ(c.call(), c.rv);
            std::vector<std::string> errors;
            // Fetching the messages here also empties them for the next row. Lines of other
            // levels, such as DBG and INF, are let through unchecked.
            for (const std::string& line : newTokenMessages())
                if (line.rfind("ERR ", 0) == 0)
                    errors.push_back(line);
            // A row without a line demands that no ERR line appears. Otherwise ElementsAre accepts
            // exactly one ERR line with the full text, so a second line fails the row even if the
            // first is right.
            if (c.errorLine == nullptr)
                EXPECT_THAT(errors, IsEmpty());
            else
                EXPECT_THAT(errors, ElementsAre(std::string("ERR ") + c.errorLine));
        }
    }

    // Builds a template through the callback and passes it to C_CreateObject. The template lives
    // in this function so that its attribute array stays valid during the call. The handle is
    // thrown away, so this suits only rows that look at the return code and the trace.
    CK_RV create(const std::function<void(Template&)>& build)
    {
        Template t;
        build(t);
        CK_OBJECT_HANDLE made = 0;
        return module->C_CreateObject(session, t.data(), t.count(), &made);
    }

    // Looks the function up by its exported name on each call. The result can be null if the
    // symbol is missing, so a test should check it before the first use.
    GetObjectSize getObjectSize() { return reinterpret_cast<GetObjectSize>(module.symbol("C_GetObjectSize")); }
};

// Shorthand for the return code that nearly all rows expect; the exceptions, such as
// CKR_BUFFER_TOO_SMALL, are spelled out in their rows.
constexpr CK_RV kFailed = CKR_FUNCTION_FAILED;

// Walks the search, attribute and object calls through four states: logged in without a search,
// with a search active, logged out, and finalized. Each step is guarded by ASSERT_EQ, because a
// table run in the wrong state would report lines that belong to another check.
TEST_F(RefusalTraceTest, ObjectEntryPoints)
{
    // Fetched while the session is logged in. The later tables reuse these handles after the
    // logout and the finalization, where they only fill the argument.
    const TokenHandles h = tokenHandles();
    const GetObjectSize objectSize = getObjectSize();
    ASSERT_NE(objectSize, nullptr);
    Template key;
    // A template with a single attribute. It is valid for a search, and it also serves the
    // C_CreateObject rows whose expected line concerns the session, the pointers, the count or the
    // login rather than the template's content.
    key.number(CKA_CLASS, CKO_PRIVATE_KEY);
    // 256 bytes is the longest modulus accepted, so the rows that use it are refused for another
    // reason than its length.
    const Bytes modulus(256, 0xC9);
    const Bytes exponent{1, 0, 1};
    // Two slots, matching the maximum of 2 that the C_FindObjects rows pass.
    CK_OBJECT_HANDLE handles[2] = {};
    CK_OBJECT_HANDLE made = 0;
    CK_ULONG count = 0;
    CK_ULONG size = 0;
    // A null value with length 0 is the PKCS#11 way to ask for an attribute's length.
    CK_ATTRIBUTE label{CKA_LABEL, nullptr, 0};

    // Logged in, with no search active and no key created. A row normally spoils one argument and
    // keeps the rest usable, so the line can be traced to one check; session + 8 is simply a
    // handle other than the open one. The three refused C_FindObjectsInit calls come first and
    // must not start a search, otherwise the following C_FindObjects row would not report
    // bFindObjectsInit == FALSE. Two handles are refused silently: userKey + 1 for its attributes
    // and userKey for its size.
    expectRefusals({
        {"C_FindObjectsInit():hSession != veskP11Context", kFailed,
         [&] { return module->C_FindObjectsInit(session + 8, key.data(), key.count()); }},
        {"C_FindObjectsInit():pTemplate == NULL", kFailed,
         [&] { return module->C_FindObjectsInit(session, nullptr, 1); }},
        {"C_FindObjectsInit():ulCount <= 0", kFailed,
         [&] { return module->C_FindObjectsInit(session, key.data(), 0); }},
        {"C_FindObjects():hSession != veskP11Context", kFailed,
         [&] { return module->C_FindObjects(session + 8, handles, 2, &count); }},
        {"C_FindObjects():bFindObjectsInit == FALSE", kFailed,
         [&] { return module->C_FindObjects(session, handles, 2, &count); }},
        {"C_FindObjectsFinal():hSession != veskP11Context", kFailed,
         [&] { return module->C_FindObjectsFinal(session + 8); }},
        {"C_FindObjectsFinal():bFindObjectsInit == FALSE", kFailed,
         [&] { return module->C_FindObjectsFinal(session); }},
        {"C_GetAttributeValue():hSession != veskP11Context", kFailed,
         [&] { return module->C_GetAttributeValue(session + 8, h.userCert, &label, 1); }},
        {"C_GetAttributeValue():pTemplate = NULL", kFailed,
         [&] { return module->C_GetAttributeValue(session, h.userCert, nullptr, 1); }},
        {"C_GetAttributeValue():ulCount <= 0", kFailed,
         [&] { return module->C_GetAttributeValue(session, h.userCert, &label, 0); }},
        {"C_GetAttributeValue():hObject = 0", kFailed,
         [&] { return module->C_GetAttributeValue(session, 0, &label, 1); }},
        {nullptr, kFailed, [&] { return module->C_GetAttributeValue(session, h.userKey + 1, &label, 1); }},
        {"C_CreateObject():hSession != veskP11Context", kFailed,
         [&] { return module->C_CreateObject(session + 8, key.data(), key.count(), &made); }},
        {"C_CreateObject():pTemplate == NULL", kFailed,
         [&] { return module->C_CreateObject(session, nullptr, 1, &made); }},
        {"C_CreateObject():ulCount <= 0", kFailed,
         [&] { return module->C_CreateObject(session, key.data(), 0, &made); }},
        {"C_CreateObject():phObject == NULL", kFailed,
         [&] { return module->C_CreateObject(session, key.data(), key.count(), nullptr); }},
        {nullptr, kFailed,  // no class: no line of its own
         [&] {
             // Exponent and modulus are both complete, which leaves the absent class as the only
             // reason for the refusal.
             return create([&](Template& t) { t.bytes(CKA_PUBLIC_EXPONENT, exponent).bytes(CKA_MODULUS, modulus); });
         }},
        {"C_CreateObject(case):default", kFailed,
         [&] {
             // The same exponent and modulus as in the row before, now with a class that is
             // present but not CKO_PUBLIC_KEY. That is enough to turn the silent refusal into one
             // with a line.
             return create([&](Template& t) {
                 t.number(CKA_CLASS, CKO_PRIVATE_KEY).bytes(CKA_PUBLIC_EXPONENT, exponent).bytes(CKA_MODULUS, modulus);
             });
         }},
        {"C_CreateObject():e", kFailed,
         [&] { return create([&](Template& t) { t.number(CKA_CLASS, CKO_PUBLIC_KEY).bytes(CKA_MODULUS, modulus); }); }},
        {"C_CreateObject():n", kFailed,
         [&] {
             // The mirror of the row before: here the exponent is given and the modulus is left
             // out, so the line names n instead of e.
             return create(
                 [&](Template& t) { t.number(CKA_CLASS, CKO_PUBLIC_KEY).bytes(CKA_PUBLIC_EXPONENT, exponent); });
         }},
        {"C_CreateObject():n > 256", kFailed,
         [&] {
             return create([&](Template& t) {
                 // 257 bytes is one more than the limit of 256, the smallest length that must give
                 // this line.
                 t.number(CKA_CLASS, CKO_PUBLIC_KEY)
                     .bytes(CKA_PUBLIC_EXPONENT, exponent)
                     .bytes(CKA_MODULUS, Bytes(257, 1));
             });
         }},
        {"C_CreateObject():n == NULL", kFailed,
         [&] {
             return create([&](Template& t) {
                 t.number(CKA_CLASS, CKO_PUBLIC_KEY).bytes(CKA_PUBLIC_EXPONENT, exponent);
                 // Index 2 is the modulus, after the class at 0 and the exponent at 1. It gets a
                 // length of 8 but keeps its null value. The length must be above 0 and at most
                 // 256, so that neither a missing modulus nor one that is too long explains the
                 // refusal.
                 t.empty(CKA_MODULUS)[2].ulValueLen = 8;
             });
         }},
        {"C_DestroyObject():hSession != veskP11Context", kFailed,
         [&] { return module->C_DestroyObject(session + 8, 0); }},
        {"C_DestroyObject():hObject != veskP11Context->hKey", kFailed,
         [&] { return module->C_DestroyObject(session, h.userKey); }},
        {"C_GetObjectSize():hSession != veskP11Context", kFailed,
         [&] { return objectSize(session + 8, h.caCert, &size); }},
        {"C_GetObjectSize():pulSize == NULL", kFailed, [&] { return objectSize(session, h.caCert, nullptr); }},
        {"C_GetObjectSize():hObject == 0", kFailed, [&] { return objectSize(session, 0, &size); }},
        {nullptr, kFailed, [&] { return objectSize(session, h.userKey, &size); }},
    });

    // With a search active.
    ASSERT_EQ(module->C_FindObjectsInit(session, key.data(), key.count()), CKR_OK);
    // The second C_FindObjectsInit is refused and must leave the first search active. Only then do
    // the C_FindObjects rows get as far as the checks of their arguments; without a search they
    // would report bFindObjectsInit == FALSE, as in the table above.
    expectRefusals({
        {"C_FindObjectsInit():veskP11Context->bFindObjectsInit", kFailed,
         [&] { return module->C_FindObjectsInit(session, key.data(), key.count()); }},
        {"C_FindObjects():phObject == NULL", kFailed,
         [&] { return module->C_FindObjects(session, nullptr, 2, &count); }},
        {"C_FindObjects():pulObjectCount == NULL", kFailed,
         [&] { return module->C_FindObjects(session, handles, 2, nullptr); }},
        {"C_FindObjects():ulMaxObjectCount <= 0", kFailed,
         [&] { return module->C_FindObjects(session, handles, 0, &count); }},
    });

    // Logged out, the search still active.
    ASSERT_EQ(module->C_Logout(session), CKR_OK);
    // The arguments are the usable ones from before, so the missing login is what each row
    // reports. C_GetObjectSize has no row here because it works without a login; SessionObjectTest
    // checks that it still answers after a logout.
    expectRefusals({
        {"C_FindObjectsInit():hasLoggedIn == FALSE", kFailed,
         [&] { return module->C_FindObjectsInit(session, key.data(), key.count()); }},
        {"C_FindObjects():hasLoggedIn == FALSE", kFailed,
         [&] { return module->C_FindObjects(session, handles, 2, &count); }},
        {"C_FindObjectsFinal():hasLoggedIn == FALSE", kFailed, [&] { return module->C_FindObjectsFinal(session); }},
        {"C_GetAttributeValue():hasLoggedIn = FALSE", kFailed,
         [&] { return module->C_GetAttributeValue(session, h.userCert, &label, 1); }},
        {"C_CreateObject():hasLoggedIn == FALSE", kFailed,
         [&] { return module->C_CreateObject(session, key.data(), key.count(), &made); }},
        {"C_DestroyObject():hasLoggedIn == FALSE", kFailed, [&] { return module->C_DestroyObject(session, 0); }},
    });

    // No context.
    ASSERT_EQ(module->C_Finalize(nullptr), CKR_OK);
    // The old session handle is still passed, but the context it belonged to is gone. The other
    // entry points name the missing context, while C_GetObjectSize writes the same line as for a
    // wrong session handle. Keep that row different from its neighbours.
    expectRefusals({
        {"C_FindObjectsInit():veskP11Context == NULL", kFailed,
         [&] { return module->C_FindObjectsInit(session, key.data(), key.count()); }},
        {"C_FindObjects():veskP11Context == NULL", kFailed,
         [&] { return module->C_FindObjects(session, handles, 2, &count); }},
        {"C_FindObjectsFinal():veskP11Context == NULL", kFailed, [&] { return module->C_FindObjectsFinal(session); }},
        {"C_GetAttributeValue():veskP11Context = NULL", kFailed,
         [&] { return module->C_GetAttributeValue(session, h.userCert, &label, 1); }},
        {"C_CreateObject():veskP11Context == NULL", kFailed,
         [&] { return module->C_CreateObject(session, key.data(), key.count(), &made); }},
        {"C_DestroyObject():veskP11Context == NULL", kFailed, [&] { return module->C_DestroyObject(session, 0); }},
        {"C_GetObjectSize():hSession != veskP11Context", kFailed, [&] { return objectSize(session, h.caCert, &size); }},
    });
}

// Goes through four states: nothing armed, digest, signing and verification all armed, logged out,
// and finalized. The first table needs a module without a public key, so the key is created only
// after it.
TEST_F(RefusalTraceTest, SigningDigestAndVerificationEntryPoints)
{
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    CK_MECHANISM sha256Mechanism{CKM_SHA256, nullptr, 0};
    // A genuine digest mechanism that C_DigestInit does not take, so the refusal is about the
    // choice of mechanism and not about a malformed structure.
    CK_MECHANISM md5{CKM_MD5, nullptr, 0};
    // The DigestInfo of a SHA-256 hash is 51 bytes long: 19 bytes of header and 32 bytes of hash.
    // Signing and verification both get it as their well-formed input.
    Bytes data = sha256DigestInfo(sha256(bytesOf("traced")));
    // The right length for a 2048-bit key but arbitrary content, so it passes the length checks
    // and can fail only in the verification itself.
    Bytes signature(256, 0x11);
    Bytes digest(32);
    CK_ULONG length = 256;
    // One byte less than the 256 that a signature needs, to hit the buffer check exactly at its
    // edge.
    CK_ULONG shortLength = 255;
    // Enough for a SHA-1 digest but not for the 32 bytes of SHA-256, which is the mechanism armed
    // below. The C_DigestFinal row there gets CKR_BUFFER_TOO_SMALL because of this value, although
    // the vector itself has room for 32.
    CK_ULONG digestLength = 20;
    // 35 bytes is the length of a SHA-1 DigestInfo (15 bytes of header and 20 of hash), but the
    // content is not one. It shows that a plausible length alone is not accepted.
    Bytes sha1Like(35, 0x30);
    Bytes sha256Like = data;
    // Byte 3 lies in the header, ahead of the hash. Flipping one bit there keeps the length at 51,
    // so the data is refused for its header and not for its size.
    sha256Like[3] ^= 0x01;

    // Nothing is armed yet. The digest rows come first to meet a module without any C_DigestInit.
    // The C_Sign row follows two refused C_SignInit calls and still finds no mechanism, which
    // shows that a refused init arms nothing.
    expectRefusals({
        {"C_DigestUpdate():no digest_init", kFailed, [&] { return module->C_DigestUpdate(session, data.data(), 1); }},
        {"C_DigestFinal():no digest_init", kFailed,
         [&] { return module->C_DigestFinal(session, digest.data(), &digestLength); }},
        {"C_DigestInit():pMechanism == NULL", kFailed, [&] { return module->C_DigestInit(session, nullptr); }},
        {"C_DigestInit():mechanism != CKM_SHA_1 && CKM_SHA_256", kFailed,
         [&] { return module->C_DigestInit(session, &md5); }},
        {"C_SignInit():pMechanism == NULL", kFailed, [&] { return module->C_SignInit(session, nullptr, 0); }},
        {"C_SignInit():mechanism != CKM_RSA_PKCS", kFailed,
         [&] { return module->C_SignInit(session, &sha256Mechanism, 0); }},
        {"C_Sign():pSignMech == NULL", kFailed,
         [&] { return module->C_Sign(session, data.data(), data.size(), nullptr, &length); }},
        // No key created: hKey 0 passes, and the verification finds no key record.
        {"system call error; function name:VESKVerifyInit;return code;0", kFailed,
         [&] { return module->C_VerifyInit(session, &rsa, 0); }},
    });

    // Each operation armed.
    const CertificateParts user = certificateParts(fixtureBytes("sig-user.der"));
    // Made from the user certificate's own modulus and exponent. Its handle is what the
    // C_VerifyInit rows below must match, and publicKey + 1 is their mismatch.
    const CK_OBJECT_HANDLE publicKey = createPublicKey(user.modulus, user.exponent);
    // Stops the test if arming fails, since the rows below would otherwise report a missing init
    // instead of the argument they spoil.
    ASSERT_EQ(module->C_DigestInit(session, &sha256Mechanism), CKR_OK);
    ASSERT_EQ(module->C_SignInit(session, &rsa, 0), CKR_OK);
    ASSERT_EQ(module->C_VerifyInit(session, &rsa, publicKey), CKR_OK);
    // No refusal here may disarm its operation, or the next row would report a missing init. The
    // lengths sit next to their limits: 129 against 128 for signing, 257 against 256 for a
    // signature, 50 against the 51 of a SHA-256 DigestInfo. 129 and 257 are claims only; the
    // vectors behind them are shorter. The last two rows belong together and must stay last: the
    // wrong signature is really verified, which ends the operation, so the same call repeated
    // reports no verify_init.
    expectRefusals({
        {"C_DigestUpdate():hSession != veskP11Context", kFailed,
         [&] { return module->C_DigestUpdate(session + 8, data.data(), 1); }},
        {"C_DigestUpdate():pPart == NULL", kFailed, [&] { return module->C_DigestUpdate(session, nullptr, 1); }},
        {"C_DigestUpdate():ulPartLen <= 0", kFailed, [&] { return module->C_DigestUpdate(session, data.data(), 0); }},
        {"C_DigestFinal():hSession != veskP11Context", kFailed,
         [&] { return module->C_DigestFinal(session + 8, digest.data(), &digestLength); }},
        {"C_DigestFinal():pulDigestLen == NULL", kFailed,
         [&] { return module->C_DigestFinal(session, digest.data(), nullptr); }},
        {"C_DigestFinal():pDigest", CKR_BUFFER_TOO_SMALL,
         [&] { return module->C_DigestFinal(session, digest.data(), &digestLength); }},
        {"C_DigestInit():hSession != veskP11Context", kFailed,
         [&] { return module->C_DigestInit(session + 8, &sha256Mechanism); }},
        {"C_Sign():hSession != veskP11Context", kFailed,
         [&] { return module->C_Sign(session + 8, data.data(), data.size(), nullptr, &length); }},
        {"C_Sign():pData == NULL", kFailed,
         [&] { return module->C_Sign(session, nullptr, data.size(), nullptr, &length); }},
        {"C_Sign():ulDataLen <= 0", kFailed, [&] { return module->C_Sign(session, data.data(), 0, nullptr, &length); }},
        {"C_Sign():ulDataLen > 128", kFailed,
         [&] { return module->C_Sign(session, data.data(), 129, nullptr, &length); }},
        {"C_Sign():pulSignatureLen == NULL", kFailed,
         [&] { return module->C_Sign(session, data.data(), data.size(), nullptr, nullptr); }},
        {"C_Sign():pulSignatureLen < 256", CKR_BUFFER_TOO_SMALL,
         [&] { return module->C_Sign(session, data.data(), data.size(), signature.data(), &shortLength); }},
        {"C_VerifyInit():hSession != veskP11Context", kFailed,
         [&] { return module->C_VerifyInit(session + 8, &rsa, publicKey); }},
        {"C_VerifyInit():hKey != veskP11Context->hKey", kFailed,
         [&] { return module->C_VerifyInit(session, &rsa, publicKey + 1); }},
        {"C_VerifyInit():pMechanism == NULL", kFailed,
         [&] { return module->C_VerifyInit(session, nullptr, publicKey); }},
        {"C_VerifyInit():mechanism != CKM_RSA_PKCS", kFailed,
         [&] { return module->C_VerifyInit(session, &sha256Mechanism, publicKey); }},
        {"C_Verify():hSession != veskP11Context", kFailed,
         [&] { return module->C_Verify(session + 8, data.data(), data.size(), signature.data(), 256); }},
        {"C_Verify():pData == NULL", kFailed,
         [&] { return module->C_Verify(session, nullptr, data.size(), signature.data(), 256); }},
        {"C_Verify():ulDataLen", kFailed,
         [&] { return module->C_Verify(session, data.data(), 50, signature.data(), 256); }},
        {"C_Verify():pSignature == NULL", kFailed,
         [&] { return module->C_Verify(session, data.data(), data.size(), nullptr, 256); }},
        {"C_Verify():ulSignatureLen <= 0", kFailed,
         [&] { return module->C_Verify(session, data.data(), data.size(), signature.data(), 0); }},
        {"C_Verify():ulSignatureLen > 256", kFailed,
         [&] { return module->C_Verify(session, data.data(), data.size(), signature.data(), 257); }},
        {"C_Verify():ulDataLen", kFailed,
         [&] { return module->C_Verify(session, sha1Like.data(), sha1Like.size(), signature.data(), 256); }},
        {"C_Verify():ulDataLen sha256 unknown oid", kFailed,
         [&] { return module->C_Verify(session, sha256Like.data(), sha256Like.size(), signature.data(), 256); }},
        // The refusals left verification armed: a wrong signature reaches the verification.
        {"system call error; function name:VESKVerify;return code;0", CKR_SIGNATURE_INVALID,
         [&] { return module->C_Verify(session, data.data(), data.size(), signature.data(), 256); }},
        {"C_Verify():no verify_init", kFailed,
         [&] { return module->C_Verify(session, data.data(), data.size(), signature.data(), 256); }},
    });

    // The public key is not destroyed before the logout, so the C_VerifyInit row below passes a
    // handle that was accepted while logged in.
    ASSERT_EQ(module->C_Logout(session), CKR_OK);
    // The digest calls need a login just like signing and verification, although they use no key.
    // The 20-byte digest length is still passed to C_DigestFinal, and the row expects the login
    // line, not the one about the buffer.
    expectRefusals({
        {"C_SignInit():hasLoggedIn == FALSE", kFailed, [&] { return module->C_SignInit(session, &rsa, 0); }},
        {"C_Sign():hasLoggedIn == FALSE", kFailed,
         [&] { return module->C_Sign(session, data.data(), data.size(), nullptr, &length); }},
        {"C_VerifyInit():hasLoggedIn == FALSE", kFailed,
         [&] { return module->C_VerifyInit(session, &rsa, publicKey); }},
        {"C_Verify():hasLoggedIn == FALSE", kFailed,
         [&] { return module->C_Verify(session, data.data(), data.size(), signature.data(), 256); }},
        {"C_DigestInit():hasLoggedIn == FALSE", kFailed,
         [&] { return module->C_DigestInit(session, &sha256Mechanism); }},
        {"C_DigestUpdate():hasLoggedIn == FALSE", kFailed,
         [&] { return module->C_DigestUpdate(session, data.data(), 1); }},
        {"C_DigestFinal():hasLoggedIn == FALSE", kFailed,
         [&] { return module->C_DigestFinal(session, digest.data(), &digestLength); }},
    });

    ASSERT_EQ(module->C_Finalize(nullptr), CKR_OK);
    // The login is gone as well by now, yet the rows expect the line about the context. The check
    // for a context therefore has to stay ahead of the check for a login in these entry points.
    expectRefusals({
        {"C_SignInit():veskP11Context == NULL", kFailed, [&] { return module->C_SignInit(session, &rsa, 0); }},
        {"C_Sign():veskP11Context == NULL", kFailed,
         [&] { return module->C_Sign(session, data.data(), data.size(), nullptr, &length); }},
        {"C_VerifyInit():veskP11Context == NULL", kFailed,
         [&] { return module->C_VerifyInit(session, &rsa, publicKey); }},
        {"C_Verify():veskP11Context == NULL", kFailed,
         [&] { return module->C_Verify(session, data.data(), data.size(), signature.data(), 256); }},
        {"C_DigestInit():veskP11Context == NULL", kFailed,
         [&] { return module->C_DigestInit(session, &sha256Mechanism); }},
        {"C_DigestUpdate():veskP11Context == NULL", kFailed,
         [&] { return module->C_DigestUpdate(session, data.data(), 1); }},
        {"C_DigestFinal():veskP11Context == NULL", kFailed,
         [&] { return module->C_DigestFinal(session, digest.data(), &digestLength); }},
    });
}

// Covers calls that succeed. Contains only asks that a line is present, so neither the order of
// the lines nor additional ones matter here, unlike in the refusal tables.
TEST_F(RefusalTraceTest, SearchAttributeAndObjectOutputs)
{
    const TokenHandles h = tokenHandles();
    Template certificates;
    certificates.number(CKA_CLASS, CKO_CERTIFICATE);
    // Leaves only the lines of the two search calls below in the next fetch.
    newTokenMessages();
    ASSERT_EQ(module->C_FindObjectsInit(session, certificates.data(), certificates.count()), CKR_OK);
    // Room for a single handle although two certificates match, so that the number found and the
    // number returned differ in the trace.
    CK_OBJECT_HANDLE found = 0;
    CK_ULONG count = 0;
    ASSERT_EQ(module->C_FindObjects(session, &found, 1, &count), CKR_OK);
    std::vector<std::string> lines = newTokenMessages();
    EXPECT_THAT(lines, Contains("DBG C_FindObjectsInit(in):hSession=" + hex8(session)));
    // The trace prints the address of the attribute array, so the template must not change between
    // the call and this comparison. The count of 1 is its only attribute, the class.
    EXPECT_THAT(lines, Contains("DBG C_FindObjectsInit(in):pTemplate=" + hex8(certificates.data())
                                + ", ulCount=1 pTemplate[] as follows"));
    EXPECT_THAT(lines, Contains("INF Exit Function; function name:C_FindObjectsInit():end;return code;0"));
    EXPECT_THAT(lines, Contains("DBG C_FindObjects(in):ulMaxObjectCount=1"));
    // The 2 counts the matching certificates, not the handles handed out. The caller allowed one,
    // which is why *pulObjectCount is 1 further down.
    EXPECT_THAT(lines, Contains("DBG C_FindObjects(out):n_cnt=2"));
    // Handles print as "%d" of their low 32 bits.
    EXPECT_THAT(
        lines, Contains("DBG C_FindObjects(out):phObject[0]=(" + std::to_string(static_cast<int32_t>(h.caCert)) + ")"));
    EXPECT_THAT(lines, Contains("DBG C_FindObjects(out):*pulObjectCount=1"));
    ASSERT_EQ(module->C_FindObjectsFinal(session), CKR_OK);

    CK_ATTRIBUTE label{CKA_LABEL, nullptr, 0};
    ASSERT_EQ(module->C_GetAttributeValue(session, h.userCert, &label, 1), CKR_OK);
    const GetObjectSize objectSize = getObjectSize();
    // A value no certificate size is expected to have by chance; the trace must show the size
    // written over it.
    CK_ULONG size = 4242;
    ASSERT_EQ(objectSize(session, h.userCert, &size), CKR_OK);
    // Created and destroyed at once. The handle is kept as a plain number afterwards, to be found
    // in the lines of both calls.
    const CK_OBJECT_HANDLE created = createPublicKey(Bytes(256, 0xC9), {1, 0, 1});
    ASSERT_EQ(module->C_DestroyObject(session, created), CKR_OK);
    // One fetch covers the attribute, size, create and destroy calls together. This works because
    // each line starts with the name of its entry point.
    lines = newTokenMessages();
    EXPECT_THAT(lines,
                Contains("DBG C_GetAttributeValue(in):hObject=" + std::to_string(static_cast<int32_t>(h.userCert))));
    EXPECT_THAT(lines, Contains("DBG C_GetAttributeValue(out):pTemplate[] as follows"));
    // The size reported for the user certificate is the length of its DER file, so the expected
    // text follows the fixture and needs no fixed number.
    const std::string derSize = std::to_string(fixtureBytes("sig-user.der").size());
    EXPECT_THAT(lines, Contains("DBG C_GetObjectSize(out):*pulSize=" + derSize));
    // Creating and destroying print the handle through hex8, whereas C_GetAttributeValue prints it
    // as a signed decimal number. A handle above 0x7FFFFFFF would appear negative there:
    // 0xFFFFFFFF as -1.
    EXPECT_THAT(lines, Contains("DBG C_CreateObject(out):*phObject=" + hex8(created)));
    EXPECT_THAT(lines, Contains("DBG C_DestroyObject(in):hObject=" + hex8(created)));
    EXPECT_THAT(lines, Contains("INF Exit Function; function name:C_DestroyObject():end;return code;0"));
}

// A card file that cannot be read costs one ERR line but not the search: both certificates are
// still found.
TEST_F(RefusalTraceTest, FailedReadsDuringTheRebuildAreTracedAndTheSearchGoesOn)
{
    useCard({{"file.0002", "absent"}});
    // Clears what the change of card may have written, so the count of ERR lines below covers the
    // search alone.
    newTokenMessages();
    Template certificates;
    certificates.number(CKA_CLASS, CKO_CERTIFICATE);
    EXPECT_EQ(search(certificates).size(), 2u);
    // The ERR lines are gathered by hand because expectRefusals needs a call that returns a CK_RV,
    // and search returns the handles it found.
    std::vector<std::string> errors;
    for (const std::string& line : newTokenMessages())
        if (line.rfind("ERR ", 0) == 0)
            errors.push_back(line);
    // Here the prefix is part of the expected text, since no helper adds it. Exactly one line is
    // allowed, so a read that was repeated and traced again would fail the test.
    EXPECT_THAT(errors, ElementsAre("ERR system call error; function name:VESKGetCertificateProperties;return code;0"));
}

}  // namespace
