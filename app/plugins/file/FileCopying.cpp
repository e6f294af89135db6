#include "FileCopying.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "ItemTree.h"
#include "PathComponents.h"
#include "SystemLog.h"
#include "TemporaryName.h"

namespace file {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const fs::path& source, const fs::path& target, int error)
{
    throw fs::filesystem_error(what, source, target, std::error_code(error, std::generic_category()));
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

// Makes an item under a new temporary name in the folder; `make` answers false when the name is
// taken.
std::string makeBeside(const OpenFolder& folder, const std::function<bool(const std::string&)>& make)
{
    // A short name, whatever the target's: any name that fits the file system can be replaced.
    if (std::optional<std::string> name = platform::withTemporaryName(".tessaly-", make))
        return *name;
    throw fs::filesystem_error("no temporary name", folder.path(), std::make_error_code(std::errc::file_exists));
}

// A new empty item beside the target that renaming the target over replaces: a folder for a folder,
// else a file.
std::string reserveBeside(const OpenFolder& folder, bool forFolder)
{
    return makeBeside(folder, [&](const std::string& name) {
        const int made = forFolder ? mkdirat(folder.descriptor(), name.c_str(), S_IRWXU)
                                   : openat(folder.descriptor(), name.c_str(),
                                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (made < 0) {
            if (errno == EEXIST)
                return false;
            throw fs::filesystem_error("cannot set aside", folder / name,
                                       std::error_code(errno, std::generic_category()));
        }
        if (!forFolder)
            close(made);
        return true;
    });
}

bool isFolder(const OpenFolder& folder, const std::string& name)
{
    struct stat status;
    return fstatat(folder.descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

void removeQuietly(const OpenFolder& folder, const std::string& name)
{
    try {
        removeTree(folder, name);
    } catch (const fs::filesystem_error&) {
    }
}

// Moves the complete copy to the free target name; an item that appeared there meanwhile stays.
void moveToFreeName(const OpenFolder& folder, const std::string& fresh, const std::string& name)
{
    const int at = folder.descriptor();
    if (renameat2(at, fresh.c_str(), at, name.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno == EINVAL) {  // a file system without this rename: as close to it as it allows
        if (itemExists(folder / name))
            fail("cannot copy", folder / fresh, folder / name, EEXIST);
        if (renameat(at, fresh.c_str(), at, name.c_str()) == 0)
            return;
    }
    fail("cannot copy", folder / fresh, folder / name, errno);
}

// Moves the complete copy over the target. A file or link is replaced in one step; a folder cannot
// be renamed over (nor a file over a folder), so the old item moves aside first and goes last.
void moveOver(const OpenFolder& folder, const std::string& fresh, const std::string& name)
{
    const int at = folder.descriptor();
    const bool oldIsFolder = isFolder(folder, name);
    if (!oldIsFolder && (!isFolder(folder, fresh) || !itemExists(folder / name))) {
        if (renameat(at, fresh.c_str(), at, name.c_str()) != 0)
            fail("cannot replace", folder / fresh, folder / name, errno);
        return;
    }
    const std::string aside = reserveBeside(folder, oldIsFolder);
    if (renameat(at, name.c_str(), at, aside.c_str()) != 0) {
        const int error = errno;
        removeQuietly(folder, aside);
        fail("cannot replace", folder / name, folder / aside, error);
    }
    if (renameat(at, fresh.c_str(), at, name.c_str()) != 0) {
        const int error = errno;
        renameat(at, aside.c_str(), at, name.c_str());
        fail("cannot replace", folder / fresh, folder / name, error);
    }
    // The new item is in place: what is left of the old one does not make the copy a failure.
    try {
        removeTree(folder, aside);
    } catch (const fs::filesystem_error& error) {
        platform::log("could not remove '" + (folder / aside).string() + "': " + error.code().message());
    }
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
        fail("cannot copy a folder into itself", source, target, EINVAL);
    if (targetExists && existing == ExistingTarget::Keep)
        fail("cannot copy", source, target, EEXIST);
    const OpenFolder folder(target.parent_path());
    const std::string name = target.filename();
    const std::string fresh =
        makeBeside(folder, [&](const std::string& candidate) { return copyTree(source, folder, candidate); });
    try {
        if (existing == ExistingTarget::Keep)
            moveToFreeName(folder, fresh, name);
        else
            moveOver(folder, fresh, name);
    } catch (...) {
        removeQuietly(folder, fresh);
        throw;
    }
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
