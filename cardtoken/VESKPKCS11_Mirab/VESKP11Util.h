// Helpers of the token objects: object IDs from the card library's host digest, the key's exponent
// as minimal big-endian bytes, the host byte order, and the look-up of one attribute in a template.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>

extern "C" {

// Digests the data with the card library handle's one digest context (algorithm 1 SHA-1, 2
// SHA-256) and writes 32 bytes to id, which must have room for them. 1, or 0 when a step failed
// (id unchanged). Replaces any digest running on that context.
int VESKSetObjectID(const uint8_t* data, uint64_t dataLen, uint32_t algorithm, uint8_t* id, uint64_t idLen);

// A new 8-byte malloc'd block with the exponent's bytes from its most significant non-zero byte
// on, and their count (1 to 8). 0 with both outputs cleared for the exponent 0 or no memory; 0
// without touching anything when an output place is missing. The caller frees the block.
int VESKNormalizePublicExponent(uint64_t exponent, CK_BYTE** bytes, CK_ULONG* count);

// True when the host stores the most significant byte of an integer first.
bool isBigEndian(void);

}  // extern "C"

// The last 8 bytes at most of a value as an unsigned big-endian number; no value reads 0.
CK_ULONG VESKP11BigEndianNumber(const void* value, CK_ULONG length);

// The first template entry of the type. CKA_CLASS, CKA_TOKEN, CKA_CERTIFICATE_TYPE and CKA_KEY_TYPE
// are read as a number (up to 8 bytes in host order; no value reads 0) into *(CK_ULONG*)value, but
// CKA_TOKEN into *(CK_BBOOL*)value, which keeps the number's low byte; CKA_LABEL, CKA_VALUE, CKA_ID,
// CKA_MODULUS and CKA_PUBLIC_EXPONENT hand out the entry's pointer into *(CK_VOID_PTR*)value.
// *length gets the entry's ulValueLen. Any other type is never found.
bool get_attr_rec(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, CK_ATTRIBUTE_TYPE type, void* value,
                  CK_ULONG* length);
