// DER readers: one element at a time from a cursor, plus the Name text of certificates.
//
// Every reader takes the next element whatever its class and tag; the caller's position in the
// structure says what it is. On success the cursor has moved past the whole element. On failure it
// is unchanged and the outputs are empty (null address, length 0, value 0, no text). Outputs marked
// optional may be null. Texts are string values whose one reference belongs to the caller.
#pragma once

#include "DerCursor.h"
#include "PlatformValue.h"

#include <cstdint>

// CN, C, L, O and OU. A type missing from the table is written as its dotted text.
extern const DerShortNameTable derShortNames;

extern "C" {

// class: bits 7-6 of the identifier; primitive: 1 when bit 5 is clear; tag: bits 4-0 as they stand.
// All outputs are optional.
bool parseHeader(DerCursor* cursor, uint32_t* derClass, int* primitive, uint32_t* tag, const uint8_t** content,
                 uint32_t* contentLength);

// The first content octet; an empty content fails.
bool parseBoolean(DerCursor* cursor, uint8_t* value);
// The content folded big-endian into 32 bits (only the last four octets count, no sign); empty gives 0.
bool parseInteger(DerCursor* cursor, uint32_t* value);
bool parseNull(DerCursor* cursor);

// Content address and length; the bit string's unused-bits octet is part of its content.
bool parseBitString(DerCursor* cursor, const uint8_t** content, uint32_t* contentLength);
bool parseOctetString(DerCursor* cursor, const uint8_t** content, uint32_t* contentLength);
bool parseSequence(DerCursor* cursor, const uint8_t** content, uint32_t* contentLength);
bool parseSet(DerCursor* cursor, const uint8_t** content, uint32_t* contentLength);
bool parsePrivate(DerCursor* cursor, const uint8_t** content, uint32_t* contentLength);

// Texts; a content that does not decode fails even when no text is asked for.
bool parseOid(DerCursor* cursor, plat::Value** text);              // dotted text
bool parseUTF8String(DerCursor* cursor, plat::Value** text);       // UTF-8
bool parsePrintableString(DerCursor* cursor, plat::Value** text);  // ASCII
bool parseUTCTime(DerCursor* cursor, plat::Value** text);          // ASCII, not interpreted

// One RelativeDistinguishedName as "short name=value", from the first AttributeTypeAndValue of
// the SET; the value is a PrintableString (ASCII) or a UTF8String. Further values are skipped.
bool parseDNComponentPrintable(DerCursor* cursor, const DerShortNameTable* shortNames, plat::Value** text);
bool parseDNComponentUTF8(DerCursor* cursor, const DerShortNameTable* shortNames, plat::Value** text);

// A Name as the text of its first four RDNs, last first, joined with ",": the first RDN's value is
// ASCII, the next three UTF-8. Fewer than four RDNs give no text.
bool parseIssuerOrSubject(DerCursor* cursor, plat::Value** text);

}  // extern "C"
