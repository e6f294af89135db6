// Counted bytes into the module's string, number and data values, and into dictionaries of them.
// Every value handed out carries one reference that belongs to the caller.
#pragma once

#include "PlatformData.h"
#include "PlatformValue.h"

#include <cstdint>

extern "C" {

// A new number value holding the integer.
plat::Value* CFNumberWithInt(int32_t value);

// The dotted text of an OBJECT IDENTIFIER's content ("2.5.4.3"); an empty content gives an empty text.
// Null when the content is absent or does not decode (a last octet with bit 7 set, or a
// subidentifier that does not fit in 32 bits).
plat::Value* CFStringWithOID(const PlatCountedData* oid);

// A new string value from the bytes up to the first zero byte (all of them when there is none),
// decoded with the encoding. Null when the bytes are absent or do not decode.
plat::Value* CFStringWithCString(const uint8_t* bytes, uint64_t length, plat::TextEncoding encoding);

// Store under the key: a data value with a copy of the bytes; the ASCII text up to the first zero
// byte; the first 4 bytes as a host-order signed 32-bit number. Nothing is stored when the
// dictionary, the key or the bytes are absent, or when the bytes do not convert.
void CFDictionarySetCssmData(plat::Value* dictionary, const plat::Value* key, const PlatCountedData* bytes);
void CFDictionarySetCssmDataAsString(plat::Value* dictionary, const plat::Value* key, const PlatCountedData* bytes);
void CFDictionarySetCssmDataAsNumber(plat::Value* dictionary, const plat::Value* key, const PlatCountedData* bytes);

}  // extern "C"
