/*
 * Builds DER from the inside out: inner values are encoded first, joined with DERConcat, then
 * wrapped by DEREncodeHeader or DEREncodeSequence. The integer and sequence writers both end in
 * DEREncodeHeader, which takes its length octets from DEREncodeLength. Inputs are copied and never
 * freed here, so the caller still owns every intermediate buffer. The result pointer is cleared
 * before the checks that can fail, so a null there is what tells failure from success.
 */
#include "DerWriter.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kMaxLength = UINT32_MAX;

// Null is accepted only together with length 0; the copies below are skipped at length 0, because
// memcpy must not get a null pointer even for no bytes.
bool bytesGiven(const uint8_t* bytes, uint32_t length)
{
    return bytes != nullptr || length == 0;
}

}  // namespace

extern "C" {

void DEREncodeLength(uint8_t octets[5], uint32_t* count, uint32_t length)
{
    if (octets == nullptr)
        return;
    uint32_t written;
    if (length < 0x80) {
        octets[0] = static_cast<uint8_t>(length);
        written = 1;
    } else {
        // n counts the significant octets; stopping at 4 avoids a shift by 32, which is undefined.
        // For 300 (0x12C), n becomes 2 and the octets are 82 01 2C.
        uint32_t n = 1;
        while (n < 4 && (length >> (8 * n)) != 0)
            ++n;
        octets[0] = static_cast<uint8_t>(0x80 + n);
        for (uint32_t i = 0; i < n; ++i)
            octets[1 + i] = static_cast<uint8_t>(length >> (8 * (n - 1 - i)));
        written = 1 + n;
    }
    if (count)
        *count = written;
}

void DEREncodeHeader(uint8_t** element, uint32_t* elementLength, uint32_t derClass, int primitive, uint32_t tag,
                     const uint8_t* content, uint32_t contentLength)
{
    if (element == nullptr)
        return;
    *element = nullptr;
    if (derClass > 3 || tag > 30 || !bytesGiven(content, contentLength))
        return;
    uint8_t lengthOctets[5];
    uint32_t lengthCount = 0;
    DEREncodeLength(lengthOctets, &lengthCount, contentLength);
    const uint32_t headerSize = 1 + lengthCount;
    // Compared by subtraction because the sum itself could wrap. With the longest header, 6
    // octets, the largest content is 0xFFFFFFF9 bytes.
    if (contentLength > kMaxLength - headerSize)
        return;
    const uint32_t total = headerSize + contentLength;

    auto* out = static_cast<uint8_t*>(std::calloc(total, 1));
    if (out == nullptr)
        return;
    // Tag 31 was refused above because five set bits announce a multi-octet tag. A SEQUENCE gives
    // 0x20 | 16 = 0x30.
    out[0] = static_cast<uint8_t>((derClass << 6) | (primitive == 0 ? 0x20u : 0u) | tag);
    std::memcpy(out + 1, lengthOctets, lengthCount);
    if (contentLength > 0)
        std::memcpy(out + headerSize, content, contentLength);
    *element = out;
    if (elementLength)
        *elementLength = total;
}

void DEREncodeInteger(uint8_t** element, uint32_t* elementLength, uint32_t value)
{
    if (element == nullptr)
        return;
    // The length octets of the value, without their 0x80 + n marker, are its minimal big-endian form.
    // A value below 0x80 is one octet with the top bit clear, so the 00 in front only ever
    // takes the marker's place.
    uint8_t octets[5];
    uint32_t count = 0;
    // For 200 this writes 81 C8; C8 has its top bit set, so 00 replaces the 81 and the element is
    // 02 02 00 C8. Zero stays one octet: 02 01 00.
    DEREncodeLength(octets, &count, value);
    uint8_t* digits = octets;
    if (count > 1) {
        ++digits;
        --count;
    }
    if (digits[0] >= 0x80) {
        --digits;
        digits[0] = 0x00;
        ++count;
    }
    DEREncodeHeader(element, elementLength, 0, 1, 2, digits, count);
}

void DEREncodeSequence(uint8_t** element, uint32_t* elementLength, const uint8_t* content, uint32_t contentLength)
{
    DEREncodeHeader(element, elementLength, 0, 0, 16, content, contentLength);
}

void DERConcat(uint8_t** joined, uint32_t* joinedLength, const uint8_t* first, uint32_t firstLength,
               const uint8_t* second, uint32_t secondLength)
{
    if (joined == nullptr)
        return;
    *joined = nullptr;
    if (!bytesGiven(first, firstLength) || !bytesGiven(second, secondLength) || secondLength > kMaxLength - firstLength)
        return;
    const uint32_t total = firstLength + secondLength;
    // One byte at least, so that an empty result is still a buffer and not a failure.
    auto* out = static_cast<uint8_t*>(std::malloc(total > 0 ? total : 1));
    if (out == nullptr)
        return;
    if (firstLength > 0)
        std::memcpy(out, first, firstLength);
    if (secondLength > 0)
        std::memcpy(out + firstLength, second, secondLength);
    *joined = out;
    if (joinedLength)
        *joinedLength = total;
}

}  // extern "C"
