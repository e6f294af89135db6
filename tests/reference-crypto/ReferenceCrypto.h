// OpenSSL as the independent reference of the card tests: what a certificate holds, digests,
// DigestInfo, and PKCS#1 v1.5 signatures made and checked outside the module; the fixture files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& text);
Bytes concat(const Bytes& a, const Bytes& b);
// A file of tests/fixtures.
Bytes fixtureBytes(const std::string& name);
// Big-endian bytes as an unsigned number (the last eight bytes count).
uint64_t bigEndianNumber(const Bytes& bytes);

Bytes sha1(const Bytes& data);
Bytes sha256(const Bytes& data);
// The PKCS#1 DigestInfo of a hash: 35 bytes for SHA-1, 51 for SHA-256.
Bytes sha1DigestInfo(const Bytes& hash);
Bytes sha256DigestInfo(const Bytes& hash);

// What OpenSSL reads from a DER certificate.
struct CertificateParts {
    Bytes issuerDer;
    Bytes subjectDer;
    Bytes serialDer;  // the whole DER INTEGER
    Bytes modulus;    // big-endian, no leading zero octet
    Bytes exponent;   // minimal big-endian bytes
    // The first four RDNs of each Name, last first: "OU=...,OU=...,O=...,C=...".
    std::string issuerText;
    std::string subjectText;
};
CertificateParts certificateParts(const Bytes& der);

// OpenSSL's verification, with the certificate's key, of a sha256WithRSAEncryption signature over
// the message.
bool certificateVerifiesSha256(const Bytes& certificateDer, const Bytes& message, const Bytes& signature);

// An RSA key pair made by OpenSSL.
class ReferenceKey {
public:
    static ReferenceKey generate(int bits, unsigned long exponent = 65537);
    static ReferenceKey fromPemFile(const std::string& path);
    static ReferenceKey fromFixture(const std::string& name);
    ReferenceKey(ReferenceKey&& other) noexcept;
    ~ReferenceKey();

    Bytes modulus() const;   // big-endian, no leading zero octet
    Bytes exponent() const;  // minimal big-endian bytes
    // PKCS#1 v1.5 block type 1 over the data as it stands, as the card signs.
    Bytes signRaw(const Bytes& data) const;
    bool verifiesRaw(const Bytes& data, const Bytes& signature) const;
    // The private key as PEM, for a card that is to hold it.
    std::string pem() const;
    // A self-signed DER certificate of the key, its Name shaped like the card's (C, O, OU, OU).
    Bytes selfSignedCertificate() const;

private:
    explicit ReferenceKey(void* key) : key_(key) {}
    void* key_;  // EVP_PKEY
};

// Upper-case hex digits, two per byte, the bytes joined by the separator.
std::string hex(const Bytes& bytes, const std::string& separator = " ");
