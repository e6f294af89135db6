/*
 * Writes an attribute template to the trace, entry by entry, for calls that receive or return one.
 * VESKP11PrintTemplate prints a header line per entry with its type, the low half of its address
 * and its length, then hands entries that hold a value to printTypedValue. That picks a form by
 * attribute type and length: a named constant, a boolean, a number, a date, or address and length
 * only. When it returns false the caller prints a plain form with just the length. Nothing is
 * stored or changed, and the name tables are constant.
 */
#include "VESKP11Diagnostics.h"
#include "VESKP11Names.h"
#include "VESKP11Trace.h"

#include <cstdint>
#include <cstring>
#include <span>

namespace {

// Names for the header line of each entry. A type missing here still prints, with its number and
// "unknown type", so a gap costs only the name.
const VESKP11Name kAttributeTypes[] = {
    VESKP11_NAME(CKA_CLASS),
    VESKP11_NAME(CKA_TOKEN),
    VESKP11_NAME(CKA_PRIVATE),
    VESKP11_NAME(CKA_LABEL),
    VESKP11_NAME(CKA_APPLICATION),
    VESKP11_NAME(CKA_VALUE),
    VESKP11_NAME(CKA_CERTIFICATE_TYPE),
    VESKP11_NAME(CKA_ISSUER),
    VESKP11_NAME(CKA_SERIAL_NUMBER),
    VESKP11_NAME(CKA_KEY_TYPE),
    VESKP11_NAME(CKA_SUBJECT),
    VESKP11_NAME(CKA_ID),
    VESKP11_NAME(CKA_SENSITIVE),
    VESKP11_NAME(CKA_ENCRYPT),
    VESKP11_NAME(CKA_DECRYPT),
    VESKP11_NAME(CKA_WRAP),
    VESKP11_NAME(CKA_UNWRAP),
    VESKP11_NAME(CKA_SIGN),
    VESKP11_NAME(CKA_SIGN_RECOVER),
    VESKP11_NAME(CKA_VERIFY),
    VESKP11_NAME(CKA_VERIFY_RECOVER),
    VESKP11_NAME(CKA_DERIVE),
    VESKP11_NAME(CKA_START_DATE),
    VESKP11_NAME(CKA_END_DATE),
    VESKP11_NAME(CKA_MODULUS),
    VESKP11_NAME(CKA_MODULUS_BITS),
    VESKP11_NAME(CKA_PUBLIC_EXPONENT),
    VESKP11_NAME(CKA_PRIVATE_EXPONENT),
    VESKP11_NAME(CKA_PRIME_1),
    VESKP11_NAME(CKA_PRIME_2),
    VESKP11_NAME(CKA_EXPONENT_1),
    VESKP11_NAME(CKA_EXPONENT_2),
    VESKP11_NAME(CKA_COEFFICIENT),
    VESKP11_NAME(CKA_PRIME),
    VESKP11_NAME(CKA_SUBPRIME),
    VESKP11_NAME(CKA_BASE),
    VESKP11_NAME(CKA_VALUE_BITS),
    VESKP11_NAME(CKA_VALUE_LEN),
};

const VESKP11Name kObjectClasses[] = {
    VESKP11_NAME(CKO_DATA),        VESKP11_NAME(CKO_CERTIFICATE), VESKP11_NAME(CKO_PUBLIC_KEY),
    VESKP11_NAME(CKO_PRIVATE_KEY), VESKP11_NAME(CKO_SECRET_KEY),  VESKP11_NAME(CKO_VENDOR_DEFINED),
};

// CKK_CAST128 and CKK_CAST5 are one number, so a lookup by value can show only one of the two
// names.
const VESKP11Name kKeyTypes[] = {
    VESKP11_NAME(CKK_RSA),
    VESKP11_NAME(CKK_DSA),
    VESKP11_NAME(CKK_DH),
    VESKP11_NAME(CKK_ECDSA),
    VESKP11_NAME(CKK_KEA),
    VESKP11_NAME(CKK_GENERIC_SECRET),
    VESKP11_NAME(CKK_RC2),
    VESKP11_NAME(CKK_RC4),
    VESKP11_NAME(CKK_DES),
    VESKP11_NAME(CKK_DES2),
    VESKP11_NAME(CKK_DES3),
    VESKP11_NAME(CKK_CAST),
    VESKP11_NAME(CKK_CAST3),
    // The standard's other name of CKK_CAST128, which the installed header lacks.
    VESKP11Name{CKK_CAST128, "CKK_CAST5"},
    VESKP11_NAME(CKK_RC5),
    VESKP11_NAME(CKK_IDEA),
    VESKP11_NAME(CKK_SKIPJACK),
    VESKP11_NAME(CKK_BATON),
    VESKP11_NAME(CKK_JUNIPER),
    VESKP11_NAME(CKK_CDMF),
    VESKP11_NAME(CKK_VENDOR_DEFINED),
};

const VESKP11Name kCertificateTypes[] = {
    VESKP11_NAME(CKC_X_509),
    VESKP11_NAME(CKC_VENDOR_DEFINED),
};

// Types whose CK_ULONG value is shown with its name from a table.
struct NamedValueForm {
    CK_ATTRIBUTE_TYPE type;
    const char* form;
    std::span<const VESKP11Name> names;
    const char* otherwise;
};

// One row per type whose value is an enumerated number. A further type of this kind needs only a
// row here and a table above it, since printTypedValue walks the rows.
const NamedValueForm kNamedValueForms[] = {
    {CKA_CLASS, "CKO_OBJECT_CLASS", kObjectClasses, "unknown object class"},
    {CKA_KEY_TYPE, "CK_KEY_TYPE", kKeyTypes, "unknown key type"},
    {CKA_CERTIFICATE_TYPE, "CK_CERTIFICATE_TYPE", kCertificateTypes, "unknown certificate type"},
};

// Numbers in these lines show their low 32 bits; "%d" reads them signed.
int low32(CK_ULONG value)
{
    // The step through uint32_t drops the upper half before the sign is applied: a length of all
    // one bits, which PKCS#11 uses for an unavailable value, shows as -1.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}
unsigned lowAddress(const void* address)
{
    // "%08x" takes a 32-bit argument, so a 64-bit address must be cut first. Two addresses that
    // differ only in their upper halves look alike in the trace.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

// Reads sizeof(CK_ULONG) bytes, so the caller must have checked the length. The copy also serves a
// pValue that is not aligned for a CK_ULONG, where a direct dereference would not be valid.
CK_ULONG ulongValue(const CK_ATTRIBUTE& a)
{
    CK_ULONG value = 0;
    memcpy(&value, a.pValue, sizeof value);
    return value;
}

bool isBooleanType(CK_ATTRIBUTE_TYPE type)
{
    switch (type) {
    case CKA_TOKEN:
    case CKA_PRIVATE:
    case CKA_SENSITIVE:
    case CKA_ENCRYPT:
    case CKA_DECRYPT:
    case CKA_WRAP:
    case CKA_UNWRAP:
    case CKA_SIGN:
    case CKA_SIGN_RECOVER:
    case CKA_VERIFY:
    case CKA_VERIFY_RECOVER:
    case CKA_DERIVE:
    // These four have no entry in kAttributeTypes, so their header line says "unknown type" while
    // their value still shows as TRUE or FALSE.
    case 0x163:
    case 0x164:
    case 0x165:
    case 0x170:  // local, never extractable, always sensitive, modifiable
        return true;
    default:
        return false;
    }
}

// Types whose content stays out of the trace. CKA_VALUE is among them, which can hold key
// material.
bool isByteStringType(CK_ATTRIBUTE_TYPE type)
{
    switch (type) {
    case CKA_LABEL:
    case CKA_APPLICATION:
    case CKA_VALUE:
    case CKA_ISSUER:
    case CKA_SERIAL_NUMBER:
    case CKA_SUBJECT:
        return true;
    default:
        return false;
    }
}

// The lines of one entry's value; false when no typed form fits and the plain form is due.
bool printTypedValue(int i, const CK_ATTRIBUTE& a)
{
    const CK_ULONG len = a.ulValueLen;
    for (const NamedValueForm& named : kNamedValueForms) {
        if (a.type != named.type)
            continue;
        // A known type with an unexpected length, say CKA_CLASS with 4 bytes, falls to the plain
        // form instead of being read past its end.
        if (len != 8)
            return false;
        const CK_ULONG v = ulongValue(a);
        VESK_TraceParam("ckAttribute[%d]:(%s)pValue=0x%08x(%s)", i, named.form, static_cast<uint32_t>(v),
                        VESKP11NameOf(named.names, v, named.otherwise));
        return true;
    }
    if (isBooleanType(a.type)) {
        if (len != 1)
            return false;
        const unsigned char v = *static_cast<const unsigned char*>(a.pValue);
        VESK_TraceParam("ckAttribute[%d]:(CK_BBOOL)pValue=0x%08x(%s)", i, static_cast<unsigned>(v),
                        v != 0 ? "TRUE" : "FALSE");
        return true;
    }
    // Shorter numbers are accepted here, unlike the named values above; the bound keeps the copy
    // inside v.
    if (a.type == CKA_VALUE_BITS || a.type == CKA_VALUE_LEN) {
        if (len > 8)
            return false;
        // The number in those bytes, in host byte order.
        CK_ULONG v = 0;
        // v starts at zero, so bytes not supplied count as zero. On a little-endian host the two
        // bytes 00 04 give 0x0400 and print as 0x00000400(1024).
        memcpy(&v, a.pValue, len);
        VESK_TraceParam("ckAttribute[%d]:(CK_ULONG)pValue=0x%08x(%d)", i, static_cast<uint32_t>(v), low32(v));
        return true;
    }
    if (a.type == CKA_START_DATE || a.type == CKA_END_DATE) {
        if (len != 8)
            return false;
        // Nine bytes, all zero: eight for the CK_DATE characters and one that ends the string for
        // "%8s".
        char date[9] = {};
        memcpy(date, a.pValue, 8);  // the value has no terminator
        VESK_TraceParam("ckAttribute[%d]:(CK_DATE)pValue=%8s", i, date);
        return true;
    }
    if (isByteStringType(a.type)) {
        // Address and length only: no byte of the value.
        VESK_TraceParam("ckAttribute[%d]:(CK_UCHAR *)pValue", i);
        VESK_TraceParam("ckAttribute[i]:0x%08x", lowAddress(a.pValue));
        VESK_TraceParam("ckAttribute[i]:%d", low32(len));
        return true;
    }
    // Reached by types without a typed form, such as CKA_MODULUS, CKA_ID or CKA_PRIVATE_EXPONENT;
    // their bytes are not printed either.
    return false;
}

}  // namespace

extern "C" void VESKP11PrintTemplate(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    if (pTemplate == nullptr)
        return;
    for (CK_ULONG n = 0; n < ulCount; ++n) {
        const CK_ATTRIBUTE& a = pTemplate[n];
        const int i = low32(n);
        VESK_TraceParam("ckAttribute[%d]:type=%d(%s) ,pValue=0x%08x, ulValueLen=%d", i, low32(a.type),
                        VESKP11NameOf(kAttributeTypes, a.type, "unknown type"), lowAddress(a.pValue),
                        low32(a.ulValueLen));
        // A null pValue is normal in a size query. Skipping it and empty values here lets
        // printTypedValue read pValue without checks of its own.
        if (a.pValue == nullptr || a.ulValueLen == 0)
            continue;
        if (!printTypedValue(i, a)) {
            VESK_TraceParam("ckAttribute[%d]:(CK_UCHAR *)pValue", i);
            VESK_TraceParam("ckAttribute[i]:%d", low32(a.ulValueLen));
        }
    }
}
