// Standard base 64 (RFC 4648) as the card actions read signatures: characters outside the
// alphabet, such as line breaks and blanks, are skipped; what remains must be whole padded groups.
#pragma once

#include <optional>
#include <string_view>

#include "Value.h"

// Nothing when the text does not form valid base 64; the empty text gives zero bytes.
std::optional<shell::Bytes> decodeBase64(std::string_view text);
