// Signing on the card, digests and verification on the host: the module-wide digest cache and the
// DigestInfo prefixes the verification checks.
#pragma once

#include <p11-kit/pkcs11.h>

extern "C" {
// The last computed digest; all zero while none is computed in the running digest operation.
extern CK_BYTE DigestVal[32];
}

// The DER prefixes of the SHA-1 and SHA-256 DigestInfo of PKCS #1 (RFC 8017, section 9.2).
extern const CK_BYTE sha1_oid[15];
extern const CK_BYTE sha256_oid[19];
