#include "FolderChain.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "Descriptor.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Folders held open below a walk's top one; deeper walks reopen the others as they come back up.
constexpr size_t kHeldFolders = 16;

[[noreturn]] void fail(const char* what, const fs::path& path, int error)
{
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

int openFolderAt(int folder, const char* name, const struct stat* expected)
{
    Descriptor opened(openat(folder, name, kOpenFolder));
    if (!opened.valid())
        return -1;
    struct stat status;
    if (fstat(opened.get(), &status) != 0)
        return -1;
    if (expected && (status.st_dev != expected->st_dev || status.st_ino != expected->st_ino)) {
        errno = EINVAL;
        return -1;
    }
    return opened.release();
}

FolderChain::FolderChain(fs::path top, int descriptor) : top_(std::move(top))
{
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        const int error = errno;
        close(descriptor);
        fail("cannot open folder", top_, error);
    }
    levels_.push_back({"", status.st_dev, status.st_ino, descriptor});
}

FolderChain::~FolderChain()
{
    for (const Level& level : levels_)
        if (level.descriptor >= 0)
            close(level.descriptor);
}

void FolderChain::enter(const std::string& name, int descriptor)
{
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        const int error = errno;
        close(descriptor);
        fail("cannot open folder", pathOf(name), error);
    }
    levels_.push_back({name, status.st_dev, status.st_ino, descriptor});
    if (levels_.size() - lowestHeld_ > kHeldFolders) {
        close(levels_[lowestHeld_].descriptor);
        levels_[lowestHeld_++].descriptor = -1;
    }
}

bool FolderChain::shed()
{
    bool shed = false;
    for (size_t level = lowestHeld_; level + 1 < levels_.size(); ++level) {
        close(levels_[level].descriptor);
        levels_[level].descriptor = -1;
        shed = true;
    }
    lowestHeld_ = std::max(lowestHeld_, levels_.size() - 1);
    return shed;
}

void FolderChain::leave()
{
    const int child = levels_.back().descriptor;
    levels_.pop_back();
    Level& folder = levels_.back();
    if (folder.descriptor >= 0) {
        close(child);
        return;
    }
    const int reopened = openat(child, "..", kOpenFolder);
    const int error = errno;
    close(child);
    if (reopened < 0)
        fail("cannot reopen folder", path(), error);
    struct stat status;
    if (fstat(reopened, &status) != 0 || status.st_dev != folder.device || status.st_ino != folder.inode) {
        close(reopened);
        fail("cannot reopen folder", path(), ENOENT);  // it moved while the walk was below it
    }
    folder.descriptor = reopened;
    lowestHeld_ = levels_.size() - 1;
}

fs::path FolderChain::path() const
{
    fs::path path = top_;
    for (size_t level = 1; level < levels_.size(); ++level)
        path /= levels_[level].name;
    return path;
}

}  // namespace platform
