#include "VESKP11CardCheck.h"
#include "VESKP11Context.h"
#include "VESKP11Object.h"
#include "VESKP11ReturnCodes.h"
#include "VESKP11Trace.h"
#include "VESKUtil.h"

#include <cstring>

extern "C" {

CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                    CK_SESSION_HANDLE_PTR phSession)
{
    CK_RV rv = VESKP11_RV_DEFAULT;
    P11_TRACE_ENTER("C_OpenSession");
    P11_TRACE_IN("C_OpenSession", "slotID=%d", VESKTraceLow32(slotID));
    P11_TRACE_IN("C_OpenSession", "flags=0x%08x", static_cast<unsigned>(flags));
    P11_TRACE_IN("C_OpenSession", "pApplication=0x%08x", VESKTraceLow32(pApplication));
    P11_TRACE_IN("C_OpenSession", "Notify=0x%08x", VESKTraceLow32(reinterpret_cast<const void*>(Notify)));

    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_OpenSession():veskP11Context = NULL");
    } else if (context->cardHandle == nullptr) {
        P11_TRACE_ERR("C_OpenSession():cardHandle == NULL");
    } else if (flags != 0 && flags != CKF_SERIAL_SESSION) {
        // Read-write sessions are refused with a debug line only.
        P11_TRACE_DBGF("C_OpenSession():flags=0x%08x", static_cast<unsigned>(flags));
    } else if (pApplication != nullptr) {
        P11_TRACE_ERR("C_OpenSession():pApplication != NULL");
    } else if (Notify != nullptr) {
        P11_TRACE_ERR("C_OpenSession():Notify != NULL");
    } else if (phSession == nullptr) {
        P11_TRACE_ERR("C_OpenSession():phSession == NULL");
    } else if (!VESKP11_CARD_STATUS_STEP(context->cardHandle, "C_OpenSession")) {
        // The card is examined before the slot ID.
        rv = CKR_TOKEN_NOT_PRESENT;
    } else if (slotID != VESKP11_SLOT_ID) {
        P11_TRACE_ERR("C_OpenSession():slotID != 0");
    } else {
        *phSession = 0;
        bool opened = true;
        if (context->numOpened == 0) {
            // The first session connects and activates; further sessions only count.
            int result = VESKConnect(context->cardHandle);
            if (result == 0) {
                P11_TRACE_SYSERR("VESKConnect", result);
                opened = false;
            } else if ((result = VESKActivateApp(context->cardHandle)) == 0) {
                P11_TRACE_SYSERR("VESKActivateApp", result);
                VESKDisconnect(context->cardHandle);  // no connection stays for the next try
                rv = CKR_TOKEN_NOT_RECOGNIZED;
                opened = false;
            }
        }
        if (opened) {
            ++context->numOpened;
            *phSession = VESKP11SessionHandle();
            context->slotID = VESKP11_SLOT_ID;
            context->sessionFlags = flags;
            rv = CKR_OK;
        }
    }
    P11_TRACE_EXIT("C_OpenSession", rv);
    return rv;
}

CK_RV C_CloseSession(CK_SESSION_HANDLE hSession)
{
    CK_RV rv = VESKP11_RV_DEFAULT;
    P11_TRACE_ENTER("C_CloseSession");
    P11_TRACE_IN("C_CloseSession", "hSession=0x%08x", VESKTraceLow32(hSession));

    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_CloseSession:veskP11Context == NULL");
    } else if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_CloseSession:hSession != veskP11Context");
    } else if (context->numOpened > 1) {
        --context->numOpened;
        rv = CKR_OK;
    } else if (context->numOpened == 1) {
        // The last close ends the search and drops the CA certificate object; the user's
        // objects are C_Logout's.
        VESKP11EndSearch(context);
        VESKP11ReleaseObject(&context->caCert);
        const int result = VESKDisconnect(context->cardHandle);
        if (result == 0) {
            // The session stays counted, so a later close tries again; no exit line.
            P11_TRACE_SYSERR("VESKDisconnect", result);
            return rv;
        }
        context->numOpened = 0;
        rv = CKR_OK;
    } else {
        rv = CKR_OK;  // no session open: nothing to do
    }
    P11_TRACE_EXIT("C_CloseSession", rv);
    return rv;
}

CK_RV C_CloseAllSessions(CK_SLOT_ID slotID)
{
    CK_RV rv = VESKP11_RV_DEFAULT;
    P11_TRACE_ENTER("C_CloseAllSessions");
    P11_TRACE_IN("C_CloseAllSessions", "slotID=%d", VESKTraceLow32(slotID));

    if (veskP11Context == nullptr) {
        P11_TRACE_ERR("C_CloseAllSessions():veskP11Context = NULL");
    } else if (veskP11Context->numOpened == 0) {
        P11_TRACE_ERR("C_CloseAllSessions():veskP11Context->numOpened <= 0");
    } else if (slotID != VESKP11_SLOT_ID) {
        P11_TRACE_ERR("C_CloseAllSessions():slotID != 0");
    } else {
        // All sessions share one connection: the last-session steps run once.
        veskP11Context->numOpened = 1;
        rv = C_CloseSession(VESKP11SessionHandle());
    }
    P11_TRACE_EXIT("C_CloseAllSessions", rv);
    return rv;
}

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo)
{
    CK_RV rv = VESKP11_RV_DEFAULT;
    P11_TRACE_ENTER("C_GetSessionInfo");
    P11_TRACE_IN("C_GetSessionInfo", "hSession=0x%08x", VESKTraceLow32(hSession));
    P11_TRACE_IN("C_GetSessionInfo", "pInfo=0x%08x", VESKTraceLow32(pInfo));

    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_GetSessionInfo():veskP11Context == NULL");
    } else if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_GetSessionInfo():hSession != veskP11Context");
    } else if (pInfo == nullptr) {
        P11_TRACE_ERR("C_GetSessionInfo():pInfo == NULL");
    } else if (context->cardHandle == nullptr) {
        P11_TRACE_ERR("C_GetSessionInfo():cardHandle == NULL");
    } else if (VESKP11_CARD_CHECK(context->cardHandle, "C_GetSessionInfo", CKR_FUNCTION_FAILED,
                                  CKR_FUNCTION_FAILED) == CKR_OK) {
        memset(pInfo, 0, sizeof *pInfo);
        pInfo->slotID = context->slotID;
        // The login state comes from the card on every call, not from hasLoggedIn.
        pInfo->state = VESKGetLoginStatus(context->cardHandle, 1) == 1 ? CKS_RO_USER_FUNCTIONS
                                                                       : CKS_RO_PUBLIC_SESSION;
        pInfo->flags = context->sessionFlags;
        pInfo->ulDeviceError = 0;
        P11_TRACE_OUT("C_GetSessionInfo", "pInfo->slotID=%d", VESKTraceLow32(pInfo->slotID));
        P11_TRACE_OUT("C_GetSessionInfo", "pInfo->state=0x%08x", static_cast<unsigned>(pInfo->state));
        P11_TRACE_OUT("C_GetSessionInfo", "pInfo->flags=0x%08x", static_cast<unsigned>(pInfo->flags));
        P11_TRACE_OUT("C_GetSessionInfo", "pInfo->ulDeviceError=0x%08x", static_cast<unsigned>(pInfo->ulDeviceError));
        rv = CKR_OK;
    }
    P11_TRACE_EXIT("C_GetSessionInfo", rv);
    return rv;
}

}  // extern "C"
