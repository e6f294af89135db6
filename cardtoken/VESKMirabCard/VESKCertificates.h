// The certificate step inside the card API: load a certificate file and parse it into the four
// fields the card library uses, and the conversions of those fields into the caller's records.
#pragma once

#include "PlatformValue.h"
#include "VESKCertTypes.h"
#include "VESKHandle.h"

#include <cstddef>
#include <cstdint>

// Loads and parses the certificate of the part (login needed, also for the CA certificate). On
// success *certData is a data value with the DER certificate and *fields a dictionary of data
// values: "serialNumber" (content octets of the INTEGER), "subject" and "issuer" (DER Names) and
// "subjectPublicKey" (the DER RSAPublicKey inside the BIT STRING); the caller releases both.
int _VESKFindCert(VESKHandle* handle, uint32_t part, uint32_t certType, plat::Value** certData, plat::Value** fields);

// The checks before a part's certificate or key is used: the part number is 1 or 2 (else {99, 0},
// "bad proc type") and the part's login probe answers 1 (else {5, 0}, "The card is not logged in").
// Use it through VESK_PART_LOGGED_IN, which passes the caller's location for the trace line.
bool VESKPartLoggedIn(VESKHandle* handle, uint32_t part, const char* srcPath, int32_t line);
#define VESK_PART_LOGGED_IN(handle, part) VESKPartLoggedIn((handle), (part), __FILE__, __LINE__)

// The parse part of _VESKFindCert: false with {19, platform status} when the bytes are no
// certificate or a field cannot be had.
bool VESKParseCertificate(VESKHandle* handle, const uint8_t* der, size_t length, plat::Value** certData,
                          plat::Value** fields);

// The members of VESKGetCertificateProperties from the parsed certificate, and the key of
// VESKGetPubKey: false with the kind set (19, or 6 when memory runs out, or 11 for a modulus
// longer than the caller's buffer); members filled before a failure stay set.
bool VESKFillCertificateProperties(VESKHandle* handle, const plat::Value* certData, const plat::Value* fields,
                                   VESKCertificateProperties* cert);
bool VESKFillPublicKey(VESKHandle* handle, const plat::Value* fields, VESKPublicKey* key);
