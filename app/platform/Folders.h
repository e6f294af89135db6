// The user's standard folders.
#pragma once

#include <string>

namespace platform {

std::string userCachesDirectory();              // the Caches folder
std::string userApplicationSupportDirectory();  // the Application Support folder
std::string userDesktopDirectory();
std::string userConfigDirectory();  // where user defaults live

}  // namespace platform
