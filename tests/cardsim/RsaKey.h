// The card's private key: RSA PKCS#1 v1.5 signatures (block type 1) over the data as given.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Hex.h"

struct evp_pkey_st;

namespace cardsim {

class RsaKey {
public:
    // Reads a PEM private key; throws std::runtime_error when it is not an RSA key of at most 2048
    // bits (a larger signature would not fit one short response).
    static std::shared_ptr<const RsaKey> load(const std::string& pemPath);

    ~RsaKey();
    RsaKey(const RsaKey&) = delete;
    RsaKey& operator=(const RsaKey&) = delete;

    std::size_t modulusBytes() const { return modulusBytes_; }
    // Nothing when the data does not fit the padding (more than modulusBytes() - 11 bytes).
    std::optional<Bytes> sign(const Bytes& data) const;

private:
    RsaKey(evp_pkey_st* key, std::size_t modulusBytes) : key_(key), modulusBytes_(modulusBytes) {}
    evp_pkey_st* key_;
    std::size_t modulusBytes_;
};

}  // namespace cardsim
