// The remaining-tries extension: exported by name only, outside the function list.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>

extern "C" {

// Signature password attempts left: 1 to 15 from the card's 63 Cx, 16 for 63 00, 0 when blocked,
// -1 without a card, -2 in every other case (also when the card accepts the query with 90 00).
int64_t VESKGetRemain(CK_SESSION_HANDLE hSession, CK_ULONG userType);

}  // extern "C"
