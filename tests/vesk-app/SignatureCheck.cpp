/*
 * Reads binary files whole and checks an RSA signature over a text with the public key taken from
 * a DER certificate.
 */
#include "SignatureCheck.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace vesktest {

Bytes readFile(const std::string& path) {
    // A file that cannot be opened gives an empty result, not an exception.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Answers false for a certificate that does not parse, a missing key and a signature that does not
// match alike. OpenSSL hashes the text itself, so callers pass the plain text.
bool verifiesWithCertificate(const Bytes& certificateDer, const std::string& text, const Bytes& signature) {
    const unsigned char* cursor = certificateDer.data();
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        d2i_X509(nullptr, &cursor, static_cast<long>(certificateDer.size())), X509_free);
    if (!certificate) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(X509_get_pubkey(certificate.get()), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!key || !context) return false;
    if (EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
    // Compared with 1 because failures can be 0 or negative, and a negative value would count as
    // true.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

}  // namespace vesktest
