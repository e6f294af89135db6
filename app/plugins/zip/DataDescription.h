// Bytes as the system log shows a data value: hex in groups of four bytes, in angle brackets
// ("<2f686f6d 652f>").
#pragma once

#include <string>
#include <string_view>

namespace ziparchive {

std::string dataDescription(std::string_view bytes);

}  // namespace ziparchive
