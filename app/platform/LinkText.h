// The text of a symbolic link, read relative to its folder.
#pragma once

#include <string>

namespace platform {

// The target of the link name in the folder, of any length; false, with errno (EINVAL: no link).
bool readLinkAt(int folder, const std::string& name, std::string& target);

}  // namespace platform
