// The keychain services on Linux: no smart-card keychains, a default keychain that always exists.
#pragma once

#include "PlatformKeychain.h"

namespace plat {

// The one process-wide instance; it is never destroyed (the keychain-event thread waits on it
// until the process ends).
KeychainServices& linuxKeychainServices();

}  // namespace plat
