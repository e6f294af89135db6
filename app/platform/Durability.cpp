/*
 * Forces written data to disk through one shared path that tests can watch or make fail. The
 * observer hears of a flush first, then the failure hook may answer in place of the system call.
 */
#include "Durability.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace platform {
namespace {

std::mutex observerMutex;
std::function<void(Flushed, int)> flushObserver;
std::function<int(Flushed, int)> flushFailure;

// The error number a test wants the flush to fail with; 0 to make it.
int observe(Flushed what, int fd)
{
    // Held while the hooks run, so a hook must not flush or replace a hook itself.
    std::lock_guard lock(observerMutex);
    if (flushObserver)
        flushObserver(what, fd);
    return flushFailure ? flushFailure(what, fd) : 0;
}

template <typename Flush>
bool flush(Flushed what, int fd, Flush call)
{
    if (const int failure = observe(what, fd)) {
        errno = failure;
        return false;
    }
    int result;
    // An interrupted call is repeated; any other error ends the loop with errno left for the
    // caller.
    do
        result = call(fd);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

}  // namespace

bool flushToDisk(int fd, Flushed what)
{
    return flush(what, fd, fsync);
}

size_t flushInOrder(const std::vector<int>& fds, Flushed what)
{
    // Stops at the first failure and returns how many succeeded: if the second of three fails, the
    // answer is 1 and the third is untouched.
    for (size_t i = 0; i < fds.size(); ++i)
        if (!flushToDisk(fds[i], what))
            return i;
    return fds.size();
}

void startWriteBack(int fd)
{
    // Length 0 means to the end of the file. This only starts the writing and promises nothing
    // about durability.
    sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool flushFileSystem(int fd)
{
    return flush(Flushed::FileSystem, fd, syncfs);
}

void observeFlushes(std::function<void(Flushed what, int fd)> observer)
{
    std::lock_guard lock(observerMutex);
    flushObserver = std::move(observer);
}

void failFlushes(std::function<int(Flushed what, int fd)> failure)
{
    std::lock_guard lock(observerMutex);
    flushFailure = std::move(failure);
}

}  // namespace platform
