// The names in an open folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The names in the folder open at descriptor, "." and ".." left out, in the order the file system
// gives them; read from where the descriptor stands, so a folder is listed once, just after it is
// opened. Read from the descriptor itself, so that the listing takes no other one and a walk short of
// descriptors sees its real error. Nothing, with errno, when the folder cannot be listed.
std::optional<std::vector<std::string>> listFolder(int descriptor);

}  // namespace platform
