#include "Durability.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace platform {
namespace {

std::mutex observerMutex;
std::function<void(Flushed, int)> flushObserver;

}  // namespace

bool flushToDisk(int fd, Flushed what)
{
    {
        std::lock_guard lock(observerMutex);
        if (flushObserver)
            flushObserver(what, fd);
    }
    int result;
    do
        result = fsync(fd);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

void observeFlushes(std::function<void(Flushed what, int fd)> observer)
{
    std::lock_guard lock(observerMutex);
    flushObserver = std::move(observer);
}

}  // namespace platform
