/*
 * Opens, counts, closes and describes sessions on the one token slot. Each C_ function traces its
 * arguments and passes them to a worker above it, whose VESKP11Exit becomes the return value
 * through P11_FRAME_RETURN. All sessions share one handle and one card connection, and numOpened
 * in the context counts them: the first open connects and activates the card application, the last
 * close disconnects. Slot ID and flags are likewise kept once per context, so the latest
 * successful open sets what C_GetSessionInfo reports for every session.
 */
#include "VESKP11CardCheck.h"
#include "VESKP11Context.h"
#include "VESKP11Frame.h"
#include "VESKP11Object.h"
#include "VESKP11Trace.h"
#include "VESKUtil.h"

#include <cstring>

namespace {

// Arguments are checked first, then the card, then the slot ID. *phSession is untouched while
// these checks fail; it becomes 0 before connecting, so a failed connection or activation leaves
// the caller with no usable handle.
VESKP11Exit openSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                        CK_SESSION_HANDLE_PTR phSession)
{
    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_OpenSession():veskP11Context = NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (context->cardHandle == nullptr) {
        P11_TRACE_ERR("C_OpenSession():cardHandle == NULL");
        return VESKP11_RV_DEFAULT;
    }
    // Exact comparison, not a bit test: CKF_SERIAL_SESSION combined with CKF_RW_SESSION is
    // refused, while 0 is accepted although the standard asks for the serial flag.
    if (flags != 0 && flags != CKF_SERIAL_SESSION) {
        // Read-write sessions are refused with a debug line only.
        P11_TRACE_DBGF("C_OpenSession():flags=0x%08x", static_cast<unsigned>(flags));
        return VESKP11_RV_DEFAULT;
    }
    if (pApplication != nullptr) {
        P11_TRACE_ERR("C_OpenSession():pApplication != NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (Notify != nullptr) {
        P11_TRACE_ERR("C_OpenSession():Notify != NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (phSession == nullptr) {
        P11_TRACE_ERR("C_OpenSession():phSession == NULL");
        return VESKP11_RV_DEFAULT;
    }
    // The card is examined before the slot ID.
    if (!VESKP11_CARD_STATUS_STEP(context->cardHandle, "C_OpenSession"))
        return CKR_TOKEN_NOT_PRESENT;
    if (slotID != VESKP11_SLOT_ID) {
        P11_TRACE_ERR("C_OpenSession():slotID != 0");
        return VESKP11_RV_DEFAULT;
    }

    *phSession = 0;
    // With numOpened at 0 the card is connected; a second open finds 1, skips this block and just
    // raises the count to 2.
    if (context->numOpened == 0) {
        // The first session connects and activates; further sessions only count.
        const int connected = VESKConnect(context->cardHandle);
        if (connected == 0) {
            P11_TRACE_SYSERR("VESKConnect", connected);
            return VESKP11_RV_DEFAULT;
        }
        const int activated = VESKActivateApp(context->cardHandle);
        if (activated == 0) {
            P11_TRACE_SYSERR("VESKActivateApp", activated);
            VESKDisconnect(context->cardHandle);  // no connection stays for the next try
            return CKR_TOKEN_NOT_RECOGNIZED;
        }
    }
    // Counted only after connection and activation both succeeded, so a failed first open leaves 0
    // and the next one connects again.
    ++context->numOpened;
    *phSession = VESKP11SessionHandle();
    context->slotID = VESKP11_SLOT_ID;
    context->sessionFlags = flags;
    return CKR_OK;
}

// Since every session has the same handle, a close does not name a particular one; it takes one
// off the count. With three open, two closes only count down and the third does the real work.
VESKP11Exit closeSession(CK_SESSION_HANDLE hSession)
{
    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_CloseSession:veskP11Context == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_CloseSession:hSession != veskP11Context");
        return VESKP11_RV_DEFAULT;
    }
    if (context->numOpened > 1) {
        --context->numOpened;
        return CKR_OK;
    }
    if (context->numOpened == 0)
        return CKR_OK;  // no session open: nothing to do

    // The last close ends the search and drops the CA certificate object; the user's objects
    // are C_Logout's.
    VESKP11EndSearch(context);
    // Search and CA certificate go before the disconnect, so they are already gone when the
    // disconnect fails and the session stays counted.
    VESKP11ReleaseObject(&context->caCert);
    const int result = VESKDisconnect(context->cardHandle);
    if (result == 0) {
        // The session stays counted, so a later close tries again.
        P11_TRACE_SYSERR("VESKDisconnect", result);
        // Returns the failure code but asks the frame to leave out its usual exit line.
        return VESKP11Exit::withoutExitLine(VESKP11_RV_DEFAULT);
    }
    context->numOpened = 0;
    return CKR_OK;
}

// With no session open this fails, whereas C_CloseSession answers CKR_OK in the same state.
VESKP11Exit closeAllSessions(CK_SLOT_ID slotID)
{
    if (veskP11Context == nullptr) {
        P11_TRACE_ERR("C_CloseAllSessions():veskP11Context = NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (veskP11Context->numOpened == 0) {
        P11_TRACE_ERR("C_CloseAllSessions():veskP11Context->numOpened <= 0");
        return VESKP11_RV_DEFAULT;
    }
    if (slotID != VESKP11_SLOT_ID) {
        P11_TRACE_ERR("C_CloseAllSessions():slotID != 0");
        return VESKP11_RV_DEFAULT;
    }
    // All sessions share one connection: the last-session steps run once.
    veskP11Context->numOpened = 1;
    // Setting the count to 1 takes the call past the count-down branch: from 3 open sessions it
    // goes to 1, then to 0 after a successful disconnect. If the disconnect fails, 1 remains, not
    // 3. Going through the public function puts the enter and argument lines of C_CloseSession
    // inside this call's trace.
    return C_CloseSession(VESKP11SessionHandle());
}

VESKP11Exit getSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo)
{
    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_GetSessionInfo():veskP11Context == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_GetSessionInfo():hSession != veskP11Context");
        return VESKP11_RV_DEFAULT;
    }
    if (pInfo == nullptr) {
        P11_TRACE_ERR("C_GetSessionInfo():pInfo == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (context->cardHandle == nullptr) {
        P11_TRACE_ERR("C_GetSessionInfo():cardHandle == NULL");
        return VESKP11_RV_DEFAULT;
    }
    // Both failure codes handed to the check are CKR_FUNCTION_FAILED, so a missing card gives no
    // CKR_DEVICE_REMOVED here, unlike in C_SignInit.
    const CK_RV check =
        VESKP11_CARD_CHECK(context->cardHandle, "C_GetSessionInfo", CKR_FUNCTION_FAILED, CKR_FUNCTION_FAILED);
    if (check != CKR_OK)
        return check;

    // Cleared only after all checks, so a failed call leaves the caller's structure as it was.
    memset(pInfo, 0, sizeof *pInfo);
    pInfo->slotID = context->slotID;
    // The login state comes from the card on every call, not from hasLoggedIn.
    pInfo->state = VESKGetLoginStatus(context->cardHandle, 1) == 1 ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
    pInfo->flags = context->sessionFlags;
    pInfo->ulDeviceError = 0;
    P11_TRACE_OUT("C_GetSessionInfo", "pInfo->slotID=%d", VESKTraceLow32(pInfo->slotID));
    P11_TRACE_OUT("C_GetSessionInfo", "pInfo->state=0x%08x", static_cast<unsigned>(pInfo->state));
    P11_TRACE_OUT("C_GetSessionInfo", "pInfo->flags=0x%08x", static_cast<unsigned>(pInfo->flags));
    P11_TRACE_OUT("C_GetSessionInfo", "pInfo->ulDeviceError=0x%08x", static_cast<unsigned>(pInfo->ulDeviceError));
    return CKR_OK;
}

}  // namespace

extern "C" {

CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                    CK_SESSION_HANDLE_PTR phSession)
{
    P11_TRACE_ENTER("C_OpenSession");
    P11_TRACE_IN("C_OpenSession", "slotID=%d", VESKTraceLow32(slotID));
    P11_TRACE_IN("C_OpenSession", "flags=0x%08x", static_cast<unsigned>(flags));
    P11_TRACE_IN("C_OpenSession", "pApplication=0x%08x", VESKTraceLow32(pApplication));
    // A function pointer does not convert to const void* by itself, hence the cast that the other
    // pointers do without.
    P11_TRACE_IN("C_OpenSession", "Notify=0x%08x", VESKTraceLow32(reinterpret_cast<const void*>(Notify)));
    P11_FRAME_RETURN("C_OpenSession", openSession(slotID, flags, pApplication, Notify, phSession));
}

CK_RV C_CloseSession(CK_SESSION_HANDLE hSession)
{
    P11_TRACE_ENTER("C_CloseSession");
    P11_TRACE_IN("C_CloseSession", "hSession=0x%08x", VESKTraceLow32(hSession));
    // The argument lines are written before the worker checks anything, so a refused call still
    // shows what it was given.
    P11_FRAME_RETURN("C_CloseSession", closeSession(hSession));
}

CK_RV C_CloseAllSessions(CK_SLOT_ID slotID)
{
    P11_TRACE_ENTER("C_CloseAllSessions");
    P11_TRACE_IN("C_CloseAllSessions", "slotID=%d", VESKTraceLow32(slotID));
    P11_FRAME_RETURN("C_CloseAllSessions", closeAllSessions(slotID));
}

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo)
{
    P11_TRACE_ENTER("C_GetSessionInfo");
    P11_TRACE_IN("C_GetSessionInfo", "hSession=0x%08x", VESKTraceLow32(hSession));
    P11_TRACE_IN("C_GetSessionInfo", "pInfo=0x%08x", VESKTraceLow32(pInfo));
    P11_FRAME_RETURN("C_GetSessionInfo", getSessionInfo(hSession, pInfo));
}

}  // extern "C"
