#include "FileCopying.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

#include "PathComponents.h"

namespace file {
namespace {

namespace fs = std::filesystem;

constexpr fs::copy_options kCopyOptions = fs::copy_options::recursive | fs::copy_options::copy_symlinks;

[[noreturn]] void fail(const char* what, const fs::path& source, const fs::path& target, std::errc code)
{
    throw fs::filesystem_error(what, source, target, std::make_error_code(code));
}

bool sameItem(const fs::path& source, const fs::path& target)
{
    std::error_code error;
    return fs::equivalent(source, target, error) && !error;
}

// Whether the target lies below the source folder (the source itself, not a link to it, is a folder).
bool insideFolder(const fs::path& source, const fs::path& target)
{
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(source, error)))
        return false;
    const fs::path folder = fs::weakly_canonical(source, error);
    if (error)
        return false;
    const fs::path below = fs::weakly_canonical(fs::absolute(target, error), error);
    if (error)
        return false;
    const auto [end, rest] = std::mismatch(folder.begin(), folder.end(), below.begin(), below.end());
    return end == folder.end() && rest != below.end();
}

// A hidden name beside the target that nothing has yet.
fs::path unusedNameBeside(const fs::path& target, const char* purpose)
{
    static std::atomic<unsigned> serial{0};
    for (;;) {
        fs::path candidate = target.parent_path()
                             / ("." + target.filename().string() + "." + purpose + "-" + std::to_string(getpid()) + "-"
                                + std::to_string(serial++));
        if (!itemExists(candidate))
            return candidate;
    }
}

void removeQuietly(const fs::path& path)
{
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// The copy goes to a name beside the target first and takes the target's place by renaming, so a
// failed copy leaves the old item.
void replaceItem(const fs::path& source, const fs::path& target)
{
    const fs::path fresh = unusedNameBeside(target, "new");
    try {
        fs::copy(source, fresh, kCopyOptions);
    } catch (...) {
        removeQuietly(fresh);
        throw;
    }
    // A file or link is replaced in one step; a folder cannot be renamed over, so it moves aside first.
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(target, error)) && !fs::is_directory(fs::symlink_status(fresh, error))) {
        fs::rename(fresh, target, error);
        if (!error)
            return;
        removeQuietly(fresh);
        throw fs::filesystem_error("cannot replace", fresh, target, error);
    }
    const fs::path old = unusedNameBeside(target, "old");
    fs::rename(target, old, error);
    if (error) {
        removeQuietly(fresh);
        throw fs::filesystem_error("cannot replace", target, old, error);
    }
    fs::rename(fresh, target, error);
    if (error) {
        std::error_code ignored;
        fs::rename(old, target, ignored);
        removeQuietly(fresh);
        throw fs::filesystem_error("cannot replace", fresh, target, error);
    }
    fs::remove_all(old, error);
    if (error)
        throw fs::filesystem_error("cannot remove", old, error);
}

}  // namespace

bool itemExists(const std::string& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

void copyItem(const std::string& sourcePath, const std::string& targetPath, ExistingTarget existing)
{
    const fs::path source = withoutTrailingSlashes(sourcePath);
    const fs::path target = withoutTrailingSlashes(targetPath);
    const bool targetExists = itemExists(target);
    if (targetExists && sameItem(source, target))
        return;
    if (insideFolder(source, target))
        fail("cannot copy a folder into itself", source, target, std::errc::invalid_argument);
    if (!targetExists) {
        fs::copy(source, target, kCopyOptions);
        return;
    }
    if (existing == ExistingTarget::Keep)
        fail("cannot copy", source, target, std::errc::file_exists);
    replaceItem(source, target);
}

std::vector<std::string> namesInFolder(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        names.push_back(entry->path().filename().string());
    if (error)
        names.clear();
    return names;
}

}  // namespace file
