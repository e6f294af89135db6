/*
 * Turns counted bytes into reference-counted values and files them in dictionaries. A dictionary
 * setter checks its arguments, makes a value and hands it to store, which drops the local
 * reference once the dictionary has taken its own. A failed conversion travels as null, which
 * store skips. Each extern "C" function catches std::bad_alloc, so running out of memory shows up
 * as a null result or a missing key.
 */
#include "ValueHelpers.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

// A null pointer is accepted when the length is 0, so an empty field counts as present and a null
// pointer with a positive length does not.
bool present(const PlatCountedData* bytes)
{
    return bytes != nullptr && (bytes->data != nullptr || bytes->length == 0);
}

// Subidentifiers are base-128 groups, most significant first. One that does not fit in 32 bits is
// refused rather than wrapped: a wrapped value would name another attribute type.
bool appendOidText(const uint8_t* content, uint64_t length, std::string& text)
{
    // The longest pieces are "2.4294967215" and ".4294967295", so 24 bytes hold either with its
    // NUL.
    char number[24];
    bool first = true;
    uint64_t at = 0;
    while (at < length) {
        uint32_t value = 0;
        uint8_t octet;
        do {
            if (at == length)
                return false;  // the last octet still had bit 7 set
            // Shifting left by 7 keeps all bits only while the value is at most 0x1FFFFFF, so the
            // test has to come before the shift.
            if (value > (UINT32_MAX >> 7))
                return false;
            octet = content[at++];
            value = (value << 7) | (octet & 0x7Fu);
        } while (octet & 0x80u);

        if (first) {
            // The first subidentifier packs two arcs as 40 * arc1 + arc2. Under arcs 0 and 1 the
            // second arc stays below 40, so everything from 80 up belongs to arc 2: 0x2A (42)
            // gives "1.2", 0x55 (85) gives "2.5".
            const uint32_t arc1 = value < 80 ? value / 40 : 2;
            const uint32_t arc2 = value < 80 ? value % 40 : value - 80;
            std::snprintf(number, sizeof number, "%u.%u", arc1, arc2);
            first = false;
        } else {
            std::snprintf(number, sizeof number, ".%u", value);
        }
        text += number;
    }
    return true;
}

// Takes over the new value's reference; the dictionary keeps its own.
void store(plat::Value* dictionary, const plat::Value* key, plat::Value* value)
{
    // The holder owns the reference from here on, so it is released whether or not the dictionary
    // takes the value.
    plat::ValueHolder held(value);
    if (held)
        dictionary->set(key, held.get());
}

}  // namespace

extern "C" {

plat::Value* CFNumberWithInt(int32_t value)
{
    try {
        return plat::makeNumber(value);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

plat::Value* CFStringWithOID(const PlatCountedData* oid)
{
    if (!present(oid))
        return nullptr;
    try {
        std::string text;
        if (!appendOidText(oid->data, oid->length, text))
            return nullptr;
        return plat::makeString(text, plat::TextEncoding::ASCII);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

plat::Value* CFStringWithCString(const uint8_t* bytes, uint64_t length, plat::TextEncoding encoding)
{
    if (bytes == nullptr && length > 0)
        return nullptr;
    // The text below is built from a pointer and a length, so an absent empty input gets a real
    // address first.
    if (bytes == nullptr)
        bytes = reinterpret_cast<const uint8_t*>("");
    // The bytes 41 42 00 43 with length 4 give used = 2 and the text "AB"; without a zero byte the
    // whole length is used.
    const void* zero = length > 0 ? std::memchr(bytes, 0, length) : nullptr;
    const size_t used = zero ? static_cast<const uint8_t*>(zero) - bytes : length;
    try {
        return plat::makeString({reinterpret_cast<const char*>(bytes), used}, encoding);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void CFDictionarySetCssmData(plat::Value* dictionary, const plat::Value* key, const PlatCountedData* bytes)
{
    if (dictionary == nullptr || key == nullptr || !present(bytes))
        return;
    try {
        store(dictionary, key, plat::makeData(bytes->data, bytes->length));
    } catch (const std::bad_alloc&) {
    }
}

void CFDictionarySetCssmDataAsString(plat::Value* dictionary, const plat::Value* key, const PlatCountedData* bytes)
{
    if (dictionary == nullptr || key == nullptr || !present(bytes))
        return;
    try {
        store(dictionary, key, CFStringWithCString(bytes->data, bytes->length, plat::TextEncoding::ASCII));
    } catch (const std::bad_alloc&) {
    }
}

void CFDictionarySetCssmDataAsNumber(plat::Value* dictionary, const plat::Value* key, const PlatCountedData* bytes)
{
    if (dictionary == nullptr || key == nullptr || !present(bytes) || bytes->length < 4)
        return;
    int32_t value;
    // Copying avoids an unaligned read, as the bytes may start at any address. Bytes after the
    // fourth are ignored.
    std::memcpy(&value, bytes->data, sizeof value);
    try {
        store(dictionary, key, CFNumberWithInt(value));
    } catch (const std::bad_alloc&) {
    }
}

}  // extern "C"
