#include "VESKP11CardCheck.h"
#include "VESKP11Context.h"
#include "VESKP11Frame.h"
#include "VESKP11Object.h"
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

// The result of a password the card refused, from the card's error record.
CK_RV refusedLogin(VESKHandle* card)
{
    VESKErrorInfo error{};
    const int read = VESKGetLastError(card, &error);
    if (read == 0) {
        P11_TRACE_SYSERR("VESKGetLastError", read);
        return VESKP11_RV_DEFAULT;
    }
    if (error.kind == VESK_ERR_PIN_INCORRECT) {
        P11_TRACE_ERR("C_Login():unmatch password");
        return CKR_PIN_INCORRECT;
    }
    if (error.kind == VESK_ERR_PIN_LOCKED) {
        P11_TRACE_ERR("C_Login():card locked");
        return CKR_PIN_LOCKED;
    }
    return VESKP11_RV_DEFAULT;
}

VESKP11Exit login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen)
{
    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_Login():veskP11Context = NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_Login():hSession != veskP11Context");
        return VESKP11_RV_DEFAULT;
    }
    if (userType != CKU_USER) {
        P11_TRACE_ERR("C_Login():userType != CKU_USER");
        return VESKP11_RV_DEFAULT;
    }
    if (pPin == nullptr) {
        P11_TRACE_ERR("C_Login():pPin == NULL");
        return CKR_PIN_INCORRECT;
    }
    if (ulPinLen == 0) {
        P11_TRACE_ERR("C_Login():ulPinLen <= 0");
        return CKR_PIN_INCORRECT;
    }
    if (context->cardHandle == nullptr) {
        P11_TRACE_ERR("C_Login():veskP11Context->cardHandle == NULL");
        return VESKP11_RV_DEFAULT;
    }
    const CK_RV check = VESKP11_CARD_CHECK(context->cardHandle, "C_Login", CKR_DEVICE_REMOVED, CKR_FUNCTION_FAILED);
    if (check != CKR_OK)
        return check;

    // Sent again even when already logged in; the card library upper-cases a copy.
    const int result = VESKLogin(context->cardHandle, kSignaturePart, pPin, pinCount(ulPinLen));
    if (result != 1) {
        P11_TRACE_SYSERR("VESKLogin", result);
        return refusedLogin(context->cardHandle);
    }
    context->hasLoggedIn = CK_TRUE;
    return CKR_OK;
}

VESKP11Exit logout(CK_SESSION_HANDLE hSession)
{
    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("C_Logout():veskP11Context = NULL");
        return VESKP11_RV_DEFAULT;
    }
    // Tested before the handle.
    if (!context->hasLoggedIn) {
        P11_TRACE_ERR("C_Logout():hasLoggedIn == FALSE");
        return VESKP11_RV_DEFAULT;
    }
    if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("C_Logout():hSession != veskP11Context");
        return VESKP11_RV_DEFAULT;
    }

    VESKP11ReleaseObject(&context->userCert);
    VESKP11ReleaseObject(&context->userKey);
    context->pSignMech = nullptr;  // disarms an armed signature

    const int result = VESKLogout(context->cardHandle);
    if (result == 0)
        P11_TRACE_SYSERR("VESKLogout", result);
    context->hasLoggedIn = CK_FALSE;
    return CKR_OK;
}

}  // namespace

extern "C" {

// Neither the PIN nor its length is traced.
CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen)
{
    P11_TRACE_ENTER("C_Login");
    P11_TRACE_IN("C_Login", "hSession=0x%08x", VESKTraceLow32(hSession));
    P11_TRACE_IN("C_Login", "userType=%d", VESKTraceLow32(userType));
    P11_FRAME_RETURN("C_Login", login(hSession, userType, pPin, ulPinLen));
}

// Forgets the login and the user's objects; nothing reaches the card, whose password stays
// verified until the last close resets it.
CK_RV C_Logout(CK_SESSION_HANDLE hSession)
{
    P11_TRACE_ENTER("C_Logout");
    P11_TRACE_IN("C_Logout", "hSession=0x%08x", VESKTraceLow32(hSession));
    P11_FRAME_RETURN("C_Logout", logout(hSession));
}

}  // extern "C"
