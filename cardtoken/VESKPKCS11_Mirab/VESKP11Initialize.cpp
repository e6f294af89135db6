#include "VESKP11Context.h"
#include "VESKP11Frame.h"
#include "VESKP11Object.h"
#include "VESKP11Trace.h"
#include "VESKUtil.h"

#include <cstdlib>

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

namespace {

// Text fields are NUL-filled, not blank-padded.
const CK_INFO kModuleInfo = {
    {2, 2},          // cryptokiVersion
    "VESK",          // manufacturerID
    0,               // flags
    "VESK PKCS#11",  // libraryDescription
    {1, 0},          // libraryVersion
};

VESKP11Exit initialize(CK_VOID_PTR pInitArgs)
{
    // An existing context is reused as it is.
    if (veskP11Context == nullptr && !VESKP11CreateContext()) {
        P11_TRACE_ERR("C_Initialize:veskP11Context == NULL");
        return VESKP11_RV_DEFAULT;
    }
    // Initialisation arguments are not supported; the context stays without a card library.
    if (pInitArgs != nullptr)
        return VESKP11_RV_DEFAULT;
    if (veskP11Context->cardHandle == nullptr) {
        P11_TRACE_DBG("C_Initialize:VESKInitialize()");
        const int result = VESKInitialize(&veskP11Context->cardHandle);
        if (result == 0)
            P11_TRACE_SYSERR("VESKInitialize", result);
    }
    // Also when the card library did not start: the card operation fails at its first slot call,
    // and the next C_Initialize tries again.
    return CKR_OK;
}

VESKP11Exit finalize(CK_VOID_PTR pReserved)
{
    if (veskP11Context == nullptr) {
        P11_TRACE_ERR("C_Finalize:veskP11Context == NULL");
        return VESKP11Exit::withoutExitLine(VESKP11_RV_DEFAULT);
    }
    if (veskP11Context->readerName != nullptr) {
        VESKFreeReader(veskP11Context->readerName);
        veskP11Context->readerName = nullptr;
    }
    if (pReserved != nullptr)
        return VESKP11_RV_DEFAULT;
    // Open sessions are closed here, before the card library goes; with none open this fails
    // harmlessly.
    C_CloseAllSessions(VESKP11_SLOT_ID);
    if (veskP11Context->cardHandle == nullptr)
        return VESKP11_RV_DEFAULT;
    P11_TRACE_DBG("C_Finalize:VESKFinalize()");
    const int result = VESKFinalize(veskP11Context->cardHandle);
    // The card library released the handle even when it reports a failure.
    veskP11Context->cardHandle = nullptr;
    if (result == 0) {
        P11_TRACE_SYSERR("VESKFinalize", result);
        return VESKP11_RV_DEFAULT;
    }
    VESKP11FreeContext();
    return CKR_OK;
}

VESKP11Exit getInfo(CK_INFO_PTR pInfo)
{
    if (veskP11Context == nullptr) {
        P11_TRACE_ERR("C_GetInfo:veskP11Context == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (pInfo == nullptr)
        return VESKP11_RV_DEFAULT;
    *pInfo = kModuleInfo;
    P11_TRACE_OUT("C_GetInfo", "pInfo->cryptokiVersion.major=%d", pInfo->cryptokiVersion.major);
    P11_TRACE_OUT("C_GetInfo", "pInfo->cryptokiVersion.minor=%d", pInfo->cryptokiVersion.minor);
    P11_TRACE_OUT("C_GetInfo", "pInfo->manufacturerID=%s", reinterpret_cast<const char*>(pInfo->manufacturerID));
    P11_TRACE_OUT("C_GetInfo", "pInfo->flags:0x%08x", static_cast<unsigned>(pInfo->flags));
    P11_TRACE_OUT("C_GetInfo", "pInfo->libraryDescription=%s",
                  reinterpret_cast<const char*>(pInfo->libraryDescription));
    P11_TRACE_OUT("C_GetInfo", "pInfo->libraryVersion.major=%d", pInfo->libraryVersion.major);
    P11_TRACE_OUT("C_GetInfo", "pInfo->libraryVersion.minor=%d", pInfo->libraryVersion.minor);
    return CKR_OK;
}

}  // namespace

extern "C" {

CK_RV C_Initialize(CK_VOID_PTR pInitArgs)
{
    P11_TRACE_ENTER("C_Initialize");
    P11_TRACE_IN("C_Initialize", "pInitialize_args=0x%08x", VESKTraceLow32(pInitArgs));
    P11_FRAME_RETURN("C_Initialize", initialize(pInitArgs));
}

CK_RV C_Finalize(CK_VOID_PTR pReserved)
{
    P11_TRACE_ENTER("C_Finalize");
    P11_FRAME_RETURN("C_Finalize", finalize(pReserved));
}

CK_RV C_GetInfo(CK_INFO_PTR pInfo)
{
    P11_TRACE_ENTER("C_GetInfo");
    P11_TRACE_IN("C_GetInfo", "pInfo=0x%08x", VESKTraceLow32(pInfo));
    P11_FRAME_RETURN("C_GetInfo", getInfo(pInfo));
}

}  // extern "C"
