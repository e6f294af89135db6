#include "RegularFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int openRegularFile(int dirfd, const char* name, const struct stat* expected)
{
    // O_NONBLOCK: a FIFO put in the file's place would otherwise hold the open until a writer comes.
    const int fd = openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status {};
    int error = 0;
    if (fstat(fd, &status) != 0)
        error = errno;
    else if (!S_ISREG(status.st_mode))
        error = EINVAL;
    else if (expected && (status.st_dev != expected->st_dev || status.st_ino != expected->st_ino))
        error = EINVAL;
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    if (error == 0)
        return fd;
    close(fd);
    errno = error;
    return -1;
}

}  // namespace platform
