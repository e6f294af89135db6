// The values the token objects need from a certificate: VESKCertificateProperties and the public
// key, built from the fields of the certificate step.
#include "VESKCertificates.h"

#include "CheckedStorage.h"
#include "DerReader.h"
#include "VESKAPCommandIO.h"
#include "VESKCardTrace.h"
#include "VESKUtil.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The one-octet length of serialDer holds at most 127.
constexpr size_t kMaxSerialLength = 127;

void refuse(VESKHandle* handle, uint64_t kind, const char* text, const char* srcPath, int32_t line)
{
    VESK_cmn_TraceErr(VESK_CRDLIB_GetEnv, VESK_TRACE_CRDLIB, srcPath, line, text);
    setError(&handle->error, kind, 0);
}
#define VESK_PARSE_REFUSED(handle) refuse((handle), VESK_ERR_DECODE, "DER parse failed", __FILE__, __LINE__)
#define VESK_NO_MEMORY(handle) \
    refuse((handle), VESK_ERR_NO_MEMORY, "The allocation of the memory failed", __FILE__, __LINE__)

// The bytes of a data value in the dictionary; null when there are none.
const std::vector<uint8_t>* fieldBytes(const plat::Value* fields, const char* key)
{
    const plat::Value* value = fields != nullptr ? fields->get(key) : nullptr;
    if (value == nullptr || value->kind() != plat::Value::Kind::Data || value->bytes().empty())
        return nullptr;
    return &value->bytes();
}

// A registered copy of the bytes; null (kind 6) when memory runs out.
uint8_t* registeredCopy(VESKHandle* handle, const uint8_t* bytes, size_t length)
{
    auto* copy = static_cast<uint8_t*>(CheckedStorageAllocate(length));
    if (copy == nullptr)
        VESK_NO_MEMORY(handle);
    else
        memcpy(copy, bytes, length);
    return copy;
}

// The RSAPublicKey SEQUENCE { modulus INTEGER, publicExponent INTEGER }: the modulus without the
// 00 octet that DER puts in front of a set top bit, and the exponent folded into 32 bits (0 when
// it cannot be read). False when there is no modulus to take.
struct KeyParts {
    const uint8_t* modulus = nullptr;
    uint32_t modulusLen = 0;
    uint32_t exponent = 0;
};

bool splitPublicKey(const plat::Value* fields, KeyParts* parts)
{
    const std::vector<uint8_t>* key = fieldBytes(fields, "subjectPublicKey");
    if (key == nullptr || key->size() > UINT32_MAX)
        return false;
    DerCursor cursor{key->data(), static_cast<uint32_t>(key->size())};
    const uint8_t* content = nullptr;
    uint32_t contentLength = 0;
    if (!parseSequence(&cursor, &content, &contentLength) || content == nullptr || contentLength == 0)
        return false;
    DerCursor inner{content, contentLength};
    const uint8_t* modulus = nullptr;
    uint32_t modulusLength = 0;
    if (!parseHeader(&inner, nullptr, nullptr, nullptr, &modulus, &modulusLength) || modulus == nullptr)
        return false;
    // Only a leading 00 is dropped: a modulus whose top bit is clear keeps every octet.
    if (modulusLength > 0 && modulus[0] == 0x00) {
        ++modulus;
        --modulusLength;
    }
    if (modulusLength == 0)
        return false;
    parts->modulus = modulus;
    parts->modulusLen = modulusLength;
    parseInteger(&inner, &parts->exponent);
    return true;
}

// UTF-16 units of a well-formed UTF-8 text: the length the conversion lines report.
long utf16Length(const std::string& text)
{
    long units = 0;
    for (unsigned char ch : text) {
        if ((ch & 0xC0) != 0x80)
            ++units;
        if (ch >= 0xF0)
            ++units;  // outside the basic plane: a surrogate pair
    }
    return units;
}

// A Name as NUL-terminated UTF-8 text in a registered buffer; which names "issuer" or "subject".
char* nameText(VESKHandle* handle, const std::vector<uint8_t>& der, const char* which)
{
    DerCursor cursor{der.data(), static_cast<uint32_t>(der.size())};
    plat::Value* parsed = nullptr;
    if (der.size() > UINT32_MAX || !parseIssuerOrSubject(&cursor, &parsed) || parsed == nullptr) {
        VESK_PARSE_REFUSED(handle);
        return nullptr;
    }
    plat::ValueHolder text(parsed);
    const std::string& utf8 = text.get()->text();
    const long characters = utf16Length(utf8);
    if (!plat::isWellFormedUtf8(utf8)) {
        CRD_TRACE_ERRF("UTF-8 conversion failed. retBytes=%ld, %slength=%ld, %s=null", 0L, which, characters, which);
        setError(&handle->error, VESK_ERR_DECODE, 0);
        return nullptr;
    }
    auto* out = static_cast<char*>(CheckedStorageAllocate(utf8.size() + 1));  // zero-filled: ends in NUL
    if (out == nullptr) {
        VESK_NO_MEMORY(handle);
        return nullptr;
    }
    memcpy(out, utf8.data(), utf8.size());
    CRD_TRACE_DBGF("UTF-8 conversion success. retBytes=%ld, %slength=%ld, %s=%s", static_cast<long>(utf8.size()), which,
                   characters, which, out);
    return out;
}

// A Name field ("issuer" or "subject", also the word its conversion lines use): a registered copy
// of its DER, then its text. Each member is set as soon as it is made.
bool fillName(VESKHandle* handle, const plat::Value* fields, const char* which, uint8_t** der, uint64_t* derLen,
              char** text)
{
    const std::vector<uint8_t>* bytes = fieldBytes(fields, which);
    if (bytes == nullptr) {
        VESK_PARSE_REFUSED(handle);
        return false;
    }
    if ((*der = registeredCopy(handle, bytes->data(), bytes->size())) == nullptr)
        return false;
    *derLen = bytes->size();
    return (*text = nameText(handle, *bytes, which)) != nullptr;
}

// Reads the part's certificate and, when it is there, hands its DER value and fields to fill with
// the handle's error record cleared; 1 when fill succeeded, else 0.
template <class Fill>
int withFoundCertificate(VESKHandle* handle, uint32_t part, uint32_t certType, Fill fill)
{
    plat::Value* certData = nullptr;
    plat::Value* fields = nullptr;
    if (_VESKFindCert(handle, part, certType, &certData, &fields) != 1)
        return 0;
    plat::ValueHolder heldData(certData);
    plat::ValueHolder heldFields(fields);
    handle->error = {0, 0};
    return fill(certData, fields) ? 1 : 0;
}

}  // namespace

bool VESKFillCertificateProperties(VESKHandle* handle, const plat::Value* certData, const plat::Value* fields,
                                   VESKCertificateProperties* cert)
{
    // The whole certificate.
    if (certData == nullptr || certData->kind() != plat::Value::Kind::Data || certData->bytes().empty()) {
        VESK_PARSE_REFUSED(handle);
        return false;
    }
    const std::vector<uint8_t>& der = certData->bytes();
    if ((cert->certDer = registeredCopy(handle, der.data(), der.size())) == nullptr)
        return false;
    cert->certDerLen = der.size();

    // The serial number: an INTEGER of its content octets, its last four octets as a signed number.
    const std::vector<uint8_t>* serial = fieldBytes(fields, "serialNumber");
    if (serial == nullptr || serial->size() > kMaxSerialLength) {
        VESK_PARSE_REFUSED(handle);
        return false;
    }
    const size_t serialDerLen = serial->size() + 2;
    if ((cert->serialDer = static_cast<uint8_t*>(CheckedStorageAllocate(serialDerLen))) == nullptr) {
        VESK_NO_MEMORY(handle);
        return false;
    }
    cert->serialDer[0] = 0x02;
    cert->serialDer[1] = static_cast<uint8_t>(serial->size());
    memcpy(cert->serialDer + 2, serial->data(), serial->size());
    cert->serialDerLen = serialDerLen;

    DerCursor cursor{cert->serialDer, static_cast<uint32_t>(serialDerLen)};
    uint32_t folded = 0;
    if (!parseInteger(&cursor, &folded) || folded == 0) {
        VESK_PARSE_REFUSED(handle);
        return false;
    }
    char decimal[16];
    const int digits = snprintf(decimal, sizeof decimal, "%d", static_cast<int32_t>(folded));
    if ((cert->serialString = reinterpret_cast<char*>(
             registeredCopy(handle, reinterpret_cast<const uint8_t*>(decimal), static_cast<size_t>(digits))))
        == nullptr)
        return false;
    cert->serialStringLen = static_cast<uint64_t>(digits);

    // Issuer and subject: DER and text.
    if (!fillName(handle, fields, "issuer", &cert->issuerDer, &cert->issuerDerLen, &cert->issuerString)
        || !fillName(handle, fields, "subject", &cert->subjectDer, &cert->subjectDerLen, &cert->subjectString))
        return false;

    // The key.
    KeyParts key;
    if (!splitPublicKey(fields, &key)) {
        VESK_PARSE_REFUSED(handle);
        return false;
    }
    if ((cert->modulus = registeredCopy(handle, key.modulus, key.modulusLen)) == nullptr)
        return false;
    cert->modulusLen = key.modulusLen;
    if (key.exponent == 0) {
        VESK_PARSE_REFUSED(handle);
        return false;
    }
    cert->publicExponent = key.exponent;
    return true;
}

bool VESKFillPublicKey(VESKHandle* handle, const plat::Value* fields, VESKPublicKey* key)
{
    KeyParts parts;
    if (!splitPublicKey(fields, &parts)) {
        VESK_PARSE_REFUSED(handle);
        return false;
    }
    // The caller's buffer holds a 2048-bit modulus; a longer one is not written at all.
    if (parts.modulusLen > VESK_MODULUS_BUFFER_SIZE) {
        refuse(handle, VESK_ERR_BAD_PUBLIC_KEY, "bad parameter(vesk_pub)", __FILE__, __LINE__);
        return false;
    }
    key->modulusLen = parts.modulusLen;
    memcpy(key->modulus, parts.modulus, parts.modulusLen);
    if (parts.exponent == 0) {
        VESK_PARSE_REFUSED(handle);
        return false;
    }
    key->exponent = parts.exponent;
    return true;
}

extern "C" {

int VESKGetCertificateProperties(VESKHandle* handle, uint32_t part, uint32_t certType, VESKCertificateProperties* cert)
{
    CRD_TRACE_ENTER("VESKGetCertificateProperties()");
    const int result =
        withFoundCertificate(handle, part, certType, [&](const plat::Value* certData, const plat::Value* fields) {
            if (cert == nullptr) {
                refuse(handle, VESK_ERR_BAD_CERT_ARG, "bad parameter(cert)", __FILE__, __LINE__);
                return false;
            }
            return VESKFillCertificateProperties(handle, certData, fields, cert);
        });
    CRD_TRACE_EXIT("VESKGetCertificateProperties()", result);
    return result;
}

void VESKFreeCertificateProperties(VESKCertificateProperties* cert)
{
    if (cert == nullptr)
        return;
    CheckedStorageFree(cert->certDer);
    CheckedStorageFree(cert->serialString);
    CheckedStorageFree(cert->serialDer);
    CheckedStorageFree(cert->modulus);
    CheckedStorageFree(cert->issuerString);
    CheckedStorageFree(cert->issuerDer);
    CheckedStorageFree(cert->subjectString);
    CheckedStorageFree(cert->subjectDer);
}

int VESKGetPubKey(VESKHandle* handle, uint32_t part, uint32_t certType, VESKPublicKey* key)
{
    CRD_TRACE_ENTER("VESKGetPubKey()");
    const int result = withFoundCertificate(handle, part, certType, [&](const plat::Value*, const plat::Value* fields) {
        if (key == nullptr || key->modulus == nullptr) {
            refuse(handle, VESK_ERR_BAD_PUBLIC_KEY, "bad parameter(vesk_pub)", __FILE__, __LINE__);
            return false;
        }
        return VESKFillPublicKey(handle, fields, key);
    });
    CRD_TRACE_EXIT("VESKGetPubKey()", result);
    return result;
}

}  // extern "C"
