// How values travel to the page: JSON text, bytes as an array-buffer record
// {"type":"ArrayBuffer","data":"<standard base 64>"}, which the page's bridge turns into an ArrayBuffer.
#pragma once

#include <string>

#include "Value.h"

namespace shell {

inline constexpr const char* kArrayBufferType = "ArrayBuffer";

// JSON text of the value, safe to embed in a script (no raw line or paragraph separators); a
// dictionary key "__proto__" is written as a computed key, so that the script makes it a property.
// Invalid UTF-8 in texts is replaced; numbers that JSON cannot carry become null.
std::string toScriptLiteral(const Value& value);

std::string base64Encode(const Bytes& bytes);

}  // namespace shell
