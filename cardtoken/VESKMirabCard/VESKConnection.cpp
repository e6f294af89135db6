// The card connection of a handle.
#include "VESKUtil.h"

#include "VESKAPCommandIO.h"
#include "VESKCardTrace.h"
#include "VESK_SmartcardUtils.h"

namespace {

// A connection that a failed disconnect left on the handle: connecting over it would keep it open
// (and the card held) for as long as the process lives. Its own failure is traced and forgotten:
// the new connection is what the caller asked for.
void dropLeftConnection(VESKHandle* handle)
{
    CRD_TRACE_WARN("the handle still holds a card connection: it is closed first");
    VESKErrorInfo ignored{};
    CardDisconnect(handle->cardHandle, &ignored);
    handle->cardHandle = 0;
    plat::releaseKeychain(handle->keychain);
    handle->keychain = nullptr;
}

}  // namespace

extern "C" {

int VESKConnect(VESKHandle* handle)
{
    CRD_TRACE_ENTER("VESKConnect()");
    CRD_TRACE_DBGF("VESKConnect handle=%p", static_cast<void*>(handle));
    int result = 0;
    if (VESK_ACCEPT_HANDLE(handle)) {
        if (handle->cardHandle != 0)
            dropLeftConnection(handle);
        int32_t kind = 0;
        const int32_t lockStatus = VESKSmartcardVeskKeychainLock(&kind);
        if (lockStatus != plat::kStatusOK) {
            CRD_TRACE_ERR("VESKSmartcardVeskKeychainLock failed");
            setError(&handle->error, static_cast<uint64_t>(kind), lockStatus);
        } else if (CardConnect(handle->pcscContext, &handle->cardHandle, handle->readerList, &handle->error) != 0) {
            CRD_TRACE_ERR("CardConnect failed");
        } else {
            // The default keychain's crypto service computes the host digests. Without it the
            // connection stays open; VESKDisconnect closes it.
            const plat::OSStatus status = plat::keychainServices().copyDefault(&handle->keychain);
            if (status != plat::kStatusOK) {
                handle->keychain = nullptr;
                CRD_TRACE_SYSERR("SecKeychainCopyDefault()", status);
                setError(&handle->error, VESK_ERR_SYSTEM, status);
            } else {
                result = 1;
            }
        }
    }
    CRD_TRACE_EXIT("VESKConnect()", result);
    return result;
}

int VESKDisconnect(VESKHandle* handle)
{
    CRD_TRACE_ENTER("VESKDisconnect()");
    int result = 0;
    if (VESK_ACCEPT_HANDLE(handle)) {
        if (CardDisconnect(handle->cardHandle, &handle->error) != 0) {
            CRD_TRACE_ERR("CardDisconnect failed");
        } else {
            handle->cardHandle = 0;
            result = 1;
        }
        plat::releaseKeychain(handle->keychain);
        handle->keychain = nullptr;
    }
    CRD_TRACE_EXIT("VESKDisconnect()", result);
    return result;
}

}  // extern "C"
