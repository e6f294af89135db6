// The application's own folders: its folder in the user's cache folder, where chosen files are copied
// for the web user interface, and its storage folder in the user's data folder.
#pragma once

#include <string>

namespace filesystem {

// The name of the application's folder in the user's cache folder: the application identifier.
const std::string& cacheFolderName();

std::string applicationCacheFolder();    // <user cache folder>/<cacheFolderName>
std::string applicationStorageFolder();  // <user data folder>/<application identifier>

}  // namespace filesystem
