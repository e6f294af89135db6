// The host crypto service: digest contexts fed in parts, RSA PKCS#1 v1.5 verification and X.509
// field extraction. Linux has no such platform service, so the module talks to this small layer;
// the real implementation runs on OpenSSL 3 and tests install one that fails on demand.
//
// Statuses are the layer's own (below), except kStatusDoesNotVerify, whose value callers rely on.
#pragma once

#include "PlatformCryptoTypes.h"
#include "PlatformData.h"
#include "PlatformKeychain.h"

#include <cstddef>
#include <cstdint>

namespace plat {

// The signature does not verify (a mismatch, not a failure of the service).
constexpr OSStatus kStatusDoesNotVerify = static_cast<OSStatus>(0x8001094A);

// Failures of the service.
constexpr OSStatus kCryptoNotInitialized = static_cast<OSStatus>(0x8F000001);
constexpr OSStatus kCryptoUnknownModule = static_cast<OSStatus>(0x8F000002);
constexpr OSStatus kCryptoModuleNotLoaded = static_cast<OSStatus>(0x8F000003);
constexpr OSStatus kCryptoInvalidCsp = static_cast<OSStatus>(0x8F000004);
constexpr OSStatus kCryptoInvalidContext = static_cast<OSStatus>(0x8F000005);   // unknown or deleted
constexpr OSStatus kCryptoContextFinished = static_cast<OSStatus>(0x8F000006);  // digest already final
constexpr OSStatus kCryptoInvalidAlgorithm = static_cast<OSStatus>(0x8F000007);
constexpr OSStatus kCryptoInvalidKey = static_cast<OSStatus>(0x8F000008);
constexpr OSStatus kCryptoInvalidData = static_cast<OSStatus>(0x8F000009);
constexpr OSStatus kCryptoOutputTooSmall = static_cast<OSStatus>(0x8F00000A);
constexpr OSStatus kCryptoInvalidCertificate = static_cast<OSStatus>(0x8F00000B);
constexpr OSStatus kCryptoInvalidField = static_cast<OSStatus>(0x8F00000C);
constexpr OSStatus kCryptoInvalidClHandle = static_cast<OSStatus>(0x8F00000D);
constexpr OSStatus kCryptoProviderFailed = static_cast<OSStatus>(0x8F00000E);  // the library under it failed
constexpr OSStatus kCryptoNoMemory = static_cast<OSStatus>(0x8F00000F);

// Algorithm identifiers.
constexpr uint32_t kAlgorithmNone = 0;
constexpr uint32_t kAlgorithmSha1 = 8;
constexpr uint32_t kAlgorithmRsa = 42;
constexpr uint32_t kAlgorithmSha256 = 0x8000000E;

// Key header values.
constexpr uint32_t kKeyHeaderVersion = 2;
constexpr uint32_t kKeyBlobRaw = 0;
constexpr uint32_t kKeyFormatPkcs1 = 1;
constexpr uint32_t kKeyClassPublic = 0;
constexpr uint32_t kKeyAttrModifiable = 0x04;
constexpr uint32_t kKeyAttrExtractable = 0x20;
constexpr uint32_t kKeyUseVerify = 0x08;

// Certificate types and encodings for certificateCreateFromData.
constexpr uint32_t kCertTypeX509v1 = 1;
constexpr uint32_t kCertTypeX509v3 = 3;
constexpr uint32_t kCertEncodingBer = 2;
constexpr uint32_t kCertEncodingDer = 3;

// Service type of an attached module.
constexpr uint32_t kServiceCsp = 2;

// A module or caller identity.
struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

inline bool operator==(const Guid& a, const Guid& b)
{
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i])
            return false;
    return true;
}

// The host's crypto service provider module.
extern const Guid kHostCspGuid;

struct ModuleVersion {
    uint32_t major;
    uint32_t minor;
};

// Allocator table handed to the framework when a module is attached.
struct MemoryFunctions {
    void* (*allocate)(size_t size, void* ref);
    void (*release)(void* block, void* ref);
    void* (*reallocate)(void* block, size_t size, void* ref);
    void* (*allocateZeroed)(uint32_t count, size_t size, void* ref);
    void* allocRef;
};

// Handle of a digest or signature context; 0 is none. Handles are never used twice.
using ContextHandle = DigestContextHandle;

// A parsed certificate; opaque. The field values handed out for it live until it is released.
struct Certificate;
using CertificateRef = Certificate*;
using ClHandle = uint64_t;     // certificate library
using QueryHandle = uint64_t;  // a field query

// Fields of a certificate, asked for by certGetFirstFieldValue.
enum class CertificateField : uint32_t {
    SerialNumber,             // content octets of the serialNumber INTEGER
    SubjectNameStd,           // DER of the subject Name
    IssuerNameStd,            // DER of the issuer Name
    SubjectPublicKeyCStruct,  // a SubjectPublicKeyInfo record (data points at it)
};

// A BIT STRING: its bytes after the unused-bits octet, and that octet's value.
struct BitString {
    uint64_t length;
    uint8_t* data;
    uint32_t unusedBits;
};

// The subject public key information of a certificate, as a structure.
struct SubjectPublicKeyInfo {
    PlatCountedData algorithm;  // DER of the AlgorithmIdentifier
    BitString subjectPublicKey;
};

class CryptoServices {
public:
    virtual ~CryptoServices() = default;

    // Digest contexts of a keychain's crypto service (from KeychainServices::getCspHandle). A
    // context starts empty after digestDataInit; a finished one refuses further update and final.
    virtual OSStatus createDigestContext(CspHandle csp, uint32_t algorithm, ContextHandle* context) = 0;
    virtual OSStatus digestDataInit(ContextHandle context) = 0;
    virtual OSStatus digestDataUpdate(ContextHandle context, const PlatCountedData* data, uint32_t count) = 0;
    // Writes the digest to digest->data (room: digest->length bytes) and sets digest->length.
    virtual OSStatus digestDataFinal(ContextHandle context, PlatCountedData* digest) = 0;
    // Releases a digest or signature context.
    virtual OSStatus deleteContext(ContextHandle context) = 0;

    // The framework: initialise, load and attach the host provider.
    virtual OSStatus initialize(const ModuleVersion& version, const Guid& caller) = 0;
    virtual OSStatus moduleLoad(const Guid& module) = 0;
    virtual OSStatus moduleAttach(const Guid& module, const ModuleVersion& version, const MemoryFunctions& memory,
                                  uint32_t subserviceId, uint32_t serviceType, CspHandle* csp) = 0;

    // RSA PKCS#1 v1.5 verification with a public key record (key data: DER RSAPublicKey).
    virtual OSStatus createSignatureContext(CspHandle csp, uint32_t algorithm, const KeyRecord* key,
                                            ContextHandle* context) = 0;
    // digestAlgorithm kAlgorithmNone: the data is the signed payload as it stands; kAlgorithmSha1:
    // the data is a SHA-1 hash, wrapped in its DigestInfo. 0 when the signature verifies,
    // kStatusDoesNotVerify when it does not, any other status when the service failed.
    virtual OSStatus verifyData(ContextHandle context, const PlatCountedData* data, uint32_t count,
                                uint32_t digestAlgorithm, const PlatCountedData* signature) = 0;

    // X.509 certificates.
    virtual OSStatus certificateCreateFromData(const PlatCountedData* data, uint32_t type, uint32_t encoding,
                                               CertificateRef* certificate) = 0;
    virtual OSStatus certificateGetClHandle(CertificateRef certificate, ClHandle* cl) = 0;
    // The first value of a field; *value stays valid until the certificate is released.
    virtual OSStatus certGetFirstFieldValue(ClHandle cl, CertificateRef certificate, CertificateField field,
                                            QueryHandle* query, uint32_t* matches, const PlatCountedData** value) = 0;
    virtual OSStatus certAbortQuery(ClHandle cl, QueryHandle query) = 0;
    virtual void releaseCertificate(CertificateRef certificate) = 0;  // null is ignored
};

// The implementation in use: the OpenSSL one unless a test installed another. Not exported.
CryptoServices& cryptoServices();
// Installs an implementation (null: back to the OpenSSL one). The object must outlive its use.
void setCryptoServices(CryptoServices* services);

}  // namespace plat
