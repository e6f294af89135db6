// How values appear in the file actions' log lines.
#pragma once

#include <string>
#include <vector>

namespace file {

// A list on one line: ("a.txt", "b.txt"); quotes and backslashes in an element are escaped.
std::string listDescription(const std::vector<std::string>& elements);

}  // namespace file
