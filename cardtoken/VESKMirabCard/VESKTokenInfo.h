// The token information file (160 bytes, counters 32-bit big-endian) as CK_TOKEN_INFO.
#pragma once

#include "VESKCardFiles.h"

#include <p11-kit/pkcs11.h>

#include <cstdint>

// Fills every field of info from the file field of the same name: texts byte for byte (the card's
// blanks stay), counters widened without sign extension, versions as {major, minor}.
void VESKTokenInfoFromFile(const uint8_t (&file)[kVESKTokenInfoFileSize], CK_TOKEN_INFO* info);
