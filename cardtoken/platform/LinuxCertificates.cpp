// X.509 certificates of the host crypto service: parsing and the four fields the card library asks
// for, with OpenSSL's X509 API.
#include "LinuxCrypto.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>
#include <new>
#include <vector>

namespace plat {

// A field value handed out: the counted bytes point into storage, or at keyInfo for the
// public key structure.
struct FieldValue {
    // Points into this same object, so a FieldValue must not move once value is set; the
    // certificate therefore keeps each one behind a unique_ptr.
    PlatCountedData value{};
    std::vector<uint8_t> storage;
    // DER bytes that keyInfo.algorithm points to; a buffer of its own, because storage holds the
    // key bits at the same time.
    std::vector<uint8_t> algorithm;
    SubjectPublicKeyInfo keyInfo{};
};

// Owns the parsed certificate and every field value handed out from it, so those pointers end with
// the certificate.
struct Certificate {
    ~Certificate() { X509_free(x509); }
    X509* x509 = nullptr;
    std::vector<std::unique_ptr<FieldValue>> values;  // live until the certificate is released
};

namespace {

// The content octets of one DER element (short or long form length).
bool contentOf(const uint8_t* der, size_t length, const uint8_t** content, size_t* contentLength)
{
    // The smallest element is one tag byte and one length byte.
    if (length < 2)
        return false;
    size_t at = 2;
    size_t size = der[1];
    // In the long form the low seven bits count the length bytes that follow. For 04 82 01 00, n
    // is 2, size becomes 0x0100 = 256 and the content starts at offset 4. A count of 0 is the
    // indefinite form, which DER does not allow.
    if (size & 0x80) {
        const size_t n = size & 0x7F;
        if (n == 0 || n > sizeof(size_t) || 2 + n > length)
            return false;
        size = 0;
        for (size_t i = 0; i < n; ++i)
            size = (size << 8) | der[2 + i];
        at = 2 + n;
    }
    // at is never above length here, so the subtraction cannot wrap, while at + size could for a
    // huge size.
    if (size > length - at)
        return false;
    *content = der + at;
    *contentLength = size;
    return true;
}

// The DER encoding made by an i2d function, copied into a vector.
template <typename T, typename Encode>
bool encode(const T* object, Encode i2d, std::vector<uint8_t>& out)
{
    // A null pointer makes the i2d function allocate the output itself, which is why OPENSSL_free
    // has to release it.
    unsigned char* der = nullptr;
    const int length = i2d(object, &der);
    if (length <= 0) {
        ERR_clear_error();
        return false;
    }
    out.assign(der, der + length);
    OPENSSL_free(der);
    return true;
}

// Hands out the integer's content octets without tag and length, keeping a leading zero that marks
// a positive number: serial 128 is encoded as 02 02 00 80 and gives 00 80.
OSStatus serialNumber(X509* x509, FieldValue& field)
{
    std::vector<uint8_t> der;
    if (!encode(X509_get0_serialNumber(x509), i2d_ASN1_INTEGER, der))
        return kCryptoInvalidField;
    const uint8_t* content = nullptr;
    size_t length = 0;
    if (!contentOf(der.data(), der.size(), &content, &length))
        return kCryptoInvalidField;
    field.storage.assign(content, content + length);
    return kStatusOK;
}

// Unlike the serial number, a name keeps its complete DER encoding, outer tag and length included.
// The pointer from OpenSSL belongs to the name, hence the copy.
OSStatus nameDer(const X509_NAME* name, FieldValue& field)
{
    const unsigned char* der = nullptr;
    size_t length = 0;
    if (name == nullptr || X509_NAME_get0_der(name, &der, &length) != 1) {
        ERR_clear_error();
        return kCryptoInvalidField;
    }
    field.storage.assign(der, der + length);
    return kStatusOK;
}

// Fills keyInfo from two buffers: the DER encoding of the algorithm identifier and the raw bits of
// the key. Both vectors must have their final content before their addresses are taken, since a
// later assign could move the bytes.
OSStatus publicKeyInfo(X509* x509, FieldValue& field)
{
    X509_ALGOR* algorithm = nullptr;
    if (X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &algorithm, X509_get_X509_PUBKEY(x509)) != 1
        || algorithm == nullptr || !encode(algorithm, i2d_X509_ALGOR, field.algorithm)) {
        ERR_clear_error();
        return kCryptoInvalidField;
    }
    const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(x509);
    if (key == nullptr)
        return kCryptoInvalidField;
    field.storage.assign(key->data, key->data + key->length);
    field.keyInfo.algorithm = {field.algorithm.size(), field.algorithm.data()};
    // OpenSSL keeps the number of unused bits of the last byte in the low three flag bits, valid
    // only when the BITS_LEFT flag is set; otherwise 0 is reported.
    field.keyInfo.subjectPublicKey = {
        field.storage.size(), field.storage.data(),
        (key->flags & ASN1_STRING_FLAG_BITS_LEFT) ? static_cast<uint32_t>(key->flags & 0x07) : 0u};
    return kStatusOK;
}

}  // namespace

// Parses the bytes into a new certificate that the caller gives back through releaseCertificate.
// Type and encoding are only checked against the accepted values; neither changes how the data is
// parsed.
OSStatus LinuxCrypto::certificateCreateFromData(const PlatCountedData* data, uint32_t type, uint32_t encoding,
                                                CertificateRef* certificate)
{
    if (certificate == nullptr || data == nullptr || data->data == nullptr || data->length == 0
        || data->length > static_cast<uint64_t>(LONG_MAX))
        return kCryptoInvalidData;
    if (type < kCertTypeX509v1 || type > kCertTypeX509v3
        || (encoding != kCertEncodingBer && encoding != kCertEncodingDer))
        return kCryptoInvalidCertificate;
    try {
        auto made = std::make_unique<Certificate>();
        // d2i_X509 advances the pointer it is given, so it gets a local copy.
        const unsigned char* at = data->data;
        made->x509 = d2i_X509(nullptr, &at, static_cast<long>(data->length));
        if (made->x509 == nullptr) {
            ERR_clear_error();
            return kCryptoInvalidCertificate;
        }
        *certificate = made.release();
        return kStatusOK;
    } catch (const std::bad_alloc&) {
        return kCryptoNoMemory;
    }
}

OSStatus LinuxCrypto::certificateGetClHandle(CertificateRef certificate, ClHandle* cl)
{
    if (certificate == nullptr || cl == nullptr)
        return kCryptoInvalidCertificate;
    *cl = kCertificateLibrary;
    return kStatusOK;
}

// Makes a new FieldValue on each call, even for a field asked for before, and stores it in the
// certificate. The query handle is only a number in openQueries_; the value's lifetime hangs on
// the certificate, not on the query.
OSStatus LinuxCrypto::certGetFirstFieldValue(ClHandle cl, CertificateRef certificate, CertificateField field,
                                             QueryHandle* query, uint32_t* matches, const PlatCountedData** value)
{
    if (cl != kCertificateLibrary)
        return kCryptoInvalidClHandle;
    if (certificate == nullptr || certificate->x509 == nullptr)
        return kCryptoInvalidCertificate;
    if (query == nullptr || matches == nullptr || value == nullptr)
        return kCryptoInvalidData;
    try {
        auto made = std::make_unique<FieldValue>();
        // Stays in force for a field value that no case below names.
        OSStatus status = kCryptoInvalidField;
        switch (field) {
        case CertificateField::SerialNumber:
            status = serialNumber(certificate->x509, *made);
            break;
        case CertificateField::SubjectNameStd:
            status = nameDer(X509_get_subject_name(certificate->x509), *made);
            break;
        case CertificateField::IssuerNameStd:
            status = nameDer(X509_get_issuer_name(certificate->x509), *made);
            break;
        case CertificateField::SubjectPublicKeyCStruct:
            status = publicKeyInfo(certificate->x509, *made);
            break;
        }
        if (status != kStatusOK)
            return status;
        // For the key structure the counted data is the SubjectPublicKeyInfo itself, so the
        // receiver casts the pointer back and length is the structure's size, not that of the key.
        if (field == CertificateField::SubjectPublicKeyCStruct)
            made->value = {sizeof made->keyInfo, reinterpret_cast<uint8_t*>(&made->keyInfo)};
        else
            made->value = {made->storage.size(), made->storage.data()};

        certificate->values.push_back(std::move(made));
        std::lock_guard lock(mutex_);
        *query = nextQuery_++;
        openQueries_.insert(*query);
        *matches = 1;
        *value = &certificate->values.back()->value;
        return kStatusOK;
    } catch (const std::bad_alloc&) {
        return kCryptoNoMemory;
    }
}

// Closes the query number only; the value it came with stays readable until the certificate is
// released. Closing the same query twice gives kCryptoInvalidData the second time.
OSStatus LinuxCrypto::certAbortQuery(ClHandle cl, QueryHandle query)
{
    if (cl != kCertificateLibrary)
        return kCryptoInvalidClHandle;
    std::lock_guard lock(mutex_);
    return openQueries_.erase(query) == 1 ? kStatusOK : kCryptoInvalidData;
}

void LinuxCrypto::releaseCertificate(CertificateRef certificate)
{
    delete certificate;
}

}  // namespace plat
