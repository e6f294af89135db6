/*
 * Wraps OpenSSL so that tests get plain byte vectors, strings and booleans to compare with.
 * Certificates are parsed from DER and taken apart into re-encoded names, serial and RSA numbers,
 * while a key object generates or loads a key pair, then signs, verifies and exports with it.
 * Failed OpenSSL steps go through one checking helper that throws, but a signature that does not
 * verify is an ordinary false. Most OpenSSL objects sit in smart pointers; the others are freed by
 * hand, usually before the result is checked.
 */
#include "ReferenceCrypto.h"

#include "Bench.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>

namespace {

const uint8_t kSha1Prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                               0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
const uint8_t kSha256Prefix[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("OpenSSL: ") + what);
}

Bytes digest(const EVP_MD* md, const Bytes& data)
{
    // The vector is sized for the digest first because EVP_Digest writes straight into it, then
    // cut to the length reported.
    Bytes out(EVP_MD_get_size(md));
    unsigned int length = 0;
    check(EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) == 1, "digest");
    out.resize(length);
    return out;
}

Bytes bignumParam(const EVP_PKEY* key, const char* name)
{
    // A null pointer makes OpenSSL allocate the number, which is then ours to free. BN_bn2bin
    // writes no leading zeros, so an exponent of 65537 comes out as the three bytes 01 00 01.
    BIGNUM* number = nullptr;
    check(EVP_PKEY_get_bn_param(key, name, &number) == 1, name);
    Bytes out(BN_num_bytes(number));
    BN_bn2bin(number, out.data());
    BN_free(number);
    return out;
}

// The free function is a template argument, so the deleter holds no state and each pointer type
// below is bound to its matching OpenSSL function.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;

X509Ptr parse(const Bytes& der)
{
    // d2i_X509 moves the pointer it is given past what it parsed, so it gets a copy.
    const unsigned char* p = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    check(certificate != nullptr, "d2i_X509");
    return certificate;
}

// Our own text of a Name, for comparison with the module's: the first four RDNs, last first.
std::string nameText(const X509_NAME* name)
{
    // Keyed by dotted OID; a type not listed here appears in the text under its number.
    static const std::map<std::string, std::string> shortNames = {
        {"2.5.4.3", "CN"}, {"2.5.4.6", "C"}, {"2.5.4.7", "L"}, {"2.5.4.10", "O"}, {"2.5.4.11", "OU"}};
    std::string text;
    for (int i = 0; i < 4 && i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        char oid[80];
        // The final 1 asks for the dotted form even where OpenSSL knows a name, since the map is
        // searched by number.
        OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(entry), 1);
        const auto known = shortNames.find(oid);
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        // The value's bytes are copied by explicit length and without character set conversion,
        // because an ASN.1 string may hold zero bytes.
        std::string component = (known != shortNames.end() ? known->second : std::string(oid)) + "="
                                + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                              static_cast<size_t>(ASN1_STRING_length(value)));
        // Each component is put in front of the text so far: entries C, O, OU become "C=..", then
        // "O=..,C=..", then "OU=..,O=..,C=..".
        text = i == 0 ? component : component + "," + text;
    }
    return text;
}

// Works with any i2d function: given a null output pointer, it allocates the buffer itself, which
// is copied and then released with OPENSSL_free. Zero or negative lengths count as failure.
template <class T>
Bytes encoded(const T* value, int (*encode)(const T*, unsigned char**))
{
    unsigned char* out = nullptr;
    const int length = encode(value, &out);
    check(length > 0, "i2d");
    Bytes bytes(out, out + length);
    OPENSSL_free(out);
    return bytes;
}

}  // namespace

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

Bytes fixtureBytes(const std::string& name)
{
    std::ifstream in(bench::fixturePath(name), std::ios::binary);
    check(in.good(), "fixture missing");
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each step shifts older bytes up, so 01 05 gives 0x0105 = 261. Beyond eight bytes the first ones
// drop out at the top, and empty input gives 0.
uint64_t bigEndianNumber(const Bytes& bytes)
{
    uint64_t value = 0;
    for (uint8_t b : bytes)
        value = (value << 8) | b;
    return value;
}

Bytes sha1(const Bytes& data)
{
    return digest(EVP_sha1(), data);
}

Bytes sha256(const Bytes& data)
{
    return digest(EVP_sha256(), data);
}

// Prepends the fixed 15 bytes to the hash, so a 20-byte SHA-1 hash gives 35. The hash length is
// not checked here.
Bytes sha1DigestInfo(const Bytes& hash)
{
    return concat(Bytes(std::begin(kSha1Prefix), std::end(kSha1Prefix)), hash);
}

Bytes sha256DigestInfo(const Bytes& hash)
{
    return concat(Bytes(std::begin(kSha256Prefix), std::end(kSha256Prefix)), hash);
}

CertificateParts certificateParts(const Bytes& der)
{
    X509Ptr certificate = parse(der);
    CertificateParts parts;
    // The names, serial number and key fetched here are borrowed from the certificate and must not
    // be freed; everything kept is copied into the parts.
    parts.issuerDer = encoded<X509_NAME>(X509_get_issuer_name(certificate.get()), i2d_X509_NAME);
    parts.subjectDer = encoded<X509_NAME>(X509_get_subject_name(certificate.get()), i2d_X509_NAME);
    parts.serialDer = encoded<ASN1_INTEGER>(X509_get0_serialNumber(certificate.get()), i2d_ASN1_INTEGER);
    const EVP_PKEY* key = X509_get0_pubkey(certificate.get());
    check(key != nullptr, "public key");
    parts.modulus = bignumParam(key, OSSL_PKEY_PARAM_RSA_N);
    parts.exponent = bignumParam(key, OSSL_PKEY_PARAM_RSA_E);
    parts.issuerText = nameText(X509_get_issuer_name(certificate.get()));
    parts.subjectText = nameText(X509_get_subject_name(certificate.get()));
    return parts;
}

bool certificateVerifiesSha256(const Bytes& certificateDer, const Bytes& message, const Bytes& signature)
{
    X509Ptr certificate = parse(certificateDer);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    check(context != nullptr, "EVP_MD_CTX_new");
    // A failed setup and a signature that does not match both end as false; only an unreadable
    // certificate or a missing context throws.
    const bool verified =
        EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(certificate.get())) == 1
        && EVP_DigestVerify(context, signature.data(), signature.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(context);
    return verified;
}

ReferenceKey ReferenceKey::generate(int bits, unsigned long exponent)
{
    PkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    check(context != nullptr && EVP_PKEY_keygen_init(context.get()) == 1, "keygen init");
    check(EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits) == 1, "bits");
    BIGNUM* e = BN_new();
    check(e != nullptr && BN_set_word(e, exponent) == 1, "exponent");
    // The set1 call copies the number, so ours is freed at once, before the check that may throw.
    const int set = EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), e);
    BN_free(e);
    check(set == 1, "public exponent");
    EVP_PKEY* key = nullptr;
    check(EVP_PKEY_generate(context.get(), &key) == 1, "generate");
    // The new object takes ownership of the key and frees it in its destructor.
    return ReferenceKey(key);
}

ReferenceKey ReferenceKey::fromPemFile(const std::string& path)
{
    BIO* in = BIO_new_file(path.c_str(), "r");
    check(in != nullptr, "open PEM");
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    check(key != nullptr, "read PEM");
    return ReferenceKey(key);
}

ReferenceKey ReferenceKey::fromFixture(const std::string& name)
{
    return fromPemFile(bench::fixturePath(name));
}

// Leaves the source with a null key, which EVP_PKEY_free ignores, so the key is freed exactly
// once. Declaring this move also rules out copying.
ReferenceKey::ReferenceKey(ReferenceKey&& other) noexcept : key_(other.key_)
{
    other.key_ = nullptr;
}

ReferenceKey::~ReferenceKey()
{
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

Bytes ReferenceKey::modulus() const
{
    return bignumParam(static_cast<EVP_PKEY*>(key_), OSSL_PKEY_PARAM_RSA_N);
}

Bytes ReferenceKey::exponent() const
{
    return bignumParam(static_cast<EVP_PKEY*>(key_), OSSL_PKEY_PARAM_RSA_E);
}

// No digest is set on the context, so the data is padded as given, without hashing or a DigestInfo
// being added. Callers who want one build it first. The padding takes at least 11 bytes: a
// 2048-bit key signs at most 245.
Bytes ReferenceKey::signRaw(const Bytes& data) const
{
    PkeyCtxPtr context(EVP_PKEY_CTX_new(static_cast<EVP_PKEY*>(key_), nullptr));
    check(context != nullptr && EVP_PKEY_sign_init(context.get()) == 1, "sign init");
    check(EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1, "padding");
    size_t length = 0;
    // With a null buffer this call only reports the largest signature size; the second call signs
    // and sets the actual length.
    check(EVP_PKEY_sign(context.get(), nullptr, &length, data.data(), data.size()) == 1, "sign length");
    Bytes signature(length);
    check(EVP_PKEY_sign(context.get(), signature.data(), &length, data.data(), data.size()) == 1, "sign");
    signature.resize(length);
    return signature;
}

bool ReferenceKey::verifiesRaw(const Bytes& data, const Bytes& signature) const
{
    PkeyCtxPtr context(EVP_PKEY_CTX_new(static_cast<EVP_PKEY*>(key_), nullptr));
    check(context != nullptr && EVP_PKEY_verify_init(context.get()) == 1, "verify init");
    check(EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1, "padding");
    // Both a mismatch and an error during verification return false, whereas a failed setup
    // throws.
    return EVP_PKEY_verify(context.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

std::string ReferenceKey::pem() const
{
    BIO* out = BIO_new(BIO_s_mem());
    check(out != nullptr, "BIO");
    // No cipher or passphrase is given, so the key is written unencrypted.
    const bool written =
        PEM_write_bio_PrivateKey(out, static_cast<EVP_PKEY*>(key_), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    char* data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    // The bytes belong to the memory BIO, so they are copied before it is freed; the write result
    // is checked only afterwards.
    std::string text(data, static_cast<size_t>(length));
    BIO_free(out);
    check(written, "write PEM");
    return text;
}

Bytes ReferenceKey::selfSignedCertificate() const
{
    EVP_PKEY* key = static_cast<EVP_PKEY*>(key_);
    X509Ptr certificate(X509_new());
    NamePtr name(X509_NAME_new());
    check(certificate != nullptr && name != nullptr, "X509_new");
    // Length -1 means a zero-terminated value, position -1 appends, and set 0 starts a new RDN.
    // The two OU entries therefore stay separate and in the order added.
    const auto add = [&](const char* field, int type, const char* value) {
        check(X509_NAME_add_entry_by_txt(name.get(), field, type, reinterpret_cast<const unsigned char*>(value), -1, -1,
                                         0)
                  == 1,
              field);
    };
    add("C", MBSTRING_ASC, "XZ");
    add("O", MBSTRING_UTF8, "Tessaly Test Authority");
    add("OU", MBSTRING_UTF8, "Signature");
    add("OU", MBSTRING_UTF8, "Short Key Holder");
    // The same name serves as subject and issuer, as self-signing requires. Serial 0x0105 encodes
    // as the DER INTEGER 02 02 01 05, and validity runs 365 days from now.
    check(X509_set_version(certificate.get(), X509_VERSION_3) == 1
              && ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 0x0105) == 1
              && X509_set_subject_name(certificate.get(), name.get()) == 1
              && X509_set_issuer_name(certificate.get(), name.get()) == 1
              && X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) != nullptr
              && X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600L * 24 * 365) != nullptr
              && X509_set_pubkey(certificate.get(), key) == 1,
          "certificate fields");
    // Signing comes last because the signature covers all the fields set above.
    check(X509_sign(certificate.get(), key, EVP_sha256()) > 0, "X509_sign");
    return encoded<X509>(certificate.get(), i2d_X509);
}

std::string hex(const Bytes& bytes, const std::string& separator)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            text += separator;
        // High half first, then low: bytes 0A FF give "0A FF" with a blank as separator. Empty
        // input gives an empty string.
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}
