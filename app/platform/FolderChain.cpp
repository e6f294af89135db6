/*
 * Keeps the names below the top folder and the open descriptors in step: each move down or up
 * changes both. The names change first, so when the descriptor part of a move fails, the exception
 * carries the path of the folder the walk was heading for.
 */
#include "FolderChain.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "Descriptor.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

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
    // The check reads the opened descriptor, not the name, so a folder swapped in between the
    // caller's look and the open is caught.
    if (expected && (status.st_dev != expected->st_dev || status.st_ino != expected->st_ino)) {
        errno = EINVAL;
        return -1;
    }
    return opened.release();
}

FolderChain::FolderChain(fs::path top, int descriptor)
    : top_(std::move(top)), held_(Descriptor(descriptor), kOpenFolder)
{
}

void FolderChain::enter(const std::string& name, int descriptor)
{
    Descriptor folder(descriptor);
    names_.push_back(name);
    if (!held_.enter(std::move(folder))) {
        // errno is saved first, since building the path allocates and may change it.
        const int error = errno;
        fail("cannot open folder", path(), error);
    }
}

void FolderChain::leave()
{
    names_.pop_back();
    if (!held_.up()) {
        const int error = errno;
        fail("cannot reopen folder", path(), error);
    }
}

fs::path FolderChain::path() const
{
    fs::path path = top_;
    for (const std::string& name : names_)
        path /= name;
    return path;
}

}  // namespace platform
