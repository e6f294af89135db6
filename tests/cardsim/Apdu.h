// Command APDUs in the short form of ISO/IEC 7816-4 and the status words the card answers.
#pragma once

#include <cstdint>
#include <optional>

#include "Hex.h"

namespace cardsim {

namespace sw {
inline constexpr std::uint16_t ok = 0x9000;
inline constexpr std::uint16_t wrongLength = 0x6700;
inline constexpr std::uint16_t incompatibleFile = 0x6981;
inline constexpr std::uint16_t securityNotSatisfied = 0x6982;
inline constexpr std::uint16_t authBlocked = 0x6984;
inline constexpr std::uint16_t noCurrentFile = 0x6986;
inline constexpr std::uint16_t wrongData = 0x6A80;
inline constexpr std::uint16_t notFound = 0x6A82;
inline constexpr std::uint16_t wrongP1P2 = 0x6A86;
inline constexpr std::uint16_t wrongOffset = 0x6B00;
inline constexpr std::uint16_t insNotSupported = 0x6D00;
inline constexpr std::uint16_t claNotSupported = 0x6E00;
}  // namespace sw

struct CommandApdu {
    std::uint8_t cla = 0;
    std::uint8_t ins = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
    Bytes data;                  // empty when there is no Lc
    std::optional<unsigned> le;  // 1..256 when an Le byte was sent (00 means 256)
};

// Splits a command into its fields. Nothing when the length fits none of the four short cases
// (fewer than 4 bytes, an Lc that disagrees with the length, or the extended form).
std::optional<CommandApdu> parseCommand(const Bytes& raw);

struct Response {
    Bytes data;
    std::uint16_t sw = sw::ok;

    static Response status(std::uint16_t word) { return Response{{}, word}; }
    Bytes toBytes() const;  // data, SW1, SW2
};

}  // namespace cardsim
