// Return codes of the PKCS#11 front end. Every entry point starts from CKR_FUNCTION_FAILED and sets
// CKR_OK only when all its work succeeded. A missing context or card library handle, a bad
// argument, session handle, slot ID, flag or user type, a wrong state and a failed card library
// call all give CKR_FUNCTION_FAILED: the standard's more specific codes for these are never used.
#pragma once

#include <p11-kit/pkcs11.h>

// The start value of every entry point's result.
constexpr CK_RV VESKP11_RV_DEFAULT = CKR_FUNCTION_FAILED;

// The only values the front end returns.
inline constexpr CK_RV kVESKP11Results[] = {
    CKR_OK,                      // success
    CKR_FUNCTION_FAILED,         // every other failure
    CKR_ATTRIBUTE_TYPE_INVALID,  // C_GetAttributeValue
    CKR_DEVICE_REMOVED,          // no card in the card check
    CKR_PIN_INCORRECT,           // C_Login: empty PIN or wrong signature password
    CKR_PIN_LOCKED,              // C_Login: signature password blocked
    CKR_SIGNATURE_INVALID,       // C_Verify
    CKR_TOKEN_NOT_PRESENT,       // no card in C_OpenSession and C_GetTokenInfo
    CKR_TOKEN_NOT_RECOGNIZED,    // C_OpenSession: the card application cannot be activated
    CKR_BUFFER_TOO_SMALL,        // an output buffer smaller than the result, where allowed
};

constexpr bool VESKP11IsModuleResult(CK_RV rv)
{
    for (CK_RV allowed : kVESKP11Results)
        if (rv == allowed)
            return true;
    return false;
}
