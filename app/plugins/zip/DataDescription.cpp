/*
 * Builds the text in one pass over the bytes; empty input gives "<>".
 */
#include "DataDescription.h"

namespace ziparchive {

std::string dataDescription(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text = "<";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % 4 == 0)
            text += ' ';
        // Unsigned first: a negative char would shift to a negative index into kDigits.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0f];
    }
    return text + ">";
}

}  // namespace ziparchive
