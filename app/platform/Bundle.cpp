/*
 * Supplies the identifier and the resources folder; the folder is worked out at the first request
 * unless one was set before.
 */
#include "Bundle.h"

#include <filesystem>
#include <mutex>

#include "BuildSettings.h"

namespace platform {
namespace {

std::mutex mutex;
std::string resources;

std::string defaultResourcesDirectory()
{
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // Without the executable's path, a path relative to the working directory serves instead.
    if (error)
        return "share/tessaly";
    // Drops the file name and its folder: /opt/x/bin/app gives /opt/x/share/tessaly.
    return (executable.parent_path().parent_path() / "share" / "tessaly").lexically_normal().string();
}

}  // namespace

const std::string& bundleIdentifier()
{
    static const std::string identifier = TESSALY_APPLICATION_ID;
    return identifier;
}

const std::string& resourcesDirectory()
{
    std::lock_guard lock(mutex);
    // Empty means not yet chosen, so setting an empty path brings the default back.
    if (resources.empty())
        resources = defaultResourcesDirectory();
    return resources;
}

void setResourcesDirectory(const std::string& path)
{
    std::lock_guard lock(mutex);
    resources = path;
}

}  // namespace platform
