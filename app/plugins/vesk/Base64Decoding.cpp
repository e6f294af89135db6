/*
 * Decodes in two passes: the text is first turned into values with foreign characters dropped,
 * then read in groups of four, each giving up to three bytes.
 */
#include "Base64Decoding.h"

#include <vector>

namespace {

// One above the largest sextet, 63, so padding can't be mistaken for data.
constexpr int kPad = 64;
constexpr int kSkipped = -1;

int sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    if (c == '=')
        return kPad;
    return kSkipped;
}

}  // namespace

std::optional<shell::Bytes> decodeBase64(std::string_view text)
{
    std::vector<int> values;
    values.reserve(text.size());
    for (char c : text)
        if (const int value = sextet(c); value != kSkipped)
            values.push_back(value);
    // Counted after skipping, so line breaks don't disturb the grouping.
    if (values.size() % 4 != 0)
        return std::nullopt;

    shell::Bytes bytes;
    bytes.reserve(values.size() / 4 * 3);
    for (size_t group = 0; group < values.size(); group += 4) {
        const int a = values[group], b = values[group + 1], c = values[group + 2], d = values[group + 3];
        const bool last = group + 4 == values.size();
        // Padding only ends the text: "xx==" or "xxx=".
        if (a == kPad || b == kPad)
            return std::nullopt;
        if (c == kPad && d != kPad)
            return std::nullopt;
        if ((c == kPad || d == kPad) && !last)
            return std::nullopt;
        // "TWFu" has the values 19, 22, 5, 46; the first byte is 76 | 1 = 77, "M".
        bytes.push_back(static_cast<uint8_t>(a << 2 | b >> 4));
        // "xx==" ends with one byte, "xxx=" with two.
        if (c == kPad)
            break;
        bytes.push_back(static_cast<uint8_t>((b & 0x0f) << 4 | c >> 2));
        if (d == kPad)
            break;
        bytes.push_back(static_cast<uint8_t>((c & 0x03) << 6 | d));
    }
    return bytes;
}
