// The running application's bundle: its identifier and its resources folder.
#pragma once

#include <string>

namespace platform {

// The application identifier, fixed when the application is built.
const std::string& bundleIdentifier();

// share/tessaly beside the executable's bin/ folder.
const std::string& resourcesDirectory();

// Tests point the resources at a folder of their own before anything reads them.
void setResourcesDirectory(const std::string& path);

}  // namespace platform
