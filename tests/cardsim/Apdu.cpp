/*
 * Splits raw command bytes into header, data and expected length, and joins a response's data with
 * its status word, high byte first. The form of a command follows from comparing its total length
 * with the fifth byte.
 */
#include "Apdu.h"

namespace cardsim {

std::optional<CommandApdu> parseCommand(const Bytes& raw)
{
    if (raw.size() < 4)
        return std::nullopt;
    CommandApdu apdu{raw[0], raw[1], raw[2], raw[3], {}, std::nullopt};
    const std::size_t body = raw.size() - 4;
    if (body == 0)
        return apdu;
    if (body == 1) {
        apdu.le = raw[4] == 0 ? 256u : raw[4];
        return apdu;
    }
    const std::size_t lc = raw[4];
    if (lc == 0)
        return std::nullopt;  // extended length: not spoken here
    // For 00 20 00 80 02 31 32 the body is 3 bytes and lc is 2, so no Le follows.
    if (body == 1 + lc) {
        apdu.data.assign(raw.begin() + 5, raw.end());
        return apdu;
    }
    if (body == 2 + lc) {
        apdu.data.assign(raw.begin() + 5, raw.end() - 1);
        apdu.le = raw.back() == 0 ? 256u : raw.back();
        return apdu;
    }
    return std::nullopt;
}

Bytes Response::toBytes() const
{
    Bytes out = data;
    out.push_back(static_cast<std::uint8_t>(sw >> 8));
    out.push_back(static_cast<std::uint8_t>(sw & 0xFF));
    return out;
}

}  // namespace cardsim
