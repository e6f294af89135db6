#include "VESKCardFiles.h"
#include "VESKP11CardCheck.h"
#include "VESKP11Context.h"
#include "VESKP11Globals.h"
#include "VESKP11Names.h"
#include "VESKP11Object.h"
#include "VESKP11ReturnCodes.h"
#include "VESKP11Trace.h"
#include "VESKUtil.h"

#include <climits>
#include <cstring>

extern "C" {
CK_BYTE DigestVal[32];
}

namespace {

// The DER prefixes of the SHA-1 and SHA-256 DigestInfo of PKCS #1 (RFC 8017, section 9.2).
const CK_BYTE sha1_oid[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
const CK_BYTE sha256_oid[19] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

constexpr CK_ULONG kSignatureSize = 256;
constexpr CK_ULONG kMaxSignData = 128;
constexpr CK_ULONG kSha1Size = 20;
constexpr CK_ULONG kSha256Size = 32;
constexpr uint32_t kDigestSha1 = 1;
constexpr uint32_t kDigestSha256 = 2;
constexpr uint32_t kVerifyRsaPkcs = 1;

// Trace names of the mechanisms 0 to 3.
const VESKP11Name kMechanismNames[] = {
    VESKP11_NAME(CKM_RSA_PKCS_KEY_PAIR_GEN),
    VESKP11_NAME(CKM_RSA_PKCS),
    VESKP11_NAME(CKM_RSA_9796),
    VESKP11_NAME(CKM_RSA_X_509),
};

const char* mechanismName(CK_MECHANISM_TYPE type)
{
    return VESKP11NameOf(kMechanismNames, type, "unknown mechanism");
}

// The mechanism lines of the three init functions; the parameter lines for mechanisms above 3
// only, unless always is set.
#define TRACE_MECHANISM(fn, pMechanism, always)                                                                \
    do {                                                                                                       \
        P11_TRACE_IN(fn, "pMechanism=0x%08x", VESKTraceLow32(pMechanism));                                    \
        if ((pMechanism) != nullptr) {                                                                         \
            P11_TRACE_IN(fn, "pMechanism->mechanism=0x%08x(%s)", static_cast<unsigned>((pMechanism)->mechanism), \
                         mechanismName((pMechanism)->mechanism));                                              \
            if ((always) || (pMechanism)->mechanism > CKM_RSA_X_509) {                                         \
                P11_TRACE_IN(fn, "pMechanism->pParameter=0x%08x", VESKTraceLow32((pMechanism)->pParameter));  \
                P11_TRACE_IN(fn, "pMechanism->ulParameterLen=%d", VESKTraceLow32((pMechanism)->ulParameterLen)); \
            }                                                                                                  \
        }                                                                                                      \
    } while (0)

bool digestCached()
{
    for (CK_BYTE byte : DigestVal)
        if (byte != 0)
            return true;
    return false;
}

CK_ULONG digestLength(const VESKP11Context* context)
{
    return context->digestAlgorithm == kDigestSha256 ? kSha256Size : kSha1Size;
}

bool startsWith(CK_BYTE_PTR data, const CK_BYTE* prefix, size_t length)
{
    return memcmp(data, prefix, length) == 0;
}

}  // namespace

extern "C" {

CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    CK_RV rv = VESKP11_RV_DEFAULT;
    P11_TRACE_ENTER("C_SignInit");
    P11_TRACE_IN("C_SignInit", "hSession=0x%08x", VESKTraceLow32(hSession));
    TRACE_MECHANISM("C_SignInit", pMechanism, false);
    P11_TRACE_IN("C_SignInit", "hKey=0x%08x", VESKTraceLow32(hKey));

    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_SignInit():veskP11Context == NULL");
    } else if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_DBGF("C_SignInit():(VESKP11Context *)hSession=0x%08x", VESKTraceLow32(hSession));
    } else if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_SignInit():hasLoggedIn == FALSE");
    } else if (pMechanism == nullptr) {
        P11_TRACE_ERR("C_SignInit():pMechanism == NULL");
    } else if (pMechanism->mechanism != CKM_RSA_PKCS) {
        P11_TRACE_ERR("C_SignInit():mechanism != CKM_RSA_PKCS");
    } else if (context->cardHandle == nullptr) {
        P11_TRACE_ERR("C_SignInit():cardHandle == NULL");
    } else if ((rv = VESKP11_CARD_CHECK(context->cardHandle, "C_SignInit", CKR_DEVICE_REMOVED, CKR_FUNCTION_FAILED))
               == CKR_OK) {
        // Only the mark that signing is armed: the record is never read. The key handle is not
        // looked at either; the card's signature key always signs.
        context->pSignMech = pMechanism;
    }
    P11_TRACE_EXIT("C_SignInit", rv);
    return rv;
}

CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
             CK_ULONG_PTR pulSignatureLen)
{
    CK_RV rv = VESKP11_RV_DEFAULT;
    P11_TRACE_ENTER("C_Sign");
    P11_TRACE_IN("C_Sign", "hSession=0x%08x", VESKTraceLow32(hSession));
    P11_TRACE_IN("C_Sign", "pData=0x%08x ulDataLen=%d", VESKTraceLow32(pData), VESKTraceLow32(ulDataLen));
    P11_TRACE_IN("C_Sign", "pSignature=0x%08x ulSignatureLen=0x%08x", VESKTraceLow32(pSignature),
                 VESKTraceLow32(pulSignatureLen));

    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_Sign():veskP11Context == NULL");
    } else if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_Sign():hSession != veskP11Context");
    } else if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_Sign():hasLoggedIn == FALSE");
    } else if (context->pSignMech == nullptr) {
        P11_TRACE_ERR("C_Sign():pSignMech == NULL");
    } else if (pData == nullptr) {
        P11_TRACE_ERR("C_Sign():pData == NULL");
    } else if (ulDataLen == 0) {
        P11_TRACE_ERR("C_Sign():ulDataLen <= 0");
    } else if (ulDataLen > kMaxSignData) {
        P11_TRACE_ERR("C_Sign():ulDataLen > 128");
    } else if (pulSignatureLen == nullptr) {
        P11_TRACE_ERR("C_Sign():pulSignatureLen == NULL");
    } else if (context->cardHandle == nullptr) {
        P11_TRACE_ERR("C_Sign():cardHandle == 0");
    } else if (!VESKP11_CARD_STATUS_STEP(context->cardHandle, "C_Sign")) {
        rv = CKR_DEVICE_REMOVED;
    } else if (pSignature != nullptr && *pulSignatureLen < kSignatureSize) {
        // Nothing reaches the card, and the caller's length stays.
        P11_TRACE_ERR("C_Sign():pulSignatureLen < 256");
        rv = CKR_BUFFER_TOO_SMALL;
    } else if (!VESKP11_ACTIVATION_STEP(context->cardHandle, "C_Sign")) {
        // the activation result
    } else {
        *pulSignatureLen = kSignatureSize;
        if (pSignature == nullptr) {
            rv = CKR_OK;  // a size query: signing stays armed
        } else {
            // The caller always gets 256 bytes; past a shorter card answer they are zero.
            CK_BYTE signature[kSignatureSize] = {};
            const int result = VESKSign(context->cardHandle, VESK_PART_SIGNATURE, pData,
                                        static_cast<int32_t>(ulDataLen), signature);
            if (result == 0) {
                P11_TRACE_SYSERR("VESKSign", result);  // stays armed
            } else {
                memcpy(pSignature, signature, kSignatureSize);
                context->pSignMech = nullptr;
                rv = CKR_OK;
            }
        }
        P11_TRACE_OUT("C_Sign", "pSignature=0x%08x ulSignatureLen=%d", VESKTraceLow32(pSignature),
                      VESKTraceLow32(*pulSignatureLen));
    }
    P11_TRACE_EXIT("C_Sign", rv);
    return rv;
}

CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    CK_RV rv = VESKP11_RV_DEFAULT;
    P11_TRACE_ENTER("C_VerifyInit");
    P11_TRACE_IN("C_VerifyInit", "hSession=0x%08x", VESKTraceLow32(hSession));
    TRACE_MECHANISM("C_VerifyInit", pMechanism, false);
    P11_TRACE_IN("C_VerifyInit", "hKey=0x%08x", VESKTraceLow32(hKey));

    VESKP11Context* const context = veskP11Context;
    int result = 0;
    if (context == nullptr) {
        P11_TRACE_ERR("C_VerifyInit():veskP11Context == NULL");
    } else if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_VerifyInit():hSession != veskP11Context");
    } else if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_VerifyInit():hasLoggedIn == FALSE");
    } else if (hKey != VESKP11CreatedKeyHandle(context)) {
        // Only the created public key verifies; the card's own objects are refused here.
        P11_TRACE_ERR("C_VerifyInit():hKey != veskP11Context->hKey");
    } else if (pMechanism == nullptr) {
        P11_TRACE_ERR("C_VerifyInit():pMechanism == NULL");
    } else if (pMechanism->mechanism != CKM_RSA_PKCS) {
        P11_TRACE_ERR("C_VerifyInit():mechanism != CKM_RSA_PKCS");
    } else if ((result = VESKVerifyInit(context->cardHandle, kVerifyRsaPkcs, context->hKey)) == 0) {
        // Also with no key created: there is no record to verify with.
        P11_TRACE_SYSERR("VESKVerifyInit", result);
    } else {
        context->verifyActive = 1;
        rv = CKR_OK;
    }
    P11_TRACE_EXIT("C_VerifyInit", rv);
    return rv;
}

CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
               CK_ULONG ulSignatureLen)
{
    CK_RV rv = VESKP11_RV_DEFAULT;
    P11_TRACE_ENTER("C_Verify");
    P11_TRACE_IN("C_Verify", "hSession=0x%08x", VESKTraceLow32(hSession));
    P11_TRACE_IN("C_Verify", "pData=0x%08x ulDataLen=%d", VESKTraceLow32(pData), VESKTraceLow32(ulDataLen));
    P11_TRACE_IN("C_Verify", "pSignature=0x%08x ulSignatureLen=%d", VESKTraceLow32(pSignature),
                 VESKTraceLow32(ulSignatureLen));

    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_Verify():veskP11Context == NULL");
    } else if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_Verify():hSession != veskP11Context");
    } else if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_Verify():hasLoggedIn == FALSE");
    } else if (!context->verifyActive) {
        P11_TRACE_ERR("C_Verify():no verify_init");
    } else if (pData == nullptr) {
        P11_TRACE_ERR("C_Verify():pData == NULL");
    } else if (ulDataLen != 20 && ulDataLen != 32 && ulDataLen != 35 && ulDataLen != 51) {
        P11_TRACE_ERR("C_Verify():ulDataLen");
    } else if (pSignature == nullptr) {
        P11_TRACE_ERR("C_Verify():pSignature == NULL");
    } else if (ulSignatureLen == 0) {
        P11_TRACE_ERR("C_Verify():ulSignatureLen <= 0");
    } else if (ulSignatureLen > kSignatureSize) {
        P11_TRACE_ERR("C_Verify():ulSignatureLen > 256");
    } else if (ulDataLen == 35 && !startsWith(pData, sha1_oid, sizeof sha1_oid)) {
        P11_TRACE_ERR("C_Verify():ulDataLen");
    } else if (ulDataLen == 51 && !startsWith(pData, sha256_oid, sizeof sha256_oid)) {
        P11_TRACE_ERR("C_Verify():ulDataLen sha256 unknown oid");
    } else {
        // A signature that does not verify and a failing crypto provider look the same here.
        const int result = VESKVerify(context->cardHandle, pData, static_cast<uint32_t>(ulDataLen), pSignature,
                                      static_cast<int32_t>(ulSignatureLen));
        if (result == 1) {
            rv = CKR_OK;
        } else {
            P11_TRACE_SYSERR("VESKVerify", result);
            rv = CKR_SIGNATURE_INVALID;
        }
        context->verifyActive = 0;  // one verification per C_VerifyInit
    }
    P11_TRACE_EXIT("C_Verify", rv);
    return rv;
}

CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism)
{
    CK_RV rv = VESKP11_RV_DEFAULT;
    P11_TRACE_ENTER("C_DigestInit");
    P11_TRACE_IN("C_DigestInit", "hSession=0x%08x", VESKTraceLow32(hSession));
    TRACE_MECHANISM("C_DigestInit", pMechanism, true);

    VESKP11Context* const context = veskP11Context;
    int result = 0;
    if (context == nullptr) {
        P11_TRACE_ERR("C_DigestInit():veskP11Context == NULL");
    } else if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_DigestInit():hSession != veskP11Context");
    } else if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_DigestInit():hasLoggedIn == FALSE");
    } else if (pMechanism == nullptr) {
        P11_TRACE_ERR("C_DigestInit():pMechanism == NULL");
    } else if (pMechanism->mechanism != CKM_SHA_1 && pMechanism->mechanism != CKM_SHA256) {
        P11_TRACE_ERR("C_DigestInit():mechanism != CKM_SHA_1 && CKM_SHA_256");
    } else {
        const uint32_t algorithm = pMechanism->mechanism == CKM_SHA256 ? kDigestSha256 : kDigestSha1;
        if ((result = VESKDigestInit(context->cardHandle, algorithm)) == 0) {
            P11_TRACE_SYSERR("VESKDigestInit", result);
        } else {
            // A digest already running starts over, its cached value dropped.
            memset(DigestVal, 0, sizeof DigestVal);
            context->digestActive = 1;
            context->digestAlgorithm = algorithm;
            rv = CKR_OK;
        }
    }
    P11_TRACE_EXIT("C_DigestInit", rv);
    return rv;
}

CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
    CK_RV rv = VESKP11_RV_DEFAULT;
    P11_TRACE_ENTER("C_DigestUpdate");
    P11_TRACE_IN("C_DigestUpdate", "hSession=0x%08x", VESKTraceLow32(hSession));
    P11_TRACE_IN("C_DigestUpdate", "pPart=0x%08x ulPartLen=%d", VESKTraceLow32(pPart), VESKTraceLow32(ulPartLen));

    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_DigestUpdate():veskP11Context == NULL");
    } else if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_DigestUpdate():hSession != veskP11Context");
    } else if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_DigestUpdate():hasLoggedIn == FALSE");
    } else if (!context->digestActive) {
        P11_TRACE_ERR("C_DigestUpdate():no digest_init");
    } else if (pPart == nullptr) {
        P11_TRACE_ERR("C_DigestUpdate():pPart == NULL");
    } else if (ulPartLen == 0) {
        P11_TRACE_ERR("C_DigestUpdate():ulPartLen <= 0");
    } else {
        // The card library takes 32-bit lengths: a longer part goes in pieces, all of it.
        rv = CKR_OK;
        for (CK_ULONG done = 0; done < ulPartLen && rv == CKR_OK;) {
            const CK_ULONG piece = ulPartLen - done < INT32_MAX ? ulPartLen - done : INT32_MAX;
            const int result = VESKDigestUpdate(context->cardHandle, pPart + done, static_cast<int32_t>(piece));
            if (result == 0) {
                P11_TRACE_SYSERR("VESKDigestUpdate", result);  // the digest stays active
                rv = CKR_FUNCTION_FAILED;
            }
            done += piece;
        }
    }
    P11_TRACE_EXIT("C_DigestUpdate", rv);
    return rv;
}

CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen)
{
    CK_RV rv = VESKP11_RV_DEFAULT;
    P11_TRACE_ENTER("C_DigestFinal");
    P11_TRACE_IN("C_DigestFinal", "hSession=0x%08x", VESKTraceLow32(hSession));
    P11_TRACE_IN("C_DigestFinal", "pDigest=0x%08x pulDigestLen=0x%08x", VESKTraceLow32(pDigest),
                 VESKTraceLow32(pulDigestLen));

    VESKP11Context* const context = veskP11Context;
    int result = 1;
    if (context == nullptr) {
        P11_TRACE_ERR("C_DigestFinal():veskP11Context == NULL");
    } else if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_DigestFinal():hSession != veskP11Context");
    } else if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_DigestFinal():hasLoggedIn == FALSE");
    } else if (!context->digestActive) {
        P11_TRACE_ERR("C_DigestFinal():no digest_init");
    } else if (pulDigestLen == nullptr) {
        P11_TRACE_ERR("C_DigestFinal():pulDigestLen == NULL");
    } else if (pDigest != nullptr && *pulDigestLen < digestLength(context)) {
        // Nothing computed or copied; the digest stays active.
        P11_TRACE_ERR("C_DigestFinal():pDigest");
        rv = CKR_BUFFER_TOO_SMALL;
    } else if (!digestCached() && (result = VESKDigestFinal(context->cardHandle, DigestVal)) == 0) {
        // Computed once per operation; later size queries and the copy take the cached value.
        P11_TRACE_SYSERR("VESKDigestFinal", result);
    } else {
        *pulDigestLen = digestLength(context);
        if (pDigest != nullptr) {
            memcpy(pDigest, DigestVal, *pulDigestLen);
            context->digestActive = 0;
            context->digestAlgorithm = 0;
        }
        P11_TRACE_OUT("C_DigestFinal", "*pulDigestLen=%d", VESKTraceLow32(*pulDigestLen));
        rv = CKR_OK;
    }
    P11_TRACE_EXIT("C_DigestFinal", rv);
    return rv;
}

}  // extern "C"
