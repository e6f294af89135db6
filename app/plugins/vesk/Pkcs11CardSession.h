// The application's PKCS#11 client for one card operation: start-up with the PIN, signatures,
// verifications and the user certificate, then the closing sequence. Every call reaches the module
// through its function list only, in a fixed order; failures come back as card error codes.
//
// Order of use: setFunctionList, initialize, then (only while the code is 0) any number of sign,
// verify or userCertificate, then finalize in every case. An object serves one card operation.
#pragma once

#include <p11-kit/pkcs11.h>

#include <vector>

#include "CardErrorCode.h"
#include "RsaPublicKeyParts.h"

class Pkcs11CardSession {
public:
    CK_FUNCTION_LIST_PTR functionList = nullptr;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE privateKey = 0;  // the first private key, searched on the first signature
    CK_OBJECT_HANDLE publicKey = 0;   // the session key made for verification

    // Calls the module's C_GetFunctionList with the address of functionList; its CK_RV unchanged.
    CK_RV setFunctionList(CK_C_GetFunctionList getFunctionList);

    // Texts and the PIN are NUL-terminated UTF-8; the module gets the bytes before the NUL.
    CardErrorCode initialize(const char* pin);
    // The signature keeps the length the module reported first, also when the signing call fails.
    CardErrorCode sign(const char* text, std::vector<CK_BYTE>& signature);
    CardErrorCode verify(const char* text, const CK_BYTE* signature, CK_ULONG signatureLength);
    // Writes the certificate only when an object labelled "USERCERT" was read.
    CardErrorCode userCertificate(std::vector<CK_BYTE>& certificate);
    // The CK_RV of C_Finalize.
    CK_RV finalize();

    CK_OBJECT_HANDLE findPrivateKey();
    std::vector<CK_BYTE> digestInfoSha256(const char* text);  // always 51 bytes
    CK_OBJECT_HANDLE publicKeyObject();
    RsaPublicKeyParts readPublicKeyParts();
};
