// DER writers. All but DEREncodeLength hand out a buffer from malloc that the caller frees with free.
// With no place for the result they do nothing; when the buffer cannot be made (no memory, or a total
// length beyond 32 bits) the result is null and the out length is left as it was.
#pragma once

#include <cstdint>

extern "C" {

// The length octets (1 to 5) and their count: short form below 128, else 0x80 + n and n octets.
void DEREncodeLength(uint8_t octets[5], uint32_t* count, uint32_t length);

// One element: identifier (class 0-3 shifted by 6, 0x20 unless primitive, tag 0-30), length octets,
// then a copy of the content. A class or tag out of range gives no element.
void DEREncodeHeader(uint8_t** element, uint32_t* elementLength, uint32_t derClass, int primitive, uint32_t tag,
                     const uint8_t* content, uint32_t contentLength);

// A universal INTEGER of the value, minimal and never negative.
void DEREncodeInteger(uint8_t** element, uint32_t* elementLength, uint32_t value);

// A universal SEQUENCE around a copy of the content.
void DEREncodeSequence(uint8_t** element, uint32_t* elementLength, const uint8_t* content, uint32_t contentLength);

// The first bytes, then the second, in one new buffer.
void DERConcat(uint8_t** joined, uint32_t* joinedLength, const uint8_t* first, uint32_t firstLength,
               const uint8_t* second, uint32_t secondLength);

}  // extern "C"
