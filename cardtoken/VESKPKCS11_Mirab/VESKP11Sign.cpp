/*
 * Signs on the card, verifies with the created public key, and computes SHA-1 or SHA-256 digests.
 * Each operation is a small state machine in the context: an init function arms it (pSignMech,
 * verifyActive, digestActive), and the later calls refuse to run unless it is armed and the user
 * is logged in. Signing and digesting allow a size query with a null output pointer that keeps the
 * operation armed; delivering the result ends it. The finished digest waits in the global
 * DigestVal between query and copy. The C_ functions at the end trace arguments and call the
 * workers.
 */
#include "VESKCardFiles.h"
#include "VESKP11CardCheck.h"
#include "VESKP11Context.h"
#include "VESKP11Frame.h"
#include "VESKP11Globals.h"
#include "VESKP11Names.h"
#include "VESKP11Object.h"
#include "VESKP11Trace.h"
#include "VESKUtil.h"

#include <climits>
#include <cstring>

extern "C" {
// One buffer for the whole process, not per context or session, sized for the longer digest,
// SHA-256. All zero means nothing has been computed yet, which is why digestInit must clear it.
CK_BYTE DigestVal[32];
}

namespace {

// The DER prefixes of the SHA-1 and SHA-256 DigestInfo of PKCS #1 (RFC 8017, section 9.2).
const CK_BYTE sha1_oid[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
// These 19 bytes and the 32 digest bytes make the 51 that verify accepts; the SHA-1 prefix gives
// 15 + 20 = 35.
const CK_BYTE sha256_oid[19] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// Serves three ways: the smallest buffer C_Sign accepts, the length it reports, and the longest
// signature C_Verify takes.
constexpr CK_ULONG kSignatureSize = 256;
// Upper bound of the data C_Sign passes on; it also keeps the narrowing to int32_t in signOnCard
// exact.
constexpr CK_ULONG kMaxSignData = 128;
constexpr CK_ULONG kSha1Size = 20;
constexpr CK_ULONG kSha256Size = 32;
// Algorithm numbers passed to VESKDigestInit and kept in digestAlgorithm, which goes back to 0
// once the digest has been delivered.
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

// The table covers only the mechanisms 0 to 3, so the digest mechanisms are traced by number with
// "unknown mechanism".
const char* mechanismName(CK_MECHANISM_TYPE type)
{
    return VESKP11NameOf(kMechanismNames, type, "unknown mechanism");
}

// The mechanism lines of the three init functions; the parameter lines for mechanisms above 3
// only, unless always is set.
#define TRACE_MECHANISM(fn, pMechanism, always) \
    do { \
        P11_TRACE_IN(fn, "pMechanism=0x%08x", VESKTraceLow32(pMechanism)); \
        if ((pMechanism) != nullptr) { \
            P11_TRACE_IN(fn, "pMechanism->mechanism=0x%08x(%s)", static_cast<unsigned>((pMechanism)->mechanism), \
                         mechanismName((pMechanism)->mechanism)); \
            if ((always) || (pMechanism)->mechanism > CKM_RSA_X_509) { \
                P11_TRACE_IN(fn, "pMechanism->pParameter=0x%08x", VESKTraceLow32((pMechanism)->pParameter)); \
                P11_TRACE_IN(fn, "pMechanism->ulParameterLen=%d", VESKTraceLow32((pMechanism)->ulParameterLen)); \
            } \
        } \
    } while (0)

// Looks at all 32 bytes, whichever algorithm is running; a single nonzero byte means that
// VESKDigestFinal has already delivered.
bool digestCached()
{
    for (CK_BYTE byte : DigestVal)
        if (byte != 0)
            return true;
    return false;
}

// Anything but SHA-256 counts as 20 bytes, including the 0 of an idle context, so the result means
// something only while digestActive is set.
CK_ULONG digestLength(const VESKP11Context* context)
{
    return context->digestAlgorithm == kDigestSha256 ? kSha256Size : kSha1Size;
}

// Reads length bytes of data unconditionally; the caller must have checked that there are that
// many.
bool startsWith(CK_BYTE_PTR data, const CK_BYTE* prefix, size_t length)
{
    return memcmp(data, prefix, length) == 0;
}

// The card's signature into the caller's 256 bytes; signing stays armed when the card fails.
CK_RV signOnCard(VESKP11Context* context, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature)
{
    // The caller always gets 256 bytes; past a shorter card answer they are zero.
    CK_BYTE signature[kSignatureSize] = {};
    // The card writes to a local buffer, so on failure the caller's buffer keeps its old content.
    // ulDataLen is 1 to 128 here, checked by sign.
    const int result =
        VESKSign(context->cardHandle, VESK_PART_SIGNATURE, pData, static_cast<int32_t>(ulDataLen), signature);
    if (result == 0) {
        P11_TRACE_SYSERR("VESKSign", result);  // stays armed
        return VESKP11_RV_DEFAULT;
    }
    memcpy(pSignature, signature, kSignatureSize);
    // One signature per C_SignInit: after a success, the next C_Sign is refused until signing is
    // armed again.
    context->pSignMech = nullptr;
    return CKR_OK;
}

// Works through context, session, login, mechanism and card in that order, and changes the context
// only at the very end. A refused call therefore leaves earlier arming as it was. Arming twice is
// not an error.
VESKP11Exit signInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism)
{
    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_SignInit():veskP11Context == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_DBGF("C_SignInit():(VESKP11Context *)hSession=0x%08x", VESKTraceLow32(hSession));
        return VESKP11_RV_DEFAULT;
    }
    // The flag kept in the context decides, not a question to the card as in C_GetSessionInfo.
    if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_SignInit():hasLoggedIn == FALSE");
        return VESKP11_RV_DEFAULT;
    }
    if (pMechanism == nullptr) {
        P11_TRACE_ERR("C_SignInit():pMechanism == NULL");
        return VESKP11_RV_DEFAULT;
    }
    // The only mechanism signing accepts. CKM_RSA_PKCS does no hashing, so the caller brings the
    // digest, usually within its DigestInfo.
    if (pMechanism->mechanism != CKM_RSA_PKCS) {
        P11_TRACE_ERR("C_SignInit():mechanism != CKM_RSA_PKCS");
        return VESKP11_RV_DEFAULT;
    }
    if (context->cardHandle == nullptr) {
        P11_TRACE_ERR("C_SignInit():cardHandle == NULL");
        return VESKP11_RV_DEFAULT;
    }
    // A missing card is reported as CKR_DEVICE_REMOVED here, any other failure of the check as
    // CKR_FUNCTION_FAILED.
    const CK_RV check = VESKP11_CARD_CHECK(context->cardHandle, "C_SignInit", CKR_DEVICE_REMOVED, CKR_FUNCTION_FAILED);
    if (check != CKR_OK)
        return check;

    // Only the mark that signing is armed: the record is never read. The key handle is not looked
    // at either; the card's signature key always signs.
    context->pSignMech = pMechanism;
    return CKR_OK;
}

// Serves both the size query (pSignature null) and the signature itself. The usual sequence is
// C_SignInit, a query that sets the length to 256, then a call with a buffer of at least 256
// bytes. A query needs valid data, a present card and an activated application too, because those
// steps come before the two cases part.
VESKP11Exit sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                 CK_ULONG_PTR pulSignatureLen)
{
    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_Sign():veskP11Context == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_Sign():hSession != veskP11Context");
        return VESKP11_RV_DEFAULT;
    }
    if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_Sign():hasLoggedIn == FALSE");
        return VESKP11_RV_DEFAULT;
    }
    if (context->pSignMech == nullptr) {
        P11_TRACE_ERR("C_Sign():pSignMech == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (pData == nullptr) {
        P11_TRACE_ERR("C_Sign():pData == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (ulDataLen == 0) {
        P11_TRACE_ERR("C_Sign():ulDataLen <= 0");
        return VESKP11_RV_DEFAULT;
    }
    // 128 bytes pass and 129 are refused. Within the limit the content is not examined; verify, by
    // contrast, checks the digest prefix.
    if (ulDataLen > kMaxSignData) {
        P11_TRACE_ERR("C_Sign():ulDataLen > 128");
        return VESKP11_RV_DEFAULT;
    }
    if (pulSignatureLen == nullptr) {
        P11_TRACE_ERR("C_Sign():pulSignatureLen == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (context->cardHandle == nullptr) {
        P11_TRACE_ERR("C_Sign():cardHandle == 0");
        return VESKP11_RV_DEFAULT;
    }
    // Stands before the buffer check, so with no card present a short buffer also gives
    // CKR_DEVICE_REMOVED.
    if (!VESKP11_CARD_STATUS_STEP(context->cardHandle, "C_Sign"))
        return CKR_DEVICE_REMOVED;
    // *pulSignatureLen is input here, the size of the caller's buffer. It is ignored in a size
    // query, so the caller need not set it then. With 255 the call fails and signing stays armed,
    // so it can be repeated with a larger buffer.
    if (pSignature != nullptr && *pulSignatureLen < kSignatureSize) {
        // Nothing reaches the card, and the caller's length stays.
        P11_TRACE_ERR("C_Sign():pulSignatureLen < 256");
        return CKR_BUFFER_TOO_SMALL;
    }
    // A failed activation answers with the step's own line only.
    if (!VESKP11_ACTIVATION_STEP(context->cardHandle, "C_Sign"))
        return VESKP11_RV_DEFAULT;

    // The length and the (out) line also when the card fails to sign.
    *pulSignatureLen = kSignatureSize;
    const CK_RV signResult = pSignature == nullptr ? CKR_OK  // a size query: signing stays armed
                                                   : signOnCard(context, pData, ulDataLen, pSignature);
    P11_TRACE_OUT("C_Sign", "pSignature=0x%08x ulSignatureLen=%d", VESKTraceLow32(pSignature),
                  VESKTraceLow32(*pulSignatureLen));
    return signResult;
}

// Arms one verification with the public key created in this context. The key is compared before
// the mechanism is looked at. The card's status is not examined here.
VESKP11Exit verifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_VerifyInit():veskP11Context == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_VerifyInit():hSession != veskP11Context");
        return VESKP11_RV_DEFAULT;
    }
    if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_VerifyInit():hasLoggedIn == FALSE");
        return VESKP11_RV_DEFAULT;
    }
    if (hKey != VESKP11CreatedKeyHandle(context)) {
        // Only the created public key verifies; the card's own objects are refused here.
        P11_TRACE_ERR("C_VerifyInit():hKey != veskP11Context->hKey");
        return VESKP11_RV_DEFAULT;
    }
    if (pMechanism == nullptr) {
        P11_TRACE_ERR("C_VerifyInit():pMechanism == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (pMechanism->mechanism != CKM_RSA_PKCS) {
        P11_TRACE_ERR("C_VerifyInit():mechanism != CKM_RSA_PKCS");
        return VESKP11_RV_DEFAULT;
    }
    // Gets the key record itself rather than its handle; the comparison above has tied the two
    // together.
    const int result = VESKVerifyInit(context->cardHandle, kVerifyRsaPkcs, context->hKey);
    if (result == 0) {
        // Also with no key created: there is no record to verify with.
        P11_TRACE_SYSERR("VESKVerifyInit", result);
        return VESKP11_RV_DEFAULT;
    }
    // Set only once the library has accepted key and mechanism, so verify never follows an init
    // that was not completed at least once.
    context->verifyActive = 1;
    return CKR_OK;
}

// All argument checks come before VESKVerify and leave verifyActive set, so a call refused for a
// bad length can be repeated without another C_VerifyInit. Once VESKVerify has run, the operation
// is over whatever its result.
VESKP11Exit verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                   CK_ULONG ulSignatureLen)
{
    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_Verify():veskP11Context == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_Verify():hSession != veskP11Context");
        return VESKP11_RV_DEFAULT;
    }
    if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_Verify():hasLoggedIn == FALSE");
        return VESKP11_RV_DEFAULT;
    }
    if (!context->verifyActive) {
        P11_TRACE_ERR("C_Verify():no verify_init");
        return VESKP11_RV_DEFAULT;
    }
    if (pData == nullptr) {
        P11_TRACE_ERR("C_Verify():pData == NULL");
        return VESKP11_RV_DEFAULT;
    }
    // Two lengths are bare digests, 20 for SHA-1 and 32 for SHA-256. The other two are the same
    // digests behind their DigestInfo prefix: 15 + 20 = 35 and 19 + 32 = 51.
    if (ulDataLen != 20 && ulDataLen != 32 && ulDataLen != 35 && ulDataLen != 51) {
        P11_TRACE_ERR("C_Verify():ulDataLen");
        return VESKP11_RV_DEFAULT;
    }
    if (pSignature == nullptr) {
        P11_TRACE_ERR("C_Verify():pSignature == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (ulSignatureLen == 0) {
        P11_TRACE_ERR("C_Verify():ulSignatureLen <= 0");
        return VESKP11_RV_DEFAULT;
    }
    // Shorter signatures go on to the library; only 0 and lengths above 256 stop here.
    if (ulSignatureLen > kSignatureSize) {
        P11_TRACE_ERR("C_Verify():ulSignatureLen > 256");
        return VESKP11_RV_DEFAULT;
    }
    // The length alone does not prove the form, so the first 15 bytes must match. The length test
    // comes first, which guarantees the comparison enough bytes. pData is then passed on whole,
    // prefix included.
    if (ulDataLen == 35 && !startsWith(pData, sha1_oid, sizeof sha1_oid)) {
        P11_TRACE_ERR("C_Verify():ulDataLen");
        return VESKP11_RV_DEFAULT;
    }
    if (ulDataLen == 51 && !startsWith(pData, sha256_oid, sizeof sha256_oid)) {
        P11_TRACE_ERR("C_Verify():ulDataLen sha256 unknown oid");
        return VESKP11_RV_DEFAULT;
    }

    // A signature that does not verify and a failing crypto provider look the same here.
    const int result = VESKVerify(context->cardHandle, pData, static_cast<uint32_t>(ulDataLen), pSignature,
                                  static_cast<int32_t>(ulSignatureLen));
    context->verifyActive = 0;  // one verification per C_VerifyInit
    // Only 1 counts as verified; 0 and any other value are a failure, so an unusual library result
    // cannot pass as a good signature.
    if (result != 1) {
        P11_TRACE_SYSERR("VESKVerify", result);
        return CKR_SIGNATURE_INVALID;
    }
    return CKR_OK;
}

// Starts a digest in the library first and touches the context only when that worked. A failed
// call thus leaves DigestVal, digestActive and digestAlgorithm unchanged.
VESKP11Exit digestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism)
{
    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_DigestInit():veskP11Context == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_DigestInit():hSession != veskP11Context");
        return VESKP11_RV_DEFAULT;
    }
    if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_DigestInit():hasLoggedIn == FALSE");
        return VESKP11_RV_DEFAULT;
    }
    if (pMechanism == nullptr) {
        P11_TRACE_ERR("C_DigestInit():pMechanism == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (pMechanism->mechanism != CKM_SHA_1 && pMechanism->mechanism != CKM_SHA256) {
        P11_TRACE_ERR("C_DigestInit():mechanism != CKM_SHA_1 && CKM_SHA_256");
        return VESKP11_RV_DEFAULT;
    }

    // The check above leaves just two mechanisms, so whatever is not CKM_SHA256 is CKM_SHA_1.
    const uint32_t algorithm = pMechanism->mechanism == CKM_SHA256 ? kDigestSha256 : kDigestSha1;
    const int result = VESKDigestInit(context->cardHandle, algorithm);
    if (result == 0) {
        P11_TRACE_SYSERR("VESKDigestInit", result);
        return VESKP11_RV_DEFAULT;
    }
    // A digest already running starts over, its cached value dropped.
    memset(DigestVal, 0, sizeof DigestVal);
    context->digestActive = 1;
    // Kept for digestFinal, which derives the result length from it.
    context->digestAlgorithm = algorithm;
    return CKR_OK;
}

// May be called repeatedly; each part is handed to the library in order and nothing is gathered
// here. An empty part is refused as an error, not skipped.
VESKP11Exit digestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_DigestUpdate():veskP11Context == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_DigestUpdate():hSession != veskP11Context");
        return VESKP11_RV_DEFAULT;
    }
    if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_DigestUpdate():hasLoggedIn == FALSE");
        return VESKP11_RV_DEFAULT;
    }
    if (!context->digestActive) {
        P11_TRACE_ERR("C_DigestUpdate():no digest_init");
        return VESKP11_RV_DEFAULT;
    }
    if (pPart == nullptr) {
        P11_TRACE_ERR("C_DigestUpdate():pPart == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (ulPartLen == 0) {
        P11_TRACE_ERR("C_DigestUpdate():ulPartLen <= 0");
        return VESKP11_RV_DEFAULT;
    }

    // The card library takes 32-bit lengths: a longer part goes in pieces, all of it.
    for (CK_ULONG done = 0; done < ulPartLen;) {
        // INT32_MAX is 2147483647. A part of 3000000000 bytes goes as 2147483647 and then
        // 852516353. The piece is at least 1 while done is below ulPartLen, so the loop ends, and
        // the cast to int32_t loses nothing.
        const CK_ULONG piece = ulPartLen - done < INT32_MAX ? ulPartLen - done : INT32_MAX;
        const int result = VESKDigestUpdate(context->cardHandle, pPart + done, static_cast<int32_t>(piece));
        // Pieces handed over before the failing one are not taken back.
        if (result == 0) {
            P11_TRACE_SYSERR("VESKDigestUpdate", result);  // the digest stays active
            return VESKP11_RV_DEFAULT;
        }
        done += piece;
    }
    return CKR_OK;
}

// A null pDigest asks for the size: the digest is computed, cached and its length reported, and
// the operation stays active. A call with a buffer copies the cached value and ends it. For
// SHA-256 the query sets 32, and the next call with 32 bytes gets the digest; a buffer of 20 would
// be refused.
VESKP11Exit digestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen)
{
    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_DigestFinal():veskP11Context == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_DigestFinal():hSession != veskP11Context");
        return VESKP11_RV_DEFAULT;
    }
    if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_DigestFinal():hasLoggedIn == FALSE");
        return VESKP11_RV_DEFAULT;
    }
    if (!context->digestActive) {
        P11_TRACE_ERR("C_DigestFinal():no digest_init");
        return VESKP11_RV_DEFAULT;
    }
    if (pulDigestLen == nullptr) {
        P11_TRACE_ERR("C_DigestFinal():pulDigestLen == NULL");
        return VESKP11_RV_DEFAULT;
    }
    // Only the length for the running algorithm is required: 20 bytes suffice for SHA-1 though
    // DigestVal holds 32. The caller's length is not corrected on refusal.
    if (pDigest != nullptr && *pulDigestLen < digestLength(context)) {
        // Nothing computed or copied; the digest stays active.
        P11_TRACE_ERR("C_DigestFinal():pDigest");
        return CKR_BUFFER_TOO_SMALL;
    }
    // Computed once per operation; later size queries and the copy take the cached value.
    if (!digestCached()) {
        // A second call to the library after a size query would find its digest already finished,
        // hence the cache.
        const int result = VESKDigestFinal(context->cardHandle, DigestVal);
        if (result == 0) {
            P11_TRACE_SYSERR("VESKDigestFinal", result);
            return VESKP11_RV_DEFAULT;
        }
    }

    *pulDigestLen = digestLength(context);
    if (pDigest != nullptr) {
        // *pulDigestLen was set just above, so it is the digest's length and no longer the
        // caller's buffer size.
        memcpy(pDigest, DigestVal, *pulDigestLen);
        // DigestVal keeps its bytes, but with digestActive at 0 no call gets to them until
        // C_DigestInit clears them.
        context->digestActive = 0;
        context->digestAlgorithm = 0;
    }
    P11_TRACE_OUT("C_DigestFinal", "*pulDigestLen=%d", VESKTraceLow32(*pulDigestLen));
    return CKR_OK;
}

}  // namespace

extern "C" {

CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    P11_TRACE_ENTER("C_SignInit");
    P11_TRACE_IN("C_SignInit", "hSession=0x%08x", VESKTraceLow32(hSession));
    TRACE_MECHANISM("C_SignInit", pMechanism, false);
    P11_TRACE_IN("C_SignInit", "hKey=0x%08x", VESKTraceLow32(hKey));
    // hKey ends here: it is traced above but not passed to the worker.
    P11_FRAME_RETURN("C_SignInit", signInit(hSession, pMechanism));
}

CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
             CK_ULONG_PTR pulSignatureLen)
{
    P11_TRACE_ENTER("C_Sign");
    P11_TRACE_IN("C_Sign", "hSession=0x%08x", VESKTraceLow32(hSession));
    P11_TRACE_IN("C_Sign", "pData=0x%08x ulDataLen=%d", VESKTraceLow32(pData), VESKTraceLow32(ulDataLen));
    // On entry the second value is the address of the length, not the length; the number itself
    // appears in the line that sign writes on the way out.
    P11_TRACE_IN("C_Sign", "pSignature=0x%08x ulSignatureLen=0x%08x", VESKTraceLow32(pSignature),
                 VESKTraceLow32(pulSignatureLen));
    P11_FRAME_RETURN("C_Sign", sign(hSession, pData, ulDataLen, pSignature, pulSignatureLen));
}

CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    P11_TRACE_ENTER("C_VerifyInit");
    P11_TRACE_IN("C_VerifyInit", "hSession=0x%08x", VESKTraceLow32(hSession));
    TRACE_MECHANISM("C_VerifyInit", pMechanism, false);
    P11_TRACE_IN("C_VerifyInit", "hKey=0x%08x", VESKTraceLow32(hKey));
    // Here hKey is passed on, because verifyInit compares it with the created key.
    P11_FRAME_RETURN("C_VerifyInit", verifyInit(hSession, pMechanism, hKey));
}

CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
               CK_ULONG ulSignatureLen)
{
    P11_TRACE_ENTER("C_Verify");
    P11_TRACE_IN("C_Verify", "hSession=0x%08x", VESKTraceLow32(hSession));
    P11_TRACE_IN("C_Verify", "pData=0x%08x ulDataLen=%d", VESKTraceLow32(pData), VESKTraceLow32(ulDataLen));
    // The length comes by value in C_Verify, so it is traced as a number, not as an address as in
    // C_Sign.
    P11_TRACE_IN("C_Verify", "pSignature=0x%08x ulSignatureLen=%d", VESKTraceLow32(pSignature),
                 VESKTraceLow32(ulSignatureLen));
    P11_FRAME_RETURN("C_Verify", verify(hSession, pData, ulDataLen, pSignature, ulSignatureLen));
}

CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism)
{
    P11_TRACE_ENTER("C_DigestInit");
    P11_TRACE_IN("C_DigestInit", "hSession=0x%08x", VESKTraceLow32(hSession));
    // The true asks for the parameter lines for every mechanism, even those numbered 0 to 3; the
    // sign and verify inits pass false.
    TRACE_MECHANISM("C_DigestInit", pMechanism, true);
    P11_FRAME_RETURN("C_DigestInit", digestInit(hSession, pMechanism));
}

CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
    P11_TRACE_ENTER("C_DigestUpdate");
    P11_TRACE_IN("C_DigestUpdate", "hSession=0x%08x", VESKTraceLow32(hSession));
    // Only the address and length of the part are traced, not its bytes.
    P11_TRACE_IN("C_DigestUpdate", "pPart=0x%08x ulPartLen=%d", VESKTraceLow32(pPart), VESKTraceLow32(ulPartLen));
    P11_FRAME_RETURN("C_DigestUpdate", digestUpdate(hSession, pPart, ulPartLen));
}

CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen)
{
    P11_TRACE_ENTER("C_DigestFinal");
    P11_TRACE_IN("C_DigestFinal", "hSession=0x%08x", VESKTraceLow32(hSession));
    // Both are addresses; a zero for pDigest marks a size query in the trace.
    P11_TRACE_IN("C_DigestFinal", "pDigest=0x%08x pulDigestLen=0x%08x", VESKTraceLow32(pDigest),
                 VESKTraceLow32(pulDigestLen));
    P11_FRAME_RETURN("C_DigestFinal", digestFinal(hSession, pDigest, pulDigestLen));
}

}  // extern "C"
