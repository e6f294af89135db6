// Byte strings and their hex text, as the simulator's config and APDU log write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cardsim {

using Bytes = std::vector<std::uint8_t>;

// "00 A4 04 0C": upper-case pairs separated by one blank.
std::string toHex(const std::uint8_t* data, std::size_t size);
inline std::string toHex(const Bytes& bytes)
{
    return toHex(bytes.data(), bytes.size());
}

// Reads hex digit pairs; blanks between pairs are allowed. Nothing when a digit is not hex or a
// pair is cut.
std::optional<Bytes> parseHex(std::string_view text);

}  // namespace cardsim
