// The public half of the card's key pair as read from the private-key object.
#pragma once

#include <p11-kit/pkcs11.h>

#include <memory>

struct RsaPublicKeyParts {
    std::unique_ptr<CK_BYTE[]> exponentBytes;  // CKA_PUBLIC_EXPONENT
    std::unique_ptr<CK_BYTE[]> modulusBytes;   // CKA_MODULUS
    CK_ULONG modulusLength = 0;
    CK_ULONG exponentLength = 0;
};
