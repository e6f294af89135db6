#include "FileCopying.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "Durability.h"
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

std::function<int(int, const char*, int, const char*, unsigned)>& renameSeam()
{
    static std::function<int(int, const char*, int, const char*, unsigned)> rename;
    return rename;
}

// Every rename that moves items into place or aside, within the folder.
int renameIn(const OpenFolder& folder, const std::string& from, const std::string& to, unsigned flags = 0)
{
    const int at = folder.descriptor();
    if (renameSeam())
        return renameSeam()(at, from.c_str(), at, to.c_str(), flags);
    return renameat2(at, from.c_str(), at, to.c_str(), flags);
}

// Whether the target's folder is the source folder or lies below it, by identity: every folder from
// the target's up to the root is compared with the source (a second path to it, such as a bind
// mount, is found too).
bool insideFolder(const fs::path& source, const OpenFolder& targetFolder)
{
    struct stat folder;
    if (fstatat(AT_FDCWD, source.c_str(), &folder, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(folder.st_mode))
        return false;
    int current = openat(targetFolder.descriptor(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat status;
    bool inside = false;
    while (current >= 0 && fstat(current, &status) == 0) {
        if (status.st_dev == folder.st_dev && status.st_ino == folder.st_ino) {
            inside = true;
            break;
        }
        const int parent = openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat above;
        const bool top = parent < 0 || fstat(parent, &above) != 0
                         || (above.st_dev == status.st_dev && above.st_ino == status.st_ino);
        close(current);
        current = parent;
        if (top)
            break;
    }
    if (current >= 0)
        close(current);
    return inside;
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

// The new item is in place: what is left of the old one does not make the copy a failure. Only the
// old item itself (noted before it was set aside) goes: in a shared folder another user may have
// moved it away from its hidden name since and put an item of theirs there, which stays.
void removeOld(const OpenFolder& folder, const std::string& aside, const struct stat& old)
{
    try {
        if (!removeTree(folder, aside, old))
            platform::log("left '" + (folder / aside).string() + "': it is not the item that was set aside");
    } catch (const fs::filesystem_error& error) {
        platform::log("could not remove '" + (folder / aside).string() + "': " + error.code().message());
    }
}

// Moves the complete copy to the free target name; an item that appeared there meanwhile stays.
void moveToFreeName(const OpenFolder& folder, const std::string& fresh, const std::string& name)
{
    if (renameIn(folder, fresh, name, RENAME_NOREPLACE) == 0)
        return;
    if (errno == EINVAL) {  // a file system without this rename: as close to it as it allows
        if (itemExists(folder / name))
            fail("cannot copy", folder / fresh, folder / name, EEXIST);
        if (renameIn(folder, fresh, name) == 0)
            return;
    }
    fail("cannot copy", folder / fresh, folder / name, errno);
}

// The names of the folder on disk, now that a rename replaced an item in it. The new item is in
// place whatever this answers, so a failure is only logged.
void flushNames(const OpenFolder& folder)
{
    const int names = openat(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (names < 0 || !platform::flushToDisk(names, platform::Flushed::Folder))
        platform::log("could not flush '" + folder.path().string() + "': " + std::strerror(errno));
    if (names >= 0)
        close(names);
}

// A file system that cannot exchange two names: the old item moves aside, the new one in. When the
// second step fails the old item is moved back; when that fails too, it stays under the hidden
// name, which is logged.
void moveOverInTwoSteps(const OpenFolder& folder, const std::string& fresh, const std::string& name,
                        const struct stat& old)
{
    const std::string aside = reserveBeside(folder, S_ISDIR(old.st_mode));
    if (renameIn(folder, name, aside) != 0) {
        const int error = errno;
        removeQuietly(folder, aside);
        fail("cannot replace", folder / name, folder / aside, error);
    }
    if (renameIn(folder, fresh, name) != 0) {
        const int error = errno;
        if (renameIn(folder, aside, name) != 0)
            platform::log("could not move back '" + (folder / name).string() + "': the old item stays at '"
                          + (folder / aside).string() + "': " + std::strerror(errno));
        fail("cannot replace", folder / fresh, folder / name, error);
    }
    flushNames(folder);
    removeOld(folder, aside, old);
}

// Moves the complete copy over the target. A file or link over a file or link is one rename; where
// a folder is involved (which cannot be renamed over, nor a file over it) the two exchange names,
// so that the target name always holds an item, and the old one, now under the copy's temporary
// name, goes last.
void moveOver(const OpenFolder& folder, const std::string& fresh, const std::string& name)
{
    struct stat old;
    const bool replacing = fstatat(folder.descriptor(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    const bool oldIsFolder = replacing && S_ISDIR(old.st_mode);
    if (!oldIsFolder && (!isFolder(folder, fresh) || !replacing)) {
        if (renameIn(folder, fresh, name) != 0)
            fail("cannot replace", folder / fresh, folder / name, errno);
        if (replacing)
            flushNames(folder);
        return;
    }
    if (renameIn(folder, fresh, name, RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL)
            fail("cannot replace", folder / fresh, folder / name, errno);
        moveOverInTwoSteps(folder, fresh, name, old);
        return;
    }
    flushNames(folder);
    removeOld(folder, fresh, old);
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
    const OpenFolder folder(target.parent_path());
    if (insideFolder(source, folder))
        fail("cannot copy a folder into itself", source, target, EINVAL);
    if (targetExists && existing == ExistingTarget::Keep)
        fail("cannot copy", source, target, EEXIST);
    const std::string name = target.filename();
    // What replaces an item is on disk before the rename, so that a crash leaves the old or the new.
    const bool flush = targetExists;
    const std::string fresh =
        makeBeside(folder, [&](const std::string& candidate) { return copyTree(source, folder, candidate, flush); });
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

void useRenameForTests(std::function<int(int, const char*, int, const char*, unsigned)> rename)
{
    renameSeam() = std::move(rename);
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
