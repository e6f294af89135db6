// The keychain glue: before every card connection, the identity card's platform keychain is
// locked when it is unlocked, then the connection waits 2 seconds. On a platform without
// smart-card keychains (the keychain count stays 0) the step does nothing.
#pragma once

#include "PlatformKeychain.h"
#include "PlatformValue.h"

#include <cstdint>

// The step. 0 when the connection may go ahead (nothing to do, no card keychain, already locked,
// locked now, device reset); otherwise the status of the platform call that failed, with
// *errorFlag set to 1. The caller passes a flag of 0.
int32_t VESKSmartcardVeskKeychainLock(int32_t* errorFlag);

extern "C" {

// The card's keychain from the dynamic search list: with status 0, *keychain (when asked for) is a
// new reference that the caller releases, or null when no keychain belongs to the card.
int32_t VESKSmartcardCopy(plat::KeychainRef* keychain, int32_t* errorFlag);

// The module directory's smart-card record of a keychain, as a dictionary the caller releases
// (handed out when asked for).
int32_t VESKSmartcardCopyInfo(plat::KeychainRef keychain, plat::Value** record, int32_t* errorFlag);

}  // extern "C"
