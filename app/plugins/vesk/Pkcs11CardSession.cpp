/*
 * Carries one card operation through a PKCS#11 function table: start-up to a logged-in session,
 * then signing, verification or reading a certificate, then closing. Signing and verification
 * build the same DigestInfo block on the module and hand it to the plain RSA mechanism, so both
 * work on identical bytes. The session and key handles stay in the object between calls; a key
 * handle of 0 means not obtained yet, so several texts share one key search or one created key
 * until finalize clears them.
 */
#include "Pkcs11CardSession.h"

#include <algorithm>
#include <cstring>

#include "DigestInfo.h"

namespace {

constexpr char kUserCertificateLabel[] = "USERCERT";

// Neither CKM_SHA256 nor CKM_RSA_PKCS takes a parameter, hence the null pointer and length 0.
CK_MECHANISM mechanism(CK_MECHANISM_TYPE type)
{
    return CK_MECHANISM{type, nullptr, 0};
}

CK_ULONG textLength(const char* text)
{
    return static_cast<CK_ULONG>(std::strlen(text));
}

// PKCS#11 declares input buffers as non-const pointers, so const is cast away only to fit the
// signature.
CK_BYTE_PTR textBytes(const char* text)
{
    return reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(text));
}

// The label as the module reports it: with its terminating NUL, so compare up to the first NUL and
// never past the reported length.
bool isUserCertificateLabel(const std::vector<CK_BYTE>& label)
{
    const auto end = std::find(label.begin(), label.end(), CK_BYTE{0});
    const size_t length = static_cast<size_t>(end - label.begin());
    // The length is tested first, so memcmp never reads beyond the label: "USERCERT" gives 8 with
    // or without a NUL, while "USERCERT2" gives 9 and an empty label 0, and both are refused.
    return length == std::strlen(kUserCertificateLabel)
           && std::memcmp(label.data(), kUserCertificateLabel, length) == 0;
}

}  // namespace

CK_RV Pkcs11CardSession::setFunctionList(CK_C_GetFunctionList getFunctionList)
{
    return getFunctionList(&functionList);
}

// Each step builds on the one before, so the first failure ends start-up with a code made from the
// CK_RV and the step. Nothing is undone here, because the caller runs finalize in either case.
CardErrorCode Pkcs11CardSession::initialize(const char* pin)
{
    // Null arguments promise the module that threads will not call it at the same time; the lock
    // held by CardModule keeps that promise.
    CK_RV rv = functionList->C_Initialize(nullptr);
    if (rv != CKR_OK)
        return cardErrorCode(rv, StartUpStep::Initialize);

    CK_ULONG slotCount = 0;
    // CK_TRUE counts only slots with a token present, and the null list asks for the count alone.
    rv = functionList->C_GetSlotList(CK_TRUE, nullptr, &slotCount);
    if (rv != CKR_OK)
        return cardErrorCode(rv, StartUpStep::SlotCount);

    // Room for one slot: the first is the one taken. The module refuses a count of 0 here.
    CK_SLOT_ID slot = 0;
    CK_ULONG listCount = std::min<CK_ULONG>(slotCount, 1);
    rv = functionList->C_GetSlotList(CK_TRUE, &slot, &listCount);
    if (rv != CKR_OK)
        return cardErrorCode(rv, StartUpStep::SlotList);

    CK_SLOT_INFO slotInfo{};
    rv = functionList->C_GetSlotInfo(slot, &slotInfo);
    if (rv != CKR_OK)
        return cardErrorCode(rv, StartUpStep::SlotInfo);

    CK_TOKEN_INFO tokenInfo{};
    rv = functionList->C_GetTokenInfo(slot, &tokenInfo);
    if (rv != CKR_OK)
        return cardErrorCode(rv, StartUpStep::TokenInfo);

    rv = functionList->C_OpenSession(slot, 0, nullptr, nullptr, &session);
    if (rv != CKR_OK)
        return cardErrorCode(rv, StartUpStep::OpenSession);

    // Private objects show up in a search only after the user login, so both private key searches
    // depend on this step.
    rv = functionList->C_Login(session, CKU_USER, textBytes(pin), textLength(pin));
    if (rv != CKR_OK)
        return cardErrorCode(rv, StartUpStep::Login);
    return 0;
}

CK_OBJECT_HANDLE Pkcs11CardSession::findPrivateKey()
{
    if (privateKey != 0)
        return privateKey;
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &keyClass, sizeof keyClass}};
    CK_ULONG found = 0;
    // Unchecked: a key that is not found leaves 0, and C_SignInit reports the failure.
    functionList->C_FindObjectsInit(session, search, 1);
    functionList->C_FindObjects(session, &privateKey, 1, &found);
    // A session can have only one search active, so this one must end before another begins.
    functionList->C_FindObjectsFinal(session);
    return privateKey;
}

std::vector<CK_BYTE> Pkcs11CardSession::digestInfoSha256(const char* text)
{
    // Unchecked: an empty text is refused by C_DigestUpdate, and the digest of nothing is what
    // comes back; a digest that does not come back leaves zero bytes.
    CK_MECHANISM sha256 = mechanism(CKM_SHA256);
    functionList->C_DigestInit(session, &sha256);
    functionList->C_DigestUpdate(session, textBytes(text), textLength(text));
    CK_ULONG digestLength = 0;
    // With a null buffer the call reports the length and keeps the digest operation active, so the
    // second call can still fetch the bytes.
    functionList->C_DigestFinal(session, nullptr, &digestLength);
    std::vector<CK_BYTE> digest(digestLength);
    functionList->C_DigestFinal(session, digest.data(), &digestLength);

    // CKM_RSA_PKCS pads and signs what it is given without hashing or naming the hash, so the
    // SHA-256 identifier has to be part of the data.
    std::vector<CK_BYTE> digestInfo(kSha256DigestInfoLength, 0);
    std::copy(kSha256DigestInfoPrefix.begin(), kSha256DigestInfoPrefix.end(), digestInfo.begin());
    // Bounds both the read and the write: a full digest gives min(32, 32, 32) = 32 and fills bytes
    // 19 to 50, while a length of 0 copies nothing.
    const size_t taken = std::min({digest.size(), static_cast<size_t>(digestLength), kSha256DigestLength});
    std::copy_n(digest.begin(), taken, digestInfo.begin() + kSha256DigestInfoPrefix.size());
    return digestInfo;
}

// The code decides success, not the buffer: a failure before the size is known leaves the
// signature untouched, but a failed signing call leaves it filled to the reported size.
CardErrorCode Pkcs11CardSession::sign(const char* text, std::vector<CK_BYTE>& signature)
{
    findPrivateKey();
    std::vector<CK_BYTE> digestInfo = digestInfoSha256(text);
    const CK_ULONG digestInfoLength = static_cast<CK_ULONG>(digestInfo.size());

    CK_MECHANISM rsa = mechanism(CKM_RSA_PKCS);
    CK_RV rv = functionList->C_SignInit(session, &rsa, privateKey);
    if (rv != CKR_OK)
        return cardErrorCode(rv, SignStep::SignInit);

    CK_ULONG signatureLength = 0;
    // A size query does not end the operation begun by C_SignInit, so the next C_Sign needs no new
    // start.
    rv = functionList->C_Sign(session, digestInfo.data(), digestInfoLength, nullptr, &signatureLength);
    if (rv != CKR_OK)
        return cardErrorCode(rv, SignStep::SignatureLength);

    // Handed out before the signing call, with the length reported by the size query.
    signature.assign(signatureLength, 0);
    // The module writes its own length back here; a separate variable keeps that apart from the
    // size of the buffer.
    CK_ULONG written = signatureLength;
    rv = functionList->C_Sign(session, digestInfo.data(), digestInfoLength, signature.data(), &written);
    if (rv != CKR_OK)
        return cardErrorCode(rv, SignStep::Signature);
    return 0;
}

RsaPublicKeyParts Pkcs11CardSession::readPublicKeyParts()
{
    // Searched here without touching privateKey: the module offers the public exponent only while
    // a search is open, so both reads lie between C_FindObjectsInit and C_FindObjectsFinal.
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &keyClass, sizeof keyClass}};
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG found = 0;
    functionList->C_FindObjectsInit(session, search, 1);
    functionList->C_FindObjects(session, &key, 1, &found);

    CK_ATTRIBUTE parts[] = {{CKA_PUBLIC_EXPONENT, nullptr, 0}, {CKA_MODULUS, nullptr, 0}};
    // Null pointers make this first read return only the lengths; the second read fills buffers of
    // exactly those sizes.
    functionList->C_GetAttributeValue(session, key, parts, 2);
    RsaPublicKeyParts result;
    result.exponentLength = parts[0].ulValueLen;
    result.modulusLength = parts[1].ulValueLen;
    result.exponentBytes = std::make_unique<CK_BYTE[]>(result.exponentLength);
    result.modulusBytes = std::make_unique<CK_BYTE[]>(result.modulusLength);
    parts[0].pValue = result.exponentBytes.get();
    parts[1].pValue = result.modulusBytes.get();
    functionList->C_GetAttributeValue(session, key, parts, 2);
    functionList->C_FindObjectsFinal(session);
    return result;
}

CK_OBJECT_HANDLE Pkcs11CardSession::publicKeyObject()
{
    if (publicKey != 0)
        return publicKey;
    RsaPublicKeyParts parts = readPublicKeyParts();
    CK_OBJECT_CLASS keyClass = CKO_PUBLIC_KEY;
    // CKA_TOKEN is left out and defaults to false, so the key belongs to the session and is not
    // stored on the card.
    CK_ATTRIBUTE object[] = {
        {CKA_CLASS, &keyClass, sizeof keyClass},
        {CKA_PUBLIC_EXPONENT, parts.exponentBytes.get(), parts.exponentLength},
        {CKA_MODULUS, parts.modulusBytes.get(), parts.modulusLength},
    };
    // Unchecked: a key that is not made leaves 0, and C_VerifyInit reports the failure.
    functionList->C_CreateObject(session, object, 3, &publicKey);
    return publicKey;
}

// Only 0 means the signature matches; a mismatch and a technical failure both come back as a
// nonzero code.
CardErrorCode Pkcs11CardSession::verify(const char* text, const CK_BYTE* signature, CK_ULONG signatureLength)
{
    publicKeyObject();
    std::vector<CK_BYTE> digestInfo = digestInfoSha256(text);

    CK_MECHANISM rsa = mechanism(CKM_RSA_PKCS);
    CK_RV rv = functionList->C_VerifyInit(session, &rsa, publicKey);
    if (rv != CKR_OK)
        return cardErrorCode(rv, VerifyStep::VerifyInit);

    rv = functionList->C_Verify(session, digestInfo.data(), static_cast<CK_ULONG>(digestInfo.size()),
                                const_cast<CK_BYTE_PTR>(signature), signatureLength);
    if (rv != CKR_OK)
        return cardErrorCode(rv, VerifyStep::Verify);
    return 0;
}

CardErrorCode Pkcs11CardSession::userCertificate(std::vector<CK_BYTE>& certificate)
{
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_BBOOL onToken = CK_TRUE;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                             {CKA_TOKEN, &onToken, sizeof onToken}};
    CK_RV rv = functionList->C_FindObjectsInit(session, search, 2);
    if (rv != CKR_OK)
        return cardErrorCode(rv, CertificateStep::FindObjectsInit);

    // At most two certificate objects are examined; the loop bound also keeps a larger reported
    // count from running past this array.
    CK_OBJECT_HANDLE handles[2] = {0, 0};
    CK_ULONG found = 0;
    rv = functionList->C_FindObjects(session, handles, 2, &found);
    if (rv != CKR_OK)
        return cardErrorCode(rv, CertificateStep::FindObjects);

    CardErrorCode code = 0;
    if (found == 0)
        code = CertificateStep::NoCertificateObject;
    for (CK_ULONG i = 0; i < std::min<CK_ULONG>(found, 2); ++i) {
        // Built anew for each object, since the calls below overwrite the lengths and pointers.
        CK_ATTRIBUTE attributes[] = {{CKA_LABEL, nullptr, 0}, {CKA_VALUE, nullptr, 0}};
        rv = functionList->C_GetAttributeValue(session, handles[i], attributes, 2);
        if (rv != CKR_OK) {
            code = cardErrorCode(rv, CertificateStep::AttributeLengths);
            break;
        }
        std::vector<CK_BYTE> label(attributes[0].ulValueLen);
        std::vector<CK_BYTE> value(attributes[1].ulValueLen);
        attributes[0].pValue = label.data();
        attributes[1].pValue = value.data();
        rv = functionList->C_GetAttributeValue(session, handles[i], attributes, 2);
        if (rv != CKR_OK) {
            code = cardErrorCode(rv, CertificateStep::AttributeValues);
            break;
        }
        // When no label matches, the loop ends with code 0 and the certificate unchanged, so the
        // caller has to check whether it is empty.
        if (isUserCertificateLabel(label)) {
            certificate = std::move(value);
            break;
        }
    }

    // Every way out of the loop passes here, so the search is closed even after a failed read. An
    // earlier code takes precedence; if only this call fails, the certificate is already filled
    // and is returned along with the code.
    rv = functionList->C_FindObjectsFinal(session);
    if (code != 0)
        return code;
    if (rv != CKR_OK)
        return cardErrorCode(rv, CertificateStep::FindObjectsFinal);
    return 0;
}

CK_RV Pkcs11CardSession::finalize()
{
    // Only C_Finalize's code is returned; the context it releases ends whatever start-up left.
    if (publicKey != 0)
        functionList->C_DestroyObject(session, publicKey);
    // Undoes start-up in reverse order, after the created key has been destroyed in its still open
    // session.
    functionList->C_Logout(session);
    functionList->C_CloseSession(session);
    const CK_RV rv = functionList->C_Finalize(nullptr);
    // Handles mean nothing once their session is gone, so clearing them keeps the cached keys from
    // being used again.
    session = 0;
    privateKey = 0;
    publicKey = 0;
    return rv;
}
