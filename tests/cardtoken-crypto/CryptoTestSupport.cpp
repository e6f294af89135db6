#include "CryptoTestSupport.h"

#include "CheckedStorage.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#ifndef TESSALY_FIXTURES_DIR
#error "TESSALY_FIXTURES_DIR must name tests/fixtures"
#endif

Bytes readFixture(const std::string& name)
{
    std::ifstream in(std::string(TESSALY_FIXTURES_DIR) + "/" + name, std::ios::binary);
    if (!in)
        throw std::runtime_error("no fixture " + name);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes concat(const Bytes& a, const Bytes& b)
{
    Bytes joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    return joined;
}

TestHandle::TestHandle() : handle_(static_cast<VESKHandle*>(CheckedStorageAllocate(sizeof(VESKHandle)))) {}

TestHandle::~TestHandle()
{
    VESKReleaseVerificationKey(handle_);
    CheckedStorageFree(handle_);
}

RsaTestKey RsaTestKey::generate(int bits)
{
    EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
    if (key == nullptr)
        throw std::runtime_error("RSA key generation failed");
    return RsaTestKey(key);
}

RsaTestKey RsaTestKey::fromPem(const std::string& fixtureName)
{
    FILE* file = fopen((std::string(TESSALY_FIXTURES_DIR) + "/" + fixtureName).c_str(), "r");
    if (file == nullptr)
        throw std::runtime_error("no fixture " + fixtureName);
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    fclose(file);
    if (key == nullptr)
        throw std::runtime_error("not a private key: " + fixtureName);
    return RsaTestKey(key);
}

RsaTestKey::RsaTestKey(RsaTestKey&& other) noexcept : key_(other.key_)
{
    other.key_ = nullptr;
}

RsaTestKey::~RsaTestKey()
{
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

namespace {

Bytes bignum(const EVP_PKEY* key, const char* name)
{
    BIGNUM* n = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &n) != 1)
        throw std::runtime_error("no RSA parameter");
    Bytes out(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    BN_free(n);
    return out;
}

uint32_t fold(const Bytes& bytes)
{
    uint32_t value = 0;
    for (uint8_t b : bytes)
        value = (value << 8) | b;
    return value;
}

Bytes digest(const EVP_MD* md, const Bytes& data)
{
    Bytes out(static_cast<size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr);
    return out;
}

std::string nameText(const X509_NAME* name)
{
    static const std::map<std::string, std::string> shortNames = {
        {"2.5.4.3", "CN"}, {"2.5.4.6", "C"}, {"2.5.4.7", "L"}, {"2.5.4.10", "O"}, {"2.5.4.11", "OU"}};
    std::string text;
    for (int i = 0; i < 4 && i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        char oid[80];
        OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(entry), 1);
        const auto known = shortNames.find(oid);
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        std::string component = (known != shortNames.end() ? known->second : std::string(oid)) + "="
            + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                          static_cast<size_t>(ASN1_STRING_length(value)));
        text = i == 0 ? component : component + "," + text;
    }
    return text;
}

Bytes nameDer(const X509_NAME* name)
{
    const unsigned char* der = nullptr;
    size_t length = 0;
    X509_NAME_get0_der(name, &der, &length);
    return Bytes(der, der + length);
}

}  // namespace

Bytes RsaTestKey::modulus() const
{
    return bignum(static_cast<EVP_PKEY*>(key_), OSSL_PKEY_PARAM_RSA_N);
}

uint32_t RsaTestKey::exponent() const
{
    return fold(bignum(static_cast<EVP_PKEY*>(key_), OSSL_PKEY_PARAM_RSA_E));
}

Bytes RsaTestKey::signRaw(const Bytes& data) const
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(static_cast<EVP_PKEY*>(key_), nullptr);
    size_t length = 0;
    Bytes signature;
    if (EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1
        && EVP_PKEY_sign(ctx, nullptr, &length, data.data(), data.size()) == 1) {
        signature.resize(length);
        if (EVP_PKEY_sign(ctx, signature.data(), &length, data.data(), data.size()) != 1)
            signature.clear();
        signature.resize(length);
    }
    EVP_PKEY_CTX_free(ctx);
    if (signature.empty())
        throw std::runtime_error("RSA signing failed");
    return signature;
}

bool RsaTestKey::verifyRaw(const Bytes& data, const Bytes& signature) const
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(static_cast<EVP_PKEY*>(key_), nullptr);
    const bool ok = EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1
        && EVP_PKEY_verify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

Bytes sha1(const Bytes& data)
{
    return digest(EVP_sha1(), data);
}

Bytes sha256(const Bytes& data)
{
    return digest(EVP_sha256(), data);
}

Bytes sha1DigestInfo(const Bytes& hash)
{
    return concat({0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14}, hash);
}

Bytes sha256DigestInfo(const Bytes& hash)
{
    return concat({0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05,
                   0x00, 0x04, 0x20},
                  hash);
}

OpenSslCertificate readWithOpenSsl(const Bytes& der)
{
    const unsigned char* at = der.data();
    X509* x509 = d2i_X509(nullptr, &at, static_cast<long>(der.size()));
    if (x509 == nullptr)
        throw std::runtime_error("OpenSSL cannot read the certificate");
    OpenSslCertificate out;
    out.der = der;

    unsigned char* serial = nullptr;
    const int serialLength = i2d_ASN1_INTEGER(X509_get0_serialNumber(x509), &serial);
    out.serialDer.assign(serial, serial + serialLength);
    OPENSSL_free(serial);
    out.serialFolded = static_cast<int32_t>(fold(Bytes(out.serialDer.begin() + 2, out.serialDer.end())));

    out.issuerDer = nameDer(X509_get_issuer_name(x509));
    out.subjectDer = nameDer(X509_get_subject_name(x509));
    out.issuerText = nameText(X509_get_issuer_name(x509));
    out.subjectText = nameText(X509_get_subject_name(x509));

    const EVP_PKEY* key = X509_get0_pubkey(x509);
    out.modulus = bignum(key, OSSL_PKEY_PARAM_RSA_N);
    out.exponent = fold(bignum(key, OSSL_PKEY_PARAM_RSA_E));
    X509_free(x509);
    return out;
}

bool opensslVerifiesSha256(const Bytes& certificateDer, const Bytes& message, const Bytes& signature)
{
    const unsigned char* at = certificateDer.data();
    X509* x509 = d2i_X509(nullptr, &at, static_cast<long>(certificateDer.size()));
    if (x509 == nullptr)
        return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(x509)) == 1
        && EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    X509_free(x509);
    return ok;
}

std::string hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}
