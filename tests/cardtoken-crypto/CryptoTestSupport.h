// Helpers of the crypto and certificate tests: fixture bytes, RSA keys and PKCS#1 v1.5 signatures
// made with OpenSSL, and what OpenSSL itself reads from a certificate.
#pragma once

#include "VESKHandle.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes readFixture(const std::string& name);
Bytes bytesOf(const std::string& text);
Bytes concat(const Bytes& a, const Bytes& b);

// A registered, zero-filled card library handle without a card connection; freed (verification
// key included) at the end of the scope.
class TestHandle {
public:
    TestHandle();
    ~TestHandle();
    TestHandle(const TestHandle&) = delete;
    TestHandle& operator=(const TestHandle&) = delete;
    VESKHandle* get() const { return handle_; }
    VESKHandle* operator->() const { return handle_; }

private:
    VESKHandle* handle_;
};

// An RSA key pair of OpenSSL.
class RsaTestKey {
public:
    static RsaTestKey generate(int bits);
    static RsaTestKey fromPem(const std::string& fixtureName);
    RsaTestKey(RsaTestKey&&) noexcept;
    ~RsaTestKey();

    Bytes modulus() const;  // big-endian, no leading zero octet
    uint32_t exponent() const;
    // PKCS#1 v1.5 (block type 1) over the data as it stands, as the card signs.
    Bytes signRaw(const Bytes& data) const;
    // OpenSSL's own verification of such a signature.
    bool verifyRaw(const Bytes& data, const Bytes& signature) const;

private:
    explicit RsaTestKey(void* key) : key_(key) {}
    void* key_;  // EVP_PKEY
};

Bytes sha1(const Bytes& data);
Bytes sha256(const Bytes& data);
// The DigestInfo of a SHA-1 (35 bytes) or SHA-256 (51 bytes) hash.
Bytes sha1DigestInfo(const Bytes& hash);
Bytes sha256DigestInfo(const Bytes& hash);

// What OpenSSL reads from a DER certificate, in the forms of VESKCertificateProperties.
struct OpenSslCertificate {
    Bytes der;
    Bytes serialDer;        // the DER INTEGER
    int32_t serialFolded;   // its last four content octets, big-endian, as a signed number
    Bytes issuerDer;
    Bytes subjectDer;
    std::string issuerText;   // the first four RDNs, last first: "OU=...,OU=...,O=...,C=..."
    std::string subjectText;
    Bytes modulus;
    uint32_t exponent;
};
OpenSslCertificate readWithOpenSsl(const Bytes& der);

// OpenSSL's verification of an RSA PKCS#1 v1.5 signature with SHA-256 (sha256WithRSAEncryption)
// over the message, with the key of the DER certificate.
bool opensslVerifiesSha256(const Bytes& certificateDer, const Bytes& message, const Bytes& signature);

std::string hex(const Bytes& bytes);
