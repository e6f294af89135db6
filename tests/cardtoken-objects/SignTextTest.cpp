// A text signed and verified as the application does it, call for call: start-up, the private key,
// the module's SHA-256 digest wrapped in the 51-byte DigestInfo, the signature in two calls, the
// signature checked by OpenSSL against the card's user certificate, the public key made from the
// key's parts and the signature verified through the module, and the closing sequence. Both layers
// trace at every level, and no PIN byte may reach their files.
#include "TokenBench.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

namespace {

const char kText[] = "Tessaly signs this text: Grüße, 署名 ✓";

// Not on ModuleOnBench: the test starts the module itself, as the application does.
class SignTextTest : public ::testing::Test, protected EveryLevelTrace {
protected:
    void SetUp() override
    {
        switchOn();
        bench::restoreDefault();
    }

    // The digest of the text, by the module, in the DigestInfo around it.
    Bytes digestInfo(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session)
    {
        CK_MECHANISM sha256Mechanism{CKM_SHA256, nullptr, 0};
        Bytes text(kText, kText + strlen(kText));
        EXPECT_EQ(p11->C_DigestInit(session, &sha256Mechanism), CKR_OK);
        EXPECT_EQ(p11->C_DigestUpdate(session, text.data(), text.size()), CKR_OK);
        CK_ULONG length = 0;
        EXPECT_EQ(p11->C_DigestFinal(session, nullptr, &length), CKR_OK);
        EXPECT_EQ(length, 32u);
        Bytes digest(length);
        EXPECT_EQ(p11->C_DigestFinal(session, digest.data(), &length), CKR_OK);
        EXPECT_EQ(digest, sha256(text)) << "the module's digest";
        Bytes info = sha256DigestInfo(digest);
        EXPECT_EQ(info.size(), 51u);
        return info;
    }
};

TEST_F(SignTextTest, SignsOnTheCardAndVerifiesAgainstTheCertificateAndThroughTheModule)
{
    P11Module module;  // dlopen by file name, C_GetFunctionList
    CK_FUNCTION_LIST_PTR p11 = module.list();
    ASSERT_NE(p11, nullptr);

    // Start-up.
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    CK_ULONG slotCount = 0;
    ASSERT_EQ(p11->C_GetSlotList(CK_TRUE, nullptr, &slotCount), CKR_OK);
    ASSERT_EQ(slotCount, 1u);
    CK_SLOT_ID slot = 99;
    ASSERT_EQ(p11->C_GetSlotList(CK_TRUE, &slot, &slotCount), CKR_OK);
    CK_SLOT_INFO slotInfo{};
    ASSERT_EQ(p11->C_GetSlotInfo(slot, &slotInfo), CKR_OK);
    CK_TOKEN_INFO tokenInfo{};
    ASSERT_EQ(p11->C_GetTokenInfo(slot, &tokenInfo), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(p11->C_OpenSession(slot, 0, nullptr, nullptr, &session), CKR_OK);
    std::vector<CK_UTF8CHAR> pin(bench::kSignaturePassword.begin(), bench::kSignaturePassword.end());
    ASSERT_EQ(p11->C_Login(session, CKU_USER, pin.data(), pin.size()), CKR_OK);

    // The first private key.
    CK_OBJECT_CLASS privateKeyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE keySearch[] = {{CKA_CLASS, &privateKeyClass, sizeof privateKeyClass}};
    CK_OBJECT_HANDLE privateKey = 0;
    CK_ULONG found = 0;
    ASSERT_EQ(p11->C_FindObjectsInit(session, keySearch, 1), CKR_OK);
    ASSERT_EQ(p11->C_FindObjects(session, &privateKey, 1, &found), CKR_OK);
    ASSERT_EQ(p11->C_FindObjectsFinal(session), CKR_OK);
    ASSERT_EQ(found, 1u);

    // Digest, DigestInfo, and the signature in two calls.
    Bytes info = digestInfo(p11, session);
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(p11->C_SignInit(session, &rsa, privateKey), CKR_OK);
    CK_ULONG signatureLength = 0;
    ASSERT_EQ(p11->C_Sign(session, info.data(), info.size(), nullptr, &signatureLength), CKR_OK);
    ASSERT_EQ(signatureLength, 256u);
    Bytes signature(signatureLength);
    ASSERT_EQ(p11->C_Sign(session, info.data(), info.size(), signature.data(), &signatureLength), CKR_OK);
    ASSERT_EQ(signatureLength, 256u);

    // The user certificate through the certificate search, recognised by its label.
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_BBOOL onToken = CK_TRUE;
    CK_ATTRIBUTE certificateSearch[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                        {CKA_TOKEN, &onToken, sizeof onToken}};
    CK_OBJECT_HANDLE certificates[2] = {};
    ASSERT_EQ(p11->C_FindObjectsInit(session, certificateSearch, 2), CKR_OK);
    ASSERT_EQ(p11->C_FindObjects(session, certificates, 2, &found), CKR_OK);
    ASSERT_EQ(found, 2u);
    Bytes userCertificate;
    for (CK_OBJECT_HANDLE certificate : certificates) {
        CK_ATTRIBUTE sizes[] = {{CKA_LABEL, nullptr, 0}, {CKA_VALUE, nullptr, 0}};
        ASSERT_EQ(p11->C_GetAttributeValue(session, certificate, sizes, 2), CKR_OK);
        Bytes label(sizes[0].ulValueLen), value(sizes[1].ulValueLen);
        CK_ATTRIBUTE values[] = {{CKA_LABEL, label.data(), label.size()}, {CKA_VALUE, value.data(), value.size()}};
        ASSERT_EQ(p11->C_GetAttributeValue(session, certificate, values, 2), CKR_OK);
        if (strncmp(reinterpret_cast<const char*>(label.data()), "USERCERT", label.size()) == 0)
            userCertificate = value;
    }
    ASSERT_EQ(p11->C_FindObjectsFinal(session), CKR_OK);
    ASSERT_EQ(userCertificate, fixtureBytes("sig-user.der"));
    EXPECT_TRUE(certificateVerifiesSha256(userCertificate, Bytes(kText, kText + strlen(kText)), signature))
        << "OpenSSL does not verify the card's signature with the user certificate";

    // The key's public parts, readable while the search is open, make the session public key.
    CK_OBJECT_HANDLE keyAgain = 0;
    ASSERT_EQ(p11->C_FindObjectsInit(session, keySearch, 1), CKR_OK);
    ASSERT_EQ(p11->C_FindObjects(session, &keyAgain, 1, &found), CKR_OK);
    CK_ATTRIBUTE partSizes[] = {{CKA_PUBLIC_EXPONENT, nullptr, 0}, {CKA_MODULUS, nullptr, 0}};
    ASSERT_EQ(p11->C_GetAttributeValue(session, keyAgain, partSizes, 2), CKR_OK);
    Bytes exponent(partSizes[0].ulValueLen), modulus(partSizes[1].ulValueLen);
    CK_ATTRIBUTE parts[] = {{CKA_PUBLIC_EXPONENT, exponent.data(), exponent.size()},
                            {CKA_MODULUS, modulus.data(), modulus.size()}};
    ASSERT_EQ(p11->C_GetAttributeValue(session, keyAgain, parts, 2), CKR_OK);
    ASSERT_EQ(p11->C_FindObjectsFinal(session), CKR_OK);
    EXPECT_EQ(exponent, (Bytes{0x01, 0x00, 0x01}));
    EXPECT_EQ(modulus, certificateParts(userCertificate).modulus);

    CK_OBJECT_CLASS publicKeyClass = CKO_PUBLIC_KEY;
    CK_ATTRIBUTE publicKeyTemplate[] = {{CKA_CLASS, &publicKeyClass, sizeof publicKeyClass},
                                        {CKA_PUBLIC_EXPONENT, exponent.data(), exponent.size()},
                                        {CKA_MODULUS, modulus.data(), modulus.size()}};
    CK_OBJECT_HANDLE publicKey = 0;
    ASSERT_EQ(p11->C_CreateObject(session, publicKeyTemplate, 3, &publicKey), CKR_OK);

    // Verification through the module: the right signature, then a wrong one.
    Bytes verifyInfo = digestInfo(p11, session);
    ASSERT_EQ(p11->C_VerifyInit(session, &rsa, publicKey), CKR_OK);
    EXPECT_EQ(p11->C_Verify(session, verifyInfo.data(), verifyInfo.size(), signature.data(), signature.size()), CKR_OK);
    Bytes wrong = signature;
    wrong[0] ^= 0x01;
    ASSERT_EQ(p11->C_VerifyInit(session, &rsa, publicKey), CKR_OK);
    EXPECT_EQ(p11->C_Verify(session, verifyInfo.data(), verifyInfo.size(), wrong.data(), wrong.size()),
              CKR_SIGNATURE_INVALID);

    // Closing.
    EXPECT_EQ(p11->C_DestroyObject(session, publicKey), CKR_OK);
    EXPECT_EQ(p11->C_Logout(session), CKR_OK);
    EXPECT_EQ(p11->C_CloseSession(session), CKR_OK);
    EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);

    // No PIN byte in any trace file, as text or as hex digits.
    const std::string traces = allTraceBytes(folder.path());
    EXPECT_FALSE(traces.empty());
    const Bytes pinBytes = bytesOf(bench::kSignaturePassword);
    EXPECT_EQ(traces.find(bench::kSignaturePassword), std::string::npos) << "the PIN is in a trace file";
    EXPECT_EQ(traces.find(hex(pinBytes, "")), std::string::npos) << "the PIN is in a trace file as hex";
    EXPECT_EQ(traces.find(hex(pinBytes)), std::string::npos) << "the PIN is in a trace file as spaced hex";
    // Exit lines carry the entry point's location, never the frame's.
    EXPECT_EQ(traces.find("VESKP11Frame.h("), std::string::npos);
}

}  // namespace
