// Process-wide state of the PKCS#11 front end. What several units use, or what the module exports,
// has one definition and is declared here; what one unit uses stays in it with internal linkage:
//   the DigestInfo prefixes sha1_oid, sha256_oid         VESKP11Sign.cpp
//   the session public key (pubkey, pubkey_n)             VESKP11Object.cpp
// The context record veskP11Context has its own header, VESKP11Context.h.
#pragma once

#include <p11-kit/pkcs11.h>

inline constexpr CK_ULONG VESKP11_MODULUS_SIZE = 256;

extern "C" {

// The last computed digest, exported; all zero while none is computed in the running digest
// operation. Defined in VESKP11Sign.cpp.
extern CK_BYTE DigestVal[32];

}  // extern "C"

// The private key's modulus as the last search read it; the key record's public key refers to it
// and its attribute value reads it. Defined in VESKP11Object.cpp.
extern CK_BYTE key_modulus[VESKP11_MODULUS_SIZE];
