// Keychain glue for the host digests: the digest contexts of the keychain's crypto service. Each
// returns the platform status (0 = success) and, on a platform failure, stores 1 in *errorKind.
#pragma once

#include "PlatformCryptoTypes.h"
#include "PlatformKeychain.h"
#include "PlatformValue.h"

#include <cstdint>

extern "C" {

// A started digest context of the keychain's crypto service: SHA-256 for algorithm 2, else SHA-1.
int32_t VESKSmartcardCopyDigestInit(plat::KeychainRef keychain, plat::DigestContextHandle* context, int32_t* errorKind,
                                    uint32_t algorithm);
// Feeds the bytes of a data value as one buffer.
int32_t VESKSmartcardCopyDigestUpdate(plat::DigestContextHandle context, const plat::Value* data, int32_t* errorKind);
// Finishes the digest into a new data value (one reference for the caller), then deletes the
// context and returns the status of that deletion. A refused finish keeps the context.
int32_t VESKSmartcardCopyDigestFinal(plat::DigestContextHandle context, plat::Value** digest, int32_t* errorKind);
// Releases a context that no final has finished; returns the platform status.
int32_t VESKSmartcardDeleteDigest(plat::DigestContextHandle context);

}  // extern "C"
