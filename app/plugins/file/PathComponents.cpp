/*
 * Splits and joins paths as plain characters, so "." and ".." are not resolved. Only fileUrlOfItem
 * itself asks the disk, to learn whether the path is a folder.
 */
#include "PathComponents.h"

#include <filesystem>
#include <system_error>

#include "FileUrl.h"

namespace file {
std::string withoutTrailingSlashes(std::string text)
{
    // Stopping at one character keeps "/" and turns "//" into "/"; an empty text stays empty.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::string lastPathComponent(const std::string& text)
{
    const std::string trimmed = withoutTrailingSlashes(text);
    if (trimmed == "/")
        return trimmed;
    const size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string appendingPathComponent(const std::string& folder, const std::string& name)
{
    const std::string base = withoutTrailingSlashes(folder);
    return base == "/" ? "/" + name : base + "/" + name;
}

std::string folderUrl(const std::string& path)
{
    std::string url = filesystem::fileUrlForPath(path);
    if (url.back() != '/')
        url += '/';
    return url;
}

std::string fileUrlOfItem(const std::string& path)
{
    std::error_code error;
    // With the error_code a path that cannot be examined counts as no folder instead of throwing.
    return std::filesystem::is_directory(path, error) ? folderUrl(path) : filesystem::fileUrlForPath(path);
}

}  // namespace file
