/*
 * Helpers for object attributes: a digest-based object ID, the shortest byte form of a public
 * exponent, and the reading of one attribute from a template. For number attributes get_attr_rec
 * converts by the host's byte order, which isBigEndian probes; for byte attributes it hands out a
 * pointer. The two VESK functions wrap an inner function in trace lines and return 1 for success,
 * 0 for failure.
 */
#include "VESKP11Util.h"

#include "VESKP11Context.h"
#include "VESKP11Trace.h"
#include "VESKUtil.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kIdSize = 32;
constexpr size_t kNumberBytes = 8;

bool isNumberType(CK_ATTRIBUTE_TYPE type)
{
    return type == CKA_CLASS || type == CKA_TOKEN || type == CKA_CERTIFICATE_TYPE || type == CKA_KEY_TYPE;
}

bool isByteType(CK_ATTRIBUTE_TYPE type)
{
    return type == CKA_LABEL || type == CKA_VALUE || type == CKA_ID || type == CKA_MODULUS
           || type == CKA_PUBLIC_EXPONENT;
}

// Up to 8 bytes as an integer in host order: the first ones, least significant first, on a
// little-endian host; the last ones, most significant first, on a big-endian host.
CK_ULONG hostNumber(const CK_ATTRIBUTE& entry)
{
    if (isBigEndian())
        return VESKP11BigEndianNumber(entry.pValue, entry.ulValueLen);
    if (entry.pValue == nullptr)
        return 0;
    const auto* bytes = static_cast<const uint8_t*>(entry.pValue);
    CK_ULONG value = 0;
    // Runs from the last byte down so that the first ends up lowest: 01 02 gives 0x0201. Shorter
    // values are widened with zeros, and bytes past the eighth are ignored.
    for (CK_ULONG i = std::min<CK_ULONG>(entry.ulValueLen, kNumberBytes); i > 0; --i)
        value = value << 8 | bytes[i - 1];
    return value;
}

int setObjectID(const uint8_t* data, uint64_t dataLen, uint32_t algorithm, uint8_t* id, uint64_t idLen)
{
    if (id == nullptr || idLen < kIdSize || dataLen > INT32_MAX) {
        // Nothing may be written past a short ID buffer, and the card library takes 32-bit lengths.
        P11_TRACE_ERR("VESKSetObjectID():bad parameter");
        return 0;
    }
    VESKHandle* const card = veskP11Context != nullptr ? veskP11Context->cardHandle : nullptr;
    const int initialised = VESKDigestInit(card, algorithm);
    if (initialised == 0) {
        P11_TRACE_SYSERR("VESKDigestInit", initialised);
        return 0;
    }
    const int updated = VESKDigestUpdate(card, data, static_cast<int32_t>(dataLen));
    if (updated == 0) {
        P11_TRACE_SYSERR("VESKDigestUpdate", updated);
        return 0;
    }
    // A SHA-1 digest fills only the first 20 bytes of the ID.
    uint8_t digest[kIdSize] = {};
    // Written to a local block first: id stays unchanged if this step fails, and a SHA-1 ID gets
    // zeros in bytes 20 to 31 instead of old contents.
    const int finished = VESKDigestFinal(card, digest);
    if (finished == 0) {
        P11_TRACE_SYSERR("VESKDigestFinal", finished);
        return 0;
    }
    memcpy(id, digest, kIdSize);
    return 1;
}

// Stores the exponent most significant byte first without leading zeros: 65537 gives 01 00 01 and
// a count of 3. On success the caller owns the block and releases it with free. An exponent of
// zero fails, leaving a null pointer and a count of 0.
int normalizePublicExponent(uint64_t exponent, CK_BYTE** bytes, CK_ULONG* count)
{
    if (bytes == nullptr || count == nullptr)
        return 0;
    *bytes = nullptr;
    *count = 0;
    auto* block = static_cast<CK_BYTE*>(calloc(1, kNumberBytes));
    if (block == nullptr)
        return 0;
    CK_ULONG stored = 0;
    for (int shift = 56; shift >= 0; shift -= 8) {
        const CK_BYTE byte = static_cast<CK_BYTE>(exponent >> shift);
        if (byte != 0 || stored != 0)
            block[stored++] = byte;
    }
    if (stored == 0) {
        free(block);
        return 0;
    }
    *bytes = block;
    *count = stored;
    return 1;
}

}  // namespace

extern "C" {

int VESKSetObjectID(const uint8_t* data, uint64_t dataLen, uint32_t algorithm, uint8_t* id, uint64_t idLen)
{
    P11_TRACE_ENTER("VESKSetObjectID");
    const int result = setObjectID(data, dataLen, algorithm, id, idLen);
    P11_TRACE_EXIT("VESKSetObjectID", result);
    return result;
}

int VESKNormalizePublicExponent(uint64_t exponent, CK_BYTE** bytes, CK_ULONG* count)
{
    P11_TRACE_ENTER("VESKNormalizePublicExponent");
    const int result = normalizePublicExponent(exponent, bytes, count);
    P11_TRACE_EXIT("VESKNormalizePublicExponent", result);
    return result;
}

bool isBigEndian(void)
{
    const uint16_t probe = 0x0102;
    uint8_t first = 0;
    memcpy(&first, &probe, 1);
    return first == 0x01;
}

}  // extern "C"

CK_ULONG VESKP11BigEndianNumber(const void* value, CK_ULONG length)
{
    if (value == nullptr)
        return 0;
    const auto* bytes = static_cast<const uint8_t*>(value);
    CK_ULONG number = 0;
    // Starts late enough to keep only the last 8 bytes: a length of 10 starts at index 2, a length
    // of 3 at index 0.
    for (CK_ULONG i = length > kNumberBytes ? length - kNumberBytes : 0; i < length; ++i)
        number = number << 8 | bytes[i];
    return number;
}

// The type decides what value must point to: a CK_BBOOL for CKA_TOKEN, a CK_ULONG for the other
// number types, a pointer for byte types. That pointer is the template's own, not a copy. *length
// is the entry's length even if the number was widened, so 4 for a four-byte CKA_CLASS. A false
// return leaves both outputs untouched.
bool get_attr_rec(const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount, CK_ATTRIBUTE_TYPE type, void* value,
                  CK_ULONG* length)
{
    P11_TRACE_ENTER("get_attr_rec");
    if (pTemplate == nullptr || !(isNumberType(type) || isByteType(type)))
        return false;
    // Only the first entry of the type counts.
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        const CK_ATTRIBUTE& entry = pTemplate[i];
        if (entry.type != type)
            continue;
        // Has to come before the isNumberType test, which accepts CKA_TOKEN too: a whole CK_ULONG
        // would overrun the caller's one-byte CK_BBOOL.
        if (type == CKA_TOKEN)
            *static_cast<CK_BBOOL*>(value) = static_cast<CK_BBOOL>(hostNumber(entry));  // its low byte
        else if (isNumberType(type))
            *static_cast<CK_ULONG*>(value) = hostNumber(entry);
        else
            *static_cast<CK_VOID_PTR*>(value) = entry.pValue;
        *length = entry.ulValueLen;
        return true;
    }
    return false;
}
