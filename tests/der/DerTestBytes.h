// Byte strings for the codec tests. Inputs live in heap blocks of exactly their size, so that a read
// past the end is caught by AddressSanitizer.
#pragma once

#include "DerCursor.h"
#include "Hex.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dertest {

using Bytes = std::vector<uint8_t>;

// "30 03 02 01 05" -> bytes, read by the one hex parser of the tests (the simulator's). A text that
// is not hex pairs is a fault of the test itself.
inline Bytes hex(std::string_view text)
{
    std::optional<Bytes> bytes = cardsim::parseHex(text);
    if (!bytes)
        throw std::invalid_argument("not hex pairs: " + std::string(text));
    return *bytes;
}

inline Bytes text(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}

inline Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An element with the shortest length form; written here by hand so the reader tests do not lean
// on the writers.
inline Bytes tlv(uint8_t identifier, const Bytes& content)
{
    Bytes out{identifier};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        int count = n > 0xFFFFFF ? 4 : n > 0xFFFF ? 3 : n > 0xFF ? 2 : 1;
        out.push_back(static_cast<uint8_t>(0x80 + count));
        for (int i = count - 1; i >= 0; --i)
            out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// An input in a heap block of exactly its size, and a cursor over all of it.
class Input {
public:
    explicit Input(const Bytes& bytes)
        : size_(static_cast<uint32_t>(bytes.size())), block_(new uint8_t[bytes.empty() ? 1 : bytes.size()])
    {
        if (!bytes.empty())
            std::memcpy(block_.get(), bytes.data(), bytes.size());
    }
    const uint8_t* data() const { return block_.get(); }
    uint32_t size() const { return size_; }
    DerCursor cursor() const { return DerCursor{block_.get(), size_}; }

private:
    uint32_t size_;
    std::unique_ptr<uint8_t[]> block_;
};

}  // namespace dertest
