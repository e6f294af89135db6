// The card library handle: one per initialised card library, made by VESKInitialize and freed by
// VESKFinalize. It comes zero-filled from the handle registry.
#pragma once

#include "PlatformCryptoTypes.h"
#include "PlatformKeychain.h"
#include "VESKError.h"

#include <PCSC/winscard.h>

struct VESKHandle {
    plat::KeychainRef keychain;               // default keychain while connected; its crypto service
                                              // computes the host digests
    plat::DigestContextHandle digestContext;  // the running host digest; 0 until the first init
    bool digestUnfinished;                    // digestContext is still held: no final finished it
    plat::KeyRecord verificationKey;          // RSA public key for host verification; its key data
                                              // is malloc'd and owned by the handle
    VESKErrorInfo error;                      // reason of the last failure
    SCARDCONTEXT pcscContext;                 // PC/SC context of the whole card library
    SCARDHANDLE cardHandle;                   // connection to the card; 0 when not connected
    char* readerList;                         // reader multi-string at VESKInitialize; its first
                                              // name is the module's one reader
};

// Frees the verification key data and clears the key record (for replacing it and for freeing
// the handle).
void VESKReleaseVerificationKey(VESKHandle* handle);

// The start of every card API operation but VESKGetLastError: an unregistered handle is refused
// with the ERR line "invalid handle" (false, nothing touched); a registered one gets its error
// record reset to {0, 0} (true). Use it through VESK_ACCEPT_HANDLE, which passes the caller's
// location for the trace line.
bool VESKAcceptHandle(VESKHandle* handle, const char* srcPath, int32_t line);
#define VESK_ACCEPT_HANDLE(handle) VESKAcceptHandle((handle), __FILE__, __LINE__)

// The registry test alone, for operations that must not reset the record.
bool VESKCheckHandle(VESKHandle* handle, const char* srcPath, int32_t line);
#define VESK_CHECK_HANDLE(handle) VESKCheckHandle((handle), __FILE__, __LINE__)
