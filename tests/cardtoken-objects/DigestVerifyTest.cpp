// Digests and verification on the host: the cached digest value, size queries, the four data forms
// of a verification and the DigestInfo prefix checks. None of it reaches the card.
#include "TokenBench.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::Contains;
using ::testing::IsEmpty;

namespace {

// Sends digests and verifications through the module and compares them with the sha1 and sha256
// helpers and with signatures made by the card. The fixture's wrappers fill in the session and the
// lengths, while tests call the module directly where a null pointer, a short length or a foreign
// session is the point. The call sequences pin down the state held between calls: what starts a
// digest or a verification, what ends it and which refusals leave it alone. A second fixture
// checks the trace messages.
class DigestVerifyTest : public TokenBench {
protected:
    // The mechanism is a member and not a local, so its last value is still there for a test that
    // calls C_DigestInit itself.
    CK_RV digestInit(CK_MECHANISM_TYPE type)
    {
        mechanism = {type, nullptr, 0};
        return module->C_DigestInit(session, &mechanism);
    }
    // Takes the part by value because C_DigestUpdate wants a pointer to non-const bytes;
    // temporaries can then be passed too. The part must not be empty, since the module refuses
    // length 0.
    CK_RV update(Bytes part) { return module->C_DigestUpdate(session, part.data(), part.size()); }
    // The vector's size on entry is the room offered. On success it shrinks to the digest, so 32
    // bytes become 20 for SHA-1; on failure it keeps its size and can be passed again.
    CK_RV final(Bytes& digest)
    {
        CK_ULONG length = digest.size();
        const CK_RV rv = module->C_DigestFinal(session, digest.data(), &length);
        if (rv == CKR_OK)
            digest.resize(length);
        return rv;
    }
    // The card's own key as a session object, from the user certificate's public key.
    CK_OBJECT_HANDLE cardPublicKey()
    {
        const CertificateParts user = certificateParts(fixtureBytes("sig-user.der"));
        return createPublicKey(user.modulus, user.exponent);
    }

    CK_MECHANISM mechanism{};
};

TEST_F(DigestVerifyTest, DigestsInPartsEqualTheStandardOnes)
{
    // The three parts of the matching case add up to the same length, 1 + 998 + 1 = 1000. The
    // single first byte shifts the long part off the 64-byte block boundary of SHA-256.
    const Bytes longText(1000, 'q');
    struct Case {
        const char* what;
        CK_MECHANISM_TYPE type;
        std::vector<std::string> parts;
        Bytes expected;
    };
    const Case cases[] = {
        {"SHA-256 of abc", CKM_SHA256, {"abc"}, sha256(bytesOf("abc"))},
        {"SHA-256 of abc in two parts", CKM_SHA256, {"a", "bc"}, sha256(bytesOf("abc"))},
        {"SHA-1 of abc", CKM_SHA_1, {"abc"}, sha1(bytesOf("abc"))},
        {"SHA-256 of 1000 bytes in three parts",
         CKM_SHA256,
         {std::string(1, 'q'), std::string(998, 'q'), "q"},
         sha256(longText)},
        {"SHA-256 of nothing", CKM_SHA256, {}, sha256({})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(digestInit(c.type), CKR_OK);
        // For the case without parts the loop does nothing, so the final follows the init directly
        // and must still give the digest of empty input.
        for (const std::string& part : c.parts)
            EXPECT_EQ(update(bytesOf(part)), CKR_OK);
        // With a null buffer the length is output only: 0 on entry is no refusal, and the digest
        // size comes back.
        CK_ULONG length = 0;
        EXPECT_EQ(module->C_DigestFinal(session, nullptr, &length), CKR_OK);
        EXPECT_EQ(length, c.expected.size());
        EXPECT_EQ(module->C_DigestFinal(session, nullptr, &length), CKR_OK);  // the cached value
        Bytes digest(32);
        EXPECT_EQ(final(digest), CKR_OK);
        EXPECT_EQ(digest, c.expected);
        EXPECT_EQ(final(digest), CKR_FUNCTION_FAILED);  // the digest was handed out
    }
}

TEST_F(DigestVerifyTest, ShortBufferAndEmptyPartLeaveTheDigestActive)
{
    ASSERT_EQ(digestInit(CKM_SHA256), CKR_OK);
    EXPECT_EQ(module->C_DigestUpdate(session, nullptr, 3), CKR_FUNCTION_FAILED);
    Bytes ab = bytesOf("ab");
    EXPECT_EQ(module->C_DigestUpdate(session, ab.data(), 0), CKR_FUNCTION_FAILED);
    EXPECT_EQ(update(ab), CKR_OK);
    Bytes digest(32, 0xEE);
    // 20 bytes would hold a SHA-1 digest but not the 32 of SHA-256. The refusal leaves both the
    // buffer and the caller's length untouched, so the needed size has to come from a query with a
    // null buffer.
    CK_ULONG length = 20;
    EXPECT_EQ(module->C_DigestFinal(session, digest.data(), &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(digest, Bytes(32, 0xEE));
    EXPECT_EQ(module->C_DigestFinal(session, digest.data(), nullptr), CKR_FUNCTION_FAILED);
    // Nothing was computed: more parts still go into the digest.
    EXPECT_EQ(update(bytesOf("c")), CKR_OK);
    EXPECT_EQ(final(digest), CKR_OK);
    EXPECT_EQ(digest, sha256(bytesOf("abc")));
}

TEST_F(DigestVerifyTest, NewInitStartsOverAndRefusalsChangeNothing)
{
    Bytes digest(32);
    EXPECT_EQ(update(bytesOf("x")), CKR_FUNCTION_FAILED);  // no digest yet
    EXPECT_EQ(final(digest), CKR_FUNCTION_FAILED);
    EXPECT_EQ(digestInit(CKM_RSA_PKCS), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_DigestInit(session, nullptr), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_DigestInit(session + 8, &mechanism), CKR_FUNCTION_FAILED);
    // Still refused: none of the rejected inits above may have started a digest.
    EXPECT_EQ(update(bytesOf("x")), CKR_FUNCTION_FAILED);

    // Leaves a SHA-1 digest with data and a cached value behind. If either survived the next init,
    // the final result could not equal the SHA-256 of abc alone.
    ASSERT_EQ(digestInit(CKM_SHA_1), CKR_OK);
    ASSERT_EQ(update(bytesOf("something else")), CKR_OK);
    CK_ULONG length = 0;
    ASSERT_EQ(module->C_DigestFinal(session, nullptr, &length), CKR_OK);  // cached
    ASSERT_EQ(digestInit(CKM_SHA256), CKR_OK);                            // drops it
    EXPECT_EQ(digestInit(CKM_SHA512), CKR_FUNCTION_FAILED);               // keeps the running one
    ASSERT_EQ(update(bytesOf("abc")), CKR_OK);
    EXPECT_EQ(final(digest), CKR_OK);
    EXPECT_EQ(digest, sha256(bytesOf("abc")));

    // A digest needs the login even though it never asks the card.
    ASSERT_EQ(module->C_Logout(session), CKR_OK);
    EXPECT_EQ(digestInit(CKM_SHA256), CKR_FUNCTION_FAILED);
}

TEST_F(DigestVerifyTest, CardSignaturesOfTheFourDataFormsVerify)
{
    const Bytes text = bytesOf("verified on the host");
    struct Case {
        const char* what;
        Bytes data;
    };
    // The forms are told apart by length: 20 and 32 bytes for the bare hashes, 15 + 20 = 35 and 19
    // + 32 = 51 with the DigestInfo prefix.
    const Case cases[] = {
        {"bare SHA-1 hash", sha1(text)},
        {"bare SHA-256 hash", sha256(text)},
        {"SHA-1 DigestInfo", sha1DigestInfo(sha1(text))},
        {"SHA-256 DigestInfo", sha256DigestInfo(sha256(text))},
    };
    const CK_OBJECT_HANDLE key = cardPublicKey();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes signature = cardSign(c.data);
        EXPECT_EQ(verify(key, c.data, signature), CKR_OK);
        Bytes wrong = signature;
        wrong[100] ^= 0x01;
        EXPECT_EQ(verify(key, c.data, wrong), CKR_SIGNATURE_INVALID);
        Bytes otherData = c.data;
        // The last byte belongs to the hash in all four forms. The prefix stays intact, so the
        // call gets past the prefix check and fails on the signature, not with
        // CKR_FUNCTION_FAILED.
        otherData.back() ^= 0x01;
        EXPECT_EQ(verify(key, otherData, signature), CKR_SIGNATURE_INVALID);
    }
}

TEST_F(DigestVerifyTest, ArgumentRefusalsKeepTheVerificationArmedOnlyTheVerificationEndsIt)
{
    const Bytes digestInfo = sha256DigestInfo(sha256(bytesOf("armed")));
    const Bytes signature = cardSign(digestInfo);
    const CK_OBJECT_HANDLE key = cardPublicKey();
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(module->C_VerifyInit(session, &rsa, key), CKR_OK);

    // Both wrong inputs keep a valid DigestInfo length, 35 and 51 bytes, so that only the prefix
    // comparison can refuse them.
    Bytes notSha1(35, 0x30);
    Bytes notSha256 = digestInfo;
    notSha256[14] ^= 0x01;  // inside the algorithm identifier
    struct Case {
        const char* what;
        Bytes data;
        Bytes signature;
    };
    // 33 bytes match none of the accepted data lengths, and 257 is one byte more than a signature
    // of the 256-byte modulus.
    const Case cases[] = {
        {"35 bytes without the SHA-1 prefix", notSha1, signature},
        {"51 bytes without the SHA-256 prefix", notSha256, signature},
        {"33 bytes", Bytes(33, 1), signature},
        {"a 257-byte signature", digestInfo, Bytes(257, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes data = c.data, sig = c.signature;
        EXPECT_EQ(module->C_Verify(session, data.data(), data.size(), sig.data(), sig.size()), CKR_FUNCTION_FAILED);
    }
    Bytes data = digestInfo, sig = signature;
    EXPECT_EQ(module->C_Verify(session, data.data(), data.size(), sig.data(), 0), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_Verify(session, nullptr, data.size(), sig.data(), sig.size()), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_Verify(session, data.data(), data.size(), nullptr, sig.size()), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_Verify(session + 8, data.data(), data.size(), sig.data(), sig.size()), CKR_FUNCTION_FAILED);

    // CKR_SIGNATURE_INVALID here proves that the verification was still armed after all the
    // refusals above. The bit is then flipped back, so the next call carries a correct signature
    // and can fail only because the init is used up.
    sig[0] ^= 0x80;
    EXPECT_EQ(module->C_Verify(session, data.data(), data.size(), sig.data(), sig.size()), CKR_SIGNATURE_INVALID);
    sig[0] ^= 0x80;
    // One verification per C_VerifyInit, whatever its result.
    EXPECT_EQ(module->C_Verify(session, data.data(), data.size(), sig.data(), sig.size()), CKR_FUNCTION_FAILED);
    ASSERT_EQ(module->C_VerifyInit(session, &rsa, key), CKR_OK);
    EXPECT_EQ(module->C_Verify(session, data.data(), data.size(), sig.data(), sig.size()), CKR_OK);
    EXPECT_EQ(module->C_Verify(session, data.data(), data.size(), sig.data(), sig.size()), CKR_FUNCTION_FAILED);
}

TEST_F(DigestVerifyTest, OnlyTheCreatedKeyAndRsaPkcsVerify)
{
    const TokenHandles h = tokenHandles();
    const CK_OBJECT_HANDLE key = cardPublicKey();
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    CK_MECHANISM sha{CKM_SHA256, nullptr, 0};
    // Even the user certificate, which holds the same public key, is refused: a verification takes
    // only the handle made by C_CreateObject.
    for (CK_OBJECT_HANDLE token : {h.caCert, h.userCert, h.userKey, CK_OBJECT_HANDLE{0}})
        EXPECT_EQ(module->C_VerifyInit(session, &rsa, token), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_VerifyInit(session, &sha, key), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_VerifyInit(session, nullptr, key), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_VerifyInit(session + 8, &rsa, key), CKR_FUNCTION_FAILED);
    // Both lengths are acceptable ones, 32 for a bare SHA-256 hash and 256 for the signature, so
    // the refusal below comes from the missing init: none of the rejected calls armed a
    // verification.
    Bytes data(32), sig(256);
    EXPECT_EQ(module->C_Verify(session, data.data(), data.size(), sig.data(), sig.size()), CKR_FUNCTION_FAILED);
}

TEST_F(DigestVerifyTest, NoneOfItReachesTheCard)
{
    const Bytes digestInfo = sha256DigestInfo(sha256(bytesOf("host only")));
    const Bytes signature = cardSign(digestInfo);
    // Cleared only after the signature is made, because signing does talk to the card and would
    // fill the log with other commands.
    bench::clearApduLog();
    const CK_OBJECT_HANDLE key = cardPublicKey();
    ASSERT_EQ(digestInit(CKM_SHA256), CKR_OK);
    ASSERT_EQ(update(bytesOf("host only")), CKR_OK);
    Bytes digest(32);
    ASSERT_EQ(final(digest), CKR_OK);
    EXPECT_EQ(verify(key, digestInfo, signature), CKR_OK);
    EXPECT_EQ(module->C_DestroyObject(session, key), CKR_OK);
    // Object creation and destruction run the card check; the digests and the verification not.
    for (const std::string& line : bench::apduLog())
        EXPECT_TRUE(line.rfind("00 A4 02 0C 02 00 06", 0) == 0 || line.rfind("00 B0 00 00 20", 0) == 0) << line;
}

// A fixture of its own because the test reads trace messages. It lacks the digest wrappers, so the
// entry points are called directly.
class TracedDigestVerifyTest : public TracedTokenBench {};

TEST_F(TracedDigestVerifyTest, TracesTheMechanismAndTheRefusedStates)
{
    CK_MECHANISM sha{CKM_SHA256, nullptr, 0};
    ASSERT_EQ(module->C_DigestInit(session, &sha), CKR_OK);
    Bytes digest(32);
    CK_ULONG length = 32;
    ASSERT_EQ(module->C_DigestFinal(session, digest.data(), &length), CKR_OK);
    EXPECT_EQ(module->C_DigestFinal(session, digest.data(), &length), CKR_FUNCTION_FAILED);
    // 51 zero bytes also lack the SHA-256 prefix. That the trace names the missing init shows that
    // the state is checked before the data.
    Bytes data(51, 0), sig(256, 1);
    EXPECT_EQ(module->C_Verify(session, data.data(), data.size(), sig.data(), sig.size()), CKR_FUNCTION_FAILED);

    const std::vector<std::string> lines = newTokenMessages();
    // 0x250 is CKM_SHA256. The trace calls it unknown although the init accepts it, so the label
    // in the message says nothing about whether a mechanism is supported.
    EXPECT_THAT(lines, Contains("DBG C_DigestInit(in):pMechanism->mechanism=0x00000250(unknown mechanism)"));
    EXPECT_THAT(lines, Contains("DBG C_DigestInit(in):pMechanism->pParameter=0x00000000"));
    EXPECT_THAT(lines, Contains("DBG C_DigestInit(in):pMechanism->ulParameterLen=0"));
    EXPECT_THAT(lines, Contains("ERR C_DigestFinal():no digest_init"));
    EXPECT_THAT(lines, Contains("ERR C_Verify():no verify_init"));
}

}  // namespace
