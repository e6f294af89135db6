/*
 * Builds both folder paths by joining strings: the cache path ends in TESSALY_APPLICATION_ID, the
 * storage path in the bundle identifier read from the platform.
 */
#include "ApplicationFolders.h"

#include "BuildSettings.h"
#include "Bundle.h"
#include "Folders.h"

namespace filesystem {

const std::string& cacheFolderName()
{
    static const std::string name = TESSALY_APPLICATION_ID;
    return name;
}

std::string applicationCacheFolder()
{
    return platform::userCachesDirectory() + "/" + cacheFolderName();
}

std::string applicationStorageFolder()
{
    return platform::userApplicationSupportDirectory() + "/" + platform::bundleIdentifier();
}

}  // namespace filesystem
