// Debug helpers of the PKCS#11 layer: the dump of an attribute template and the standard name of a
// return value.
#pragma once

#include <p11-kit/pkcs11.h>

extern "C" {

// DBG parameter lines describing each entry. No byte of a byte-string value is written.
void VESKP11PrintTemplate(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);

// The standard name of a return value, or "unknown error".
const char* VESKP11GetError(CK_RV rv);

}  // extern "C"
