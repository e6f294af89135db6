// Records that the certificate operations of the card API exchange with their callers.
#pragma once

#include <cstdint>

// Filled by VESKGetCertificateProperties; its eight buffers come from the handle registry and are
// freed by VESKFreeCertificateProperties.
struct VESKCertificateProperties {
    uint8_t* certDer;
    uint64_t certDerLen;
    uint64_t publicExponent;
    uint8_t* modulus;
    uint64_t modulusLen;
    char* issuerString;
    uint8_t* issuerDer;
    uint64_t issuerDerLen;
    char* serialString;  // no terminator
    uint64_t serialStringLen;
    uint8_t* serialDer;
    uint64_t serialDerLen;
    char* subjectString;
    uint8_t* subjectDer;
    uint64_t subjectDerLen;
};

// An RSA public key; modulus points at the caller's buffer (big-endian, no leading 0x00 octet).
struct VESKPublicKey {
    uint64_t modulusLen;
    uint64_t exponent;
    uint8_t* modulus;
};

// Room of the modulus buffer a VESKPublicKey points at: enough for a 2048-bit key.
inline constexpr uint64_t VESK_MODULUS_BUFFER_SIZE = 256;
