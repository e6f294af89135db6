// A hidden name of one short length for an item made beside another, which it replaces or joins
// once complete. Short and fixed, so that it fits wherever the other item's name fits.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform {

// Makes an item under a new name, the prefix followed by six random letters and digits (the pattern
// of mkstemp's XXXXXX), trying other names while the ones tried are taken. make tries one name: false
// when an item of that name exists already, true when it is done with it (made, or failed for another
// reason, which it keeps or throws). The name make was done with; nothing when every name was taken.
std::optional<std::string> withTemporaryName(const std::string& prefix,
                                             const std::function<bool(const std::string& name)>& make);

}  // namespace platform
