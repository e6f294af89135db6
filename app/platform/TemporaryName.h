// A hidden name of one short length for an item made beside another, which it replaces or joins
// once complete. Short and fixed, so that it fits wherever the other item's name fits.
#pragma once

#include <string>

namespace platform {

// The prefix followed by six random letters and digits (the pattern of mkstemp's XXXXXX).
std::string temporaryName(const std::string& prefix);

}  // namespace platform
