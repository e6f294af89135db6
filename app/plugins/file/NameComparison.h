// How a given file name is compared with the names in a folder: letter case counts, and composed and
// decomposed forms of one character are equal. A name that is not UTF-8 compares by its bytes.
#pragma once

#include <string>

namespace file {

bool sameFileName(const std::string& a, const std::string& b);

}  // namespace file
