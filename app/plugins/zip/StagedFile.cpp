#include "StagedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

StagedFile::~StagedFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (path_.empty() || placed_)
        return;
    unlink(path_.c_str());
    platform::untrackTemporaryFile(path_);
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

}  // namespace ziparchive
