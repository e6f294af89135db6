// Opens a file that is to be read as a regular file, without waiting on or following what another
// program may have put in its place since it was looked at (a FIFO, a device, a link).
#pragma once

#include <sys/stat.h>

namespace platform {

// Opens name in the folder dirfd (or AT_FDCWD) for reading, close-on-exec, following no link in its
// last component and never blocking in the open. When expected is given, the file opened must be
// that one (same device and inode). The descriptor, or -1 with errno: ELOOP for a link, EINVAL for
// an item that is not a regular file or not the one expected, or the open's own error.
int openRegularFile(int dirfd, const char* name, const struct stat* expected = nullptr);

}  // namespace platform
