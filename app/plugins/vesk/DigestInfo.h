// The DER DigestInfo that PKCS #1 v1.5 signs: for SHA-256 a fixed 19-byte prefix and the 32
// digest bytes (RFC 8017, section 9.2, note 1).
#pragma once

#include <p11-kit/pkcs11.h>

#include <array>
#include <cstddef>

inline constexpr std::array<CK_BYTE, 19> kSha256DigestInfoPrefix = {
    0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
inline constexpr size_t kSha256DigestLength = 32;
inline constexpr size_t kSha256DigestInfoLength = kSha256DigestInfoPrefix.size() + kSha256DigestLength;  // 51
