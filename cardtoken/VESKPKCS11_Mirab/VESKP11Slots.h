// The one slot and the mechanisms of the module. The mechanism table is exported as data.
#pragma once

#include <p11-kit/pkcs11.h>

// One row of the mechanism table; key sizes in bits.
struct VESKP11Mechanism {
    CK_MECHANISM_TYPE type;
    CK_ULONG ulMinKeySize;
    CK_ULONG ulMaxKeySize;
    CK_FLAGS flags;
};

extern "C" {
// In the order C_GetMechanismList answers.
extern const VESKP11Mechanism supportedMechanisms[];
extern const CK_ULONG numSupportedMechanisms;
}
