#include "VESKP11Context.h"
#include "VESKP11Object.h"
#include "VESKP11ReturnCodes.h"
#include "VESKP11Trace.h"
#include "VESKUtil.h"

#include <cstdlib>

namespace {

// Text fields are NUL-filled, not blank-padded.
const CK_INFO kModuleInfo = {
    {2, 2},          // cryptokiVersion
    "VESK",          // manufacturerID
    0,               // flags
    "VESK PKCS#11",  // libraryDescription
    {1, 0},          // libraryVersion
};

}  // namespace

bool VESKP11CreateContext()
{
    veskP11Context = static_cast<VESKP11Context*>(calloc(1, sizeof(VESKP11Context)));
    return veskP11Context != nullptr;
}

void VESKP11FreeContext()
{
    // A caller that finalises without logging out leaves filled object records behind.
    if (veskP11Context != nullptr)
        VESKP11ReleaseObjects(veskP11Context);
    free(veskP11Context);
    veskP11Context = nullptr;
}

extern "C" {

CK_RV C_Initialize(CK_VOID_PTR pInitArgs)
{
    CK_RV rv = VESKP11_RV_DEFAULT;
    P11_TRACE_ENTER("C_Initialize");
    P11_TRACE_IN("C_Initialize", "pInitialize_args=0x%08x", VESKTraceLow32(pInitArgs));
    // An existing context is reused as it is.
    if (veskP11Context == nullptr && !VESKP11CreateContext()) {
        P11_TRACE_ERR("C_Initialize:veskP11Context == NULL");
    } else if (pInitArgs != nullptr) {
        // Initialisation arguments are not supported; the context stays without a card library.
    } else {
        if (veskP11Context->cardHandle == nullptr) {
            P11_TRACE_DBG("C_Initialize:VESKInitialize()");
            const int result = VESKInitialize(&veskP11Context->cardHandle);
            if (result == 0)
                P11_TRACE_SYSERR("VESKInitialize", result);
        }
        // Also when the card library did not start: the card operation fails at its first slot
        // call, and the next C_Initialize tries again.
        rv = CKR_OK;
    }
    P11_TRACE_EXIT("C_Initialize", rv);
    return rv;
}

CK_RV C_Finalize(CK_VOID_PTR pReserved)
{
    CK_RV rv = VESKP11_RV_DEFAULT;
    P11_TRACE_ENTER("C_Finalize");
    if (veskP11Context == nullptr) {
        P11_TRACE_ERR("C_Finalize:veskP11Context == NULL");
        return rv;
    }
    if (veskP11Context->readerName != nullptr) {
        VESKFreeReader(veskP11Context->readerName);
        veskP11Context->readerName = nullptr;
    }
    if (pReserved == nullptr) {
        // Open sessions are closed here, before the card library goes; with none open this
        // fails harmlessly.
        C_CloseAllSessions(VESKP11_SLOT_ID);
        if (veskP11Context->cardHandle != nullptr) {
            P11_TRACE_DBG("C_Finalize:VESKFinalize()");
            const int result = VESKFinalize(veskP11Context->cardHandle);
            // The card library released the handle even when it reports a failure.
            veskP11Context->cardHandle = nullptr;
            if (result != 0) {
                VESKP11FreeContext();
                rv = CKR_OK;
            } else {
                P11_TRACE_SYSERR("VESKFinalize", result);
            }
        }
    }
    P11_TRACE_EXIT("C_Finalize", rv);
    return rv;
}

CK_RV C_GetInfo(CK_INFO_PTR pInfo)
{
    CK_RV rv = VESKP11_RV_DEFAULT;
    P11_TRACE_ENTER("C_GetInfo");
    P11_TRACE_IN("C_GetInfo", "pInfo=0x%08x", VESKTraceLow32(pInfo));
    if (veskP11Context == nullptr) {
        P11_TRACE_ERR("C_GetInfo:veskP11Context == NULL");
    } else if (pInfo != nullptr) {
        *pInfo = kModuleInfo;
        P11_TRACE_OUT("C_GetInfo", "pInfo->cryptokiVersion.major=%d", pInfo->cryptokiVersion.major);
        P11_TRACE_OUT("C_GetInfo", "pInfo->cryptokiVersion.minor=%d", pInfo->cryptokiVersion.minor);
        P11_TRACE_OUT("C_GetInfo", "pInfo->manufacturerID=%s", reinterpret_cast<const char*>(pInfo->manufacturerID));
        P11_TRACE_OUT("C_GetInfo", "pInfo->flags:0x%08x", static_cast<unsigned>(pInfo->flags));
        P11_TRACE_OUT("C_GetInfo", "pInfo->libraryDescription=%s",
                      reinterpret_cast<const char*>(pInfo->libraryDescription));
        P11_TRACE_OUT("C_GetInfo", "pInfo->libraryVersion.major=%d", pInfo->libraryVersion.major);
        P11_TRACE_OUT("C_GetInfo", "pInfo->libraryVersion.minor=%d", pInfo->libraryVersion.minor);
        rv = CKR_OK;
    }
    P11_TRACE_EXIT("C_GetInfo", rv);
    return rv;
}

}  // extern "C"
