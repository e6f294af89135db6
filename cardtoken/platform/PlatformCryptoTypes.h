// Records of the host crypto service that the card library handle holds. The service's operations
// (digests, signature verification) live with the host crypto layer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// Handle of a running digest context; 0 is none.
using DigestContextHandle = uint64_t;

// Header of a key record, in the platform record's field order.
struct KeyHeader {
    uint32_t headerVersion;
    uint8_t cspId[16];
    uint32_t blobType;
    uint32_t format;
    uint32_t algorithmId;
    uint32_t keyClass;
    uint32_t logicalKeySizeInBits;
    uint32_t keyAttr;
    uint32_t keyUsage;
    uint8_t startDate[8];
    uint8_t endDate[8];
    uint32_t wrapAlgorithmId;
    uint32_t wrapMode;
    uint32_t reserved;
};

// Key bytes as a length and a pointer.
struct KeyData {
    size_t length;
    uint8_t* data;
};

// A key record: header, then key data.
struct KeyRecord {
    KeyHeader header;
    KeyData keyData;
};

}  // namespace plat
