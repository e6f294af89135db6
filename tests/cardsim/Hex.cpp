/*
 * Converts bytes to hex text and back. Reading is looser than writing: it takes either letter
 * case, joined pairs and tabs, and gives up with no result at the first fault, so a caller never
 * sees a partly read string.
 */
#include "Hex.h"

namespace cardsim {

std::string toHex(const std::uint8_t* data, std::size_t size)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // Two digits and a blank per byte, which is one character more than non-empty output needs.
    out.reserve(size * 3);
    for (std::size_t i = 0; i < size; ++i) {
        if (i != 0)
            out += ' ';
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0F];
    }
    return out;
}

static int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Empty or blank text gives an empty byte string, not a missing one, so a caller that needs bytes
// must check the size too.
std::optional<Bytes> parseHex(std::string_view text)
{
    Bytes out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        // Catches a lone last digit, such as the B in "0A B".
        if (i + 1 >= text.size())
            return std::nullopt;
        int high = hexValue(text[i]);
        int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
        i += 2;
    }
    return out;
}

}  // namespace cardsim
