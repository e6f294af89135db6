/*
 * Makes the application's two folders at initialization and recognises file URLs. urlForText looks
 * at the scheme only, so a text it accepts, such as "file:abc", can still give no path in
 * pathForUrl.
 */
#include "FileSystemPlugin.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "ApplicationFolders.h"
#include "FileUrl.h"
#include "PluginRegistry.h"
#include "SystemLog.h"

namespace {

const shell::PluginClass<FileSystemPlugin> kPluginClass("FileSystemPlugin", {});

void createFolder(const std::string& path)
{
    std::error_code error;
    // Creates missing parents too; a folder that already exists is no error.
    std::filesystem::create_directories(path, error);
    if (error)
        platform::log("could not create '" + path + "': " + error.message());
}

}  // namespace

void FileSystemPlugin::pluginInitialize()
{
    createFolder(filesystem::applicationCacheFolder());
    createFolder(filesystem::applicationStorageFolder());
}

std::optional<std::string> FileSystemPlugin::urlForText(const std::string& text) const
{
    constexpr std::string_view kScheme = "file:";
    if (text.size() < kScheme.size())
        return std::nullopt;
    // The cast matters: std::tolower is undefined for the negative values a non-ASCII char can
    // have.
    for (size_t i = 0; i < kScheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != kScheme[i])
            return std::nullopt;
    return text;
}

std::optional<std::string> FileSystemPlugin::pathForUrl(const std::string& url) const
{
    return filesystem::pathForFileUrl(url);
}
