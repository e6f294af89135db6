/*
 * Loads an RSA private key from a PEM file and signs with it through OpenSSL. Loading checks the
 * key before an RsaKey takes it over; from then on that object owns it and frees it on
 * destruction, when the last shared holder lets go.
 */
#include "RsaKey.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <stdexcept>

namespace cardsim {

std::shared_ptr<const RsaKey> RsaKey::load(const std::string& pemPath)
{
    std::FILE* file = std::fopen(pemPath.c_str(), "r");
    if (file == nullptr)
        throw std::runtime_error("cannot open key file " + pemPath);
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (key == nullptr)
        throw std::runtime_error("no PEM private key in " + pemPath);
    // No RsaKey owns the key yet, so this branch has to free it before throwing.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key) > 2048) {
        EVP_PKEY_free(key);
        throw std::runtime_error("not an RSA key of at most 2048 bits: " + pemPath);
    }
    // The constructor is private, which rules out std::make_shared.
    return std::shared_ptr<const RsaKey>(new RsaKey(key, static_cast<std::size_t>(EVP_PKEY_get_size(key))));
}

RsaKey::~RsaKey()
{
    EVP_PKEY_free(key_);
}

std::optional<Bytes> RsaKey::sign(const Bytes& data) const
{
    // The padding takes at least 11 bytes, so a 256-byte modulus leaves room for 245 bytes of
    // data.
    if (data.empty() || data.size() + 11 > modulusBytes_)
        return std::nullopt;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key_, nullptr), EVP_PKEY_CTX_free);
    Bytes signature(modulusBytes_);
    // Passed in as the buffer size and overwritten by OpenSSL with the length of the signature.
    std::size_t length = signature.size();
    // No digest is set, so the data is padded as it stands: 00 01 FF..FF 00 data.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0
        || EVP_PKEY_sign(ctx.get(), signature.data(), &length, data.data(), data.size()) <= 0)
        return std::nullopt;
    signature.resize(length);
    return signature;
}

}  // namespace cardsim
