#include "VESKP11Diagnostics.h"
#include "VESKP11Trace.h"

#include <cstdint>
#include <cstring>
#include <span>

namespace {

struct Name {
    CK_ULONG value;
    const char* name;
};

const Name kAttributeTypes[] = {
    {0x0, "CKA_CLASS"},
    {0x1, "CKA_TOKEN"},
    {0x2, "CKA_PRIVATE"},
    {0x3, "CKA_LABEL"},
    {0x10, "CKA_APPLICATION"},
    {0x11, "CKA_VALUE"},
    {0x80, "CKA_CERTIFICATE_TYPE"},
    {0x81, "CKA_ISSUER"},
    {0x82, "CKA_SERIAL_NUMBER"},
    {0x100, "CKA_KEY_TYPE"},
    {0x101, "CKA_SUBJECT"},
    {0x102, "CKA_ID"},
    {0x103, "CKA_SENSITIVE"},
    {0x104, "CKA_ENCRYPT"},
    {0x105, "CKA_DECRYPT"},
    {0x106, "CKA_WRAP"},
    {0x107, "CKA_UNWRAP"},
    {0x108, "CKA_SIGN"},
    {0x109, "CKA_SIGN_RECOVER"},
    {0x10A, "CKA_VERIFY"},
    {0x10B, "CKA_VERIFY_RECOVER"},
    {0x10C, "CKA_DERIVE"},
    {0x110, "CKA_START_DATE"},
    {0x111, "CKA_END_DATE"},
    {0x120, "CKA_MODULUS"},
    {0x121, "CKA_MODULUS_BITS"},
    {0x122, "CKA_PUBLIC_EXPONENT"},
    {0x123, "CKA_PRIVATE_EXPONENT"},
    {0x124, "CKA_PRIME_1"},
    {0x125, "CKA_PRIME_2"},
    {0x126, "CKA_EXPONENT_1"},
    {0x127, "CKA_EXPONENT_2"},
    {0x128, "CKA_COEFFICIENT"},
    {0x130, "CKA_PRIME"},
    {0x131, "CKA_SUBPRIME"},
    {0x132, "CKA_BASE"},
    {0x160, "CKA_VALUE_BITS"},
    {0x161, "CKA_VALUE_LEN"},
};

const Name kObjectClasses[] = {
    {0x0, "CKO_DATA"},
    {0x1, "CKO_CERTIFICATE"},
    {0x2, "CKO_PUBLIC_KEY"},
    {0x3, "CKO_PRIVATE_KEY"},
    {0x4, "CKO_SECRET_KEY"},
    {0x80000000, "CKO_VENDOR_DEFINED"},
};

const Name kKeyTypes[] = {
    {0x0, "CKK_RSA"},
    {0x1, "CKK_DSA"},
    {0x2, "CKK_DH"},
    {0x3, "CKK_ECDSA"},
    {0x5, "CKK_KEA"},
    {0x10, "CKK_GENERIC_SECRET"},
    {0x11, "CKK_RC2"},
    {0x12, "CKK_RC4"},
    {0x13, "CKK_DES"},
    {0x14, "CKK_DES2"},
    {0x15, "CKK_DES3"},
    {0x16, "CKK_CAST"},
    {0x17, "CKK_CAST3"},
    {0x18, "CKK_CAST5"},
    {0x19, "CKK_RC5"},
    {0x1A, "CKK_IDEA"},
    {0x1B, "CKK_SKIPJACK"},
    {0x1C, "CKK_BATON"},
    {0x1D, "CKK_JUNIPER"},
    {0x1E, "CKK_CDMF"},
    {0x80000000, "CKK_VENDOR_DEFINED"},
};

const Name kCertificateTypes[] = {
    {0x0, "CKC_X_509"},
    {0x80000000, "CKC_VENDOR_DEFINED"},
};

const char* lookUp(std::span<const Name> table, CK_ULONG value, const char* otherwise)
{
    for (const Name& row : table)
        if (row.value == value)
            return row.name;
    return otherwise;
}

// Types whose CK_ULONG value is shown with its name from a table.
struct NamedValueForm {
    CK_ATTRIBUTE_TYPE type;
    const char* form;
    std::span<const Name> names;
    const char* otherwise;
};

const NamedValueForm kNamedValueForms[] = {
    {CKA_CLASS, "CKO_OBJECT_CLASS", kObjectClasses, "unknown object class"},
    {CKA_KEY_TYPE, "CK_KEY_TYPE", kKeyTypes, "unknown key type"},
    {CKA_CERTIFICATE_TYPE, "CK_CERTIFICATE_TYPE", kCertificateTypes, "unknown certificate type"},
};

// Numbers in these lines show their low 32 bits; "%d" reads them signed.
int low32(CK_ULONG value)
{
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}
unsigned lowAddress(const void* address)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

CK_ULONG ulongValue(const CK_ATTRIBUTE& a)
{
    CK_ULONG value = 0;
    memcpy(&value, a.pValue, sizeof value);
    return value;
}

bool isBooleanType(CK_ATTRIBUTE_TYPE type)
{
    switch (type) {
    case CKA_TOKEN: case CKA_PRIVATE: case CKA_SENSITIVE: case CKA_ENCRYPT: case CKA_DECRYPT:
    case CKA_WRAP: case CKA_UNWRAP: case CKA_SIGN: case CKA_SIGN_RECOVER: case CKA_VERIFY:
    case CKA_VERIFY_RECOVER: case CKA_DERIVE:
    case 0x163: case 0x164: case 0x165: case 0x170:  // local, never extractable, always sensitive, modifiable
        return true;
    default:
        return false;
    }
}

bool isByteStringType(CK_ATTRIBUTE_TYPE type)
{
    switch (type) {
    case CKA_LABEL: case CKA_APPLICATION: case CKA_VALUE: case CKA_ISSUER: case CKA_SERIAL_NUMBER:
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
        if (len != 8)
            return false;
        const CK_ULONG v = ulongValue(a);
        VESK_TraceParam("ckAttribute[%d]:(%s)pValue=0x%08x(%s)", i, named.form, static_cast<uint32_t>(v),
                        lookUp(named.names, v, named.otherwise));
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
    if (a.type == CKA_VALUE_BITS || a.type == CKA_VALUE_LEN) {
        if (len > 8)
            return false;
        // The number in those bytes, in host byte order.
        CK_ULONG v = 0;
        memcpy(&v, a.pValue, len);
        VESK_TraceParam("ckAttribute[%d]:(CK_ULONG)pValue=0x%08x(%d)", i, static_cast<uint32_t>(v), low32(v));
        return true;
    }
    if (a.type == CKA_START_DATE || a.type == CKA_END_DATE) {
        if (len != 8)
            return false;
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
                        lookUp(kAttributeTypes, a.type, "unknown type"), lowAddress(a.pValue), low32(a.ulValueLen));
        if (a.pValue == nullptr || a.ulValueLen == 0)
            continue;
        if (!printTypedValue(i, a)) {
            VESK_TraceParam("ckAttribute[%d]:(CK_UCHAR *)pValue", i);
            VESK_TraceParam("ckAttribute[i]:%d", low32(a.ulValueLen));
        }
    }
}
