// The module's one context record, its token-object records and what its handles are. The context
// is made by the first C_Initialize and freed by a C_Finalize that finds the card library handle;
// only the PKCS#11 entry points write it.
#pragma once

#include "VESKCertTypes.h"
#include "VESKHandle.h"

#include <p11-kit/pkcs11.h>

#include <cstdint>

// One token object: the CA certificate, the user certificate or the private key.
struct P11Object {
    CK_BYTE id[32];                            // CKA_ID: SHA-256 of the public key's modulus bytes
    char label[16];                            // NUL-terminated, NUL-padded: "CACERT", "USERCERT", "USERKEY"
    VESKCertificateProperties certProperties;  // certificate records only; owned by the record
    VESKPublicKey publicKey;                   // key record only; modulus points at the module's buffer
    CK_BYTE* exponentBytes;                    // key record only: owned 8-byte block, or null
    CK_ULONG exponentLen;                      // 1 to 8 valid bytes; 0 when absent
};

struct VESKP11Context {
    VESKHandle* cardHandle;  // the card library; null until VESKInitialize succeeded
    char* readerName;        // copy of the first reader's name (VESKListReader), or null
    CK_ULONG numSlots;       // 0 until the reader name was first fetched, then 1
    CK_SLOT_ID slotID;       // slot of the open sessions; always 0
    uint32_t numOpened;      // open sessions; they share one card connection
    CK_FLAGS sessionFlags;   // flags of the last successful C_OpenSession
    CK_BBOOL hasLoggedIn;    // C_Login succeeded and no C_Logout followed
    CK_BYTE digestActive;
    CK_BYTE verifyActive;
    CK_MECHANISM_PTR pSignMech;  // the caller's mechanism: only the mark that signing is armed
    P11Object caCert;
    P11Object userCert;
    P11Object userKey;
    CK_BYTE bFindObjectsInit;        // an object search is active
    CK_OBJECT_HANDLE* foundObjects;  // heap array owned by the context
    int32_t numFound;
    int32_t nextFound;
    VESKPublicKey* hKey;       // the one session public key object, or null
    uint32_t digestAlgorithm;  // 0 none, 1 SHA-1, 2 SHA-256
};

extern "C" {
// The one context; null while none exists.
extern VESKP11Context* veskP11Context;
}

// A new zero-filled context in veskP11Context; false when memory runs out.
bool VESKP11CreateContext();
// Frees the context record with what its object records and search own, and clears
// veskP11Context (the card library handle and the reader name are the caller's).
void VESKP11FreeContext();

// The one slot.
constexpr CK_SLOT_ID VESKP11_SLOT_ID = 0;

// A handle is the numeric value of a record's address; no handle is ever 0.
inline CK_ULONG VESKP11HandleOf(const void* record)
{
    return static_cast<CK_ULONG>(reinterpret_cast<uintptr_t>(record));
}

// Every session gets the context's address as its handle.
inline CK_SESSION_HANDLE VESKP11SessionHandle()
{
    return VESKP11HandleOf(veskP11Context);
}

// A session handle is accepted when it equals the live context's address, whether or not a
// session is still open.
inline bool VESKP11IsSessionHandle(CK_SESSION_HANDLE hSession)
{
    return veskP11Context != nullptr && hSession == VESKP11SessionHandle();
}
