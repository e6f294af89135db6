#include "VESKP11CardCheck.h"
#include "VESKP11Context.h"
#include "VESKP11Object.h"
#include "VESKP11ReturnCodes.h"
#include "VESKP11Trace.h"
#include "VESKUtil.h"

#include <cstdint>

namespace {

// The normal user stands for the signature part of the card.
constexpr uint32_t kSignaturePart = 1;

// The card library takes a signed 32-bit count. A longer length must stay too long for the card
// command rather than wrap: a wrapped 0 would turn the check into the retry-counter query, which
// a card already verified on this connection accepts.
int32_t pinCount(CK_ULONG ulPinLen)
{
    return ulPinLen > static_cast<CK_ULONG>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(ulPinLen);
}

}  // namespace

extern "C" {

// Neither the PIN nor its length is traced.
CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen)
{
    CK_RV rv = VESKP11_RV_DEFAULT;
    P11_TRACE_ENTER("C_Login");
    P11_TRACE_IN("C_Login", "hSession=0x%08x", VESKTraceLow32(hSession));
    P11_TRACE_IN("C_Login", "userType=%d", VESKTraceLow32(userType));

    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_Login():veskP11Context = NULL");
    } else if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_Login():hSession != veskP11Context");
    } else if (userType != CKU_USER) {
        P11_TRACE_ERR("C_Login():userType != CKU_USER");
    } else if (pPin == nullptr) {
        P11_TRACE_ERR("C_Login():pPin == NULL");
        rv = CKR_PIN_INCORRECT;
    } else if (ulPinLen == 0) {
        P11_TRACE_ERR("C_Login():ulPinLen <= 0");
        rv = CKR_PIN_INCORRECT;
    } else if (context->cardHandle == nullptr) {
        P11_TRACE_ERR("C_Login():veskP11Context->cardHandle == NULL");
    } else if ((rv = VESKP11_CARD_CHECK(context->cardHandle, "C_Login", CKR_DEVICE_REMOVED,
                                        CKR_FUNCTION_FAILED)) == CKR_OK) {
        // Sent again even when already logged in; the card library upper-cases a copy.
        const int result = VESKLogin(context->cardHandle, kSignaturePart, pPin, pinCount(ulPinLen));
        if (result == 1) {
            context->hasLoggedIn = CK_TRUE;
        } else {
            P11_TRACE_SYSERR("VESKLogin", result);
            rv = CKR_FUNCTION_FAILED;
            VESKErrorInfo error{};
            const int read = VESKGetLastError(context->cardHandle, &error);
            if (read == 0) {
                P11_TRACE_SYSERR("VESKGetLastError", read);
            } else if (error.kind == VESK_ERR_PIN_INCORRECT) {
                P11_TRACE_ERR("C_Login():unmatch password");
                rv = CKR_PIN_INCORRECT;
            } else if (error.kind == VESK_ERR_PIN_LOCKED) {
                P11_TRACE_ERR("C_Login():card locked");
                rv = CKR_PIN_LOCKED;
            }
        }
    }
    P11_TRACE_EXIT("C_Login", rv);
    return rv;
}

// Forgets the login and the user's objects; nothing reaches the card, whose password stays
// verified until the last close resets it.
CK_RV C_Logout(CK_SESSION_HANDLE hSession)
{
    CK_RV rv = VESKP11_RV_DEFAULT;
    P11_TRACE_ENTER("C_Logout");
    P11_TRACE_IN("C_Logout", "hSession=0x%08x", VESKTraceLow32(hSession));

    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_Logout():veskP11Context = NULL");
    } else if (!context->hasLoggedIn) {
        // Tested before the handle.
        P11_TRACE_ERR("C_Logout():hasLoggedIn == FALSE");
    } else if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_Logout():hSession != veskP11Context");
    } else {
        VESKP11ReleaseObject(&context->userCert);
        VESKP11ReleaseObject(&context->userKey);
        context->pSignMech = nullptr;  // disarms an armed signature

        const int result = VESKLogout(context->cardHandle);
        if (result == 0)
            P11_TRACE_SYSERR("VESKLogout", result);
        context->hasLoggedIn = CK_FALSE;
        rv = CKR_OK;
    }
    P11_TRACE_EXIT("C_Logout", rv);
    return rv;
}

}  // extern "C"
