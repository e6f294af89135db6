/*
 * Computes SHA-1 and SHA-256 digests with the crypto service that belongs to a keychain. Init
 * creates and starts a context, Update feeds it any number of data values, and Final turns the
 * result into a new value and deletes the context. The context handle is the only state and the
 * caller carries it between the calls. A digest that is given up, or whose Final was refused, has
 * to be ended with VESKSmartcardDeleteDigest.
 */
#include "VESK_SmartcardDigest.h"

#include "PlatformCrypto.h"
#include "VESKCardTrace.h"

#include <new>

namespace {

// Room the platform gets for any digest.
constexpr size_t kDigestWorkSize = 1024;

// Callers may pass a null errorKind when the returned status is enough for them.
void failed(int32_t* errorKind)
{
    if (errorKind != nullptr)
        *errorKind = 1;
}

}  // namespace

extern "C" {

int32_t VESKSmartcardCopyDigestInit(plat::KeychainRef keychain, plat::DigestContextHandle* context, int32_t* errorKind,
                                    uint32_t algorithm)
{
    CRD_TRACE_ENTER("VESKSmartcardCopyDigestInit()");
    plat::CryptoServices& crypto = plat::cryptoServices();
    plat::CspHandle csp = 0;
    plat::ContextHandle made = 0;

    CRD_TRACE_DBG("call SecKeychainGetCSPHandle");
    plat::OSStatus status = plat::keychainServices().getCspHandle(keychain, &csp);
    if (status != plat::kStatusOK) {
        CRD_TRACE_SYSERR("SecKeychainGetCSPHandle()", status);
    } else {
        CRD_TRACE_DBG("call CSSM_CSP_CreateDigestContext");
        status = crypto.createDigestContext(csp, algorithm == 2 ? plat::kAlgorithmSha256 : plat::kAlgorithmSha1, &made);
        if (status != plat::kStatusOK)
            CRD_TRACE_SYSERR("CSSM_CSP_CreateDigestContext()", status);
    }
    // The context was created but is not yet started, and the caller receives it only after the
    // start succeeds. Until then this function has to delete it itself.
    if (status == plat::kStatusOK) {
        CRD_TRACE_DBG("call CSSM_DigestDataInit");
        status = crypto.digestDataInit(made);
        if (status != plat::kStatusOK) {
            CRD_TRACE_SYSERR("CSSM_DigestDataInit()", status);
            // Nobody else holds the context yet.
            CRD_TRACE_DBG("call CSSM_DeleteContext");
            // The deletion has its own status variable so that the function still returns the
            // reason why the start failed.
            if (const plat::OSStatus deleted = crypto.deleteContext(made); deleted != plat::kStatusOK)
                CRD_TRACE_SYSERR("CSSM_DeleteContext()", deleted);
        }
    }
    if (status == plat::kStatusOK)
        *context = made;
    else
        failed(errorKind);
    CRD_TRACE_EXIT("VESKSmartcardCopyDigestInit()", status);
    return status;
}

int32_t VESKSmartcardCopyDigestUpdate(plat::DigestContextHandle context, const plat::Value* data, int32_t* errorKind)
{
    CRD_TRACE_ENTER("VESKSmartcardCopyDigestUPdate()");
    // This status stands when data is null or is not a data value; the platform is then not called
    // and the digest so far is unchanged.
    plat::OSStatus status = plat::kCryptoInvalidData;
    if (data != nullptr && data->kind() == plat::Value::Kind::Data) {
        const std::vector<uint8_t>& bytes = data->bytes();
        const PlatCountedData buffer{bytes.size(), const_cast<uint8_t*>(bytes.data())};
        CRD_TRACE_DBG("call CSSM_DigestDataUpdate");
        status = plat::cryptoServices().digestDataUpdate(context, &buffer, 1);
        if (status != plat::kStatusOK)
            CRD_TRACE_SYSERR("CSSM_DigestDataUpdate()", status);
    }
    if (status != plat::kStatusOK)
        failed(errorKind);
    CRD_TRACE_EXIT("VESKSmartcardCopyDigestUPdate()", status);
    return status;
}

int32_t VESKSmartcardCopyDigestFinal(plat::DigestContextHandle context, plat::Value** digest, int32_t* errorKind)
{
    CRD_TRACE_ENTER("VESKSmartcardCopyDigestFinal()");
    plat::CryptoServices& crypto = plat::cryptoServices();
    uint8_t work[kDigestWorkSize] = {};
    // The length goes in as the room available and comes back as the digest's size, for example
    // 1024 in and 32 out for SHA-256.
    PlatCountedData result{sizeof work, work};

    CRD_TRACE_DBG("call CSSM_DigestDataFinal");
    plat::OSStatus status = crypto.digestDataFinal(context, &result);
    if (status != plat::kStatusOK) {
        CRD_TRACE_SYSERR("CSSM_DigestDataFinal()", status);
        failed(errorKind);
    } else {
        plat::Value* made = nullptr;
        try {
            // The returned length is capped at the buffer size, so the copy cannot read past work.
            // Running out of memory is caught here because an exception must not leave this C
            // interface.
            made = plat::makeData(work, result.length <= sizeof work ? result.length : sizeof work);
        } catch (const std::bad_alloc&) {
            made = nullptr;
        }
        // A caller that passes no place for the digest still finishes the context; the value is
        // then released at once.
        if (digest != nullptr)
            *digest = made;
        else
            plat::release(made);
        CRD_TRACE_DBG("call CSSM_DeleteContext");
        status = crypto.deleteContext(context);
        if (status != plat::kStatusOK) {
            CRD_TRACE_SYSERR("CSSM_DeleteContext()", status);
        } else if (made == nullptr) {
            status = plat::kCryptoNoMemory;
            failed(errorKind);
        }
    }
    CRD_TRACE_EXIT("VESKSmartcardCopyDigestFinal()", status);
    return status;
}

int32_t VESKSmartcardDeleteDigest(plat::DigestContextHandle context)
{
    CRD_TRACE_DBG("call CSSM_DeleteContext");
    const plat::OSStatus status = plat::cryptoServices().deleteContext(context);
    if (status != plat::kStatusOK)
        CRD_TRACE_SYSERR("CSSM_DeleteContext()", status);
    return status;
}

}  // extern "C"
