// The three token objects (CA certificate, user certificate, private key) as the search rebuilds
// them, and the one session public key. Their handles are the addresses of their records.
#pragma once

#include "VESKP11Context.h"
#include "VESKP11Globals.h"

#include <p11-kit/pkcs11.h>

// The token objects' handles, fixed for the life of the context.
inline CK_OBJECT_HANDLE VESKP11CaCertHandle(const VESKP11Context* context)
{
    return VESKP11HandleOf(&context->caCert);
}
inline CK_OBJECT_HANDLE VESKP11UserCertHandle(const VESKP11Context* context)
{
    return VESKP11HandleOf(&context->userCert);
}
inline CK_OBJECT_HANDLE VESKP11UserKeyHandle(const VESKP11Context* context)
{
    return VESKP11HandleOf(&context->userKey);
}

// The created public key's handle, or 0 while none exists.
inline CK_OBJECT_HANDLE VESKP11CreatedKeyHandle(const VESKP11Context* context)
{
    return context->hKey != nullptr ? VESKP11HandleOf(context->hKey) : 0;
}

// Ends the active search: frees its handles and clears its state.
void VESKP11EndSearch(VESKP11Context* context);
// Releases what one object record owns (certificate properties, exponent bytes) and empties it.
void VESKP11ReleaseObject(P11Object* record);
// Releases what the three records and the search own and empties them (for freeing the context).
void VESKP11ReleaseObjects(VESKP11Context* context);
