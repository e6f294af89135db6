#include "StagedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "Quit.h"
#include "TemporaryName.h"

namespace ziparchive {
StagedFile::StagedFile(const std::filesystem::path& folder, const std::string& prefix, mode_t mode)
{
    // Not mkstemp: it gives 0600 whatever was asked, and the umask cannot be read without changing it.
    const auto name = platform::withTemporaryName(prefix, [&](const std::string& candidate) {
        fd_ = open((folder / candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        return fd_ >= 0 || errno != EEXIST;
    });
    if (fd_ < 0)
        return;
    path_ = (folder / *name).string();
    // Removed also when the application has to end before the work does.
    platform::trackTemporaryFile(path_);
}

StagedFile::StagedFile(int folderFd, const std::string& prefix, mode_t mode)
{
    folderFd_ = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (folderFd_ < 0)
        return;
    const auto name = platform::withTemporaryName(prefix, [&](const std::string& candidate) {
        fd_ = openat(folderFd_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        return fd_ >= 0 || errno != EEXIST;
    });
    if (fd_ < 0)
        return;
    name_ = *name;
    // The quit rule removes it by path while this process still holds the folder: through the
    // process's own descriptor, that path names this folder whatever was moved since.
    path_ = "/proc/self/fd/" + std::to_string(folderFd_) + "/" + name_;
    platform::trackTemporaryFile(path_);
}

StagedFile::~StagedFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!path_.empty() && !placed_) {
        if (folderFd_ >= 0)
            unlinkat(folderFd_, name_.c_str(), 0);
        else
            unlink(path_.c_str());
        platform::untrackTemporaryFile(path_);
    }
    if (folderFd_ >= 0)
        ::close(folderFd_);
}

bool StagedFile::close()
{
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

bool StagedFile::rename(const std::filesystem::path& place)
{
    if (std::rename(path_.c_str(), place.c_str()) != 0)
        return false;
    placed_ = true;
    platform::untrackTemporaryFile(path_);
    return true;
}

bool StagedFile::renameInFolder(const std::string& name)
{
    if (renameat(folderFd_, name_.c_str(), folderFd_, name.c_str()) != 0)
        return false;
    placed_ = true;
    platform::untrackTemporaryFile(path_);
    return true;
}

}  // namespace ziparchive
