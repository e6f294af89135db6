// Process-wide state of host verification: the crypto framework and its provider, initialised and
// attached once per process.
#pragma once

#include "PlatformCrypto.h"

#include <cstdint>

extern "C" {

// The crypto framework has been initialised (0 or 1); never reset.
extern unsigned char gCssmInitialized;
// The attached crypto service provider; 0 until attached, never detached.
extern plat::CspHandle gCsp;

}  // extern "C"

// The process's attached provider: initialises the framework and attaches the provider on first
// use, and again after a failure. The platform status; *csp set on success.
int32_t _VESKGetDefaultCSPHandle(plat::CspHandle* csp);
