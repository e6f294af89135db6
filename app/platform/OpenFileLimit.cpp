#include "OpenFileLimit.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace platform {
namespace {

// Written once before any program is launched; read in the child, where no lock may be taken.
std::atomic<bool> raised{false};
rlimit original{};

}  // namespace

void raiseOpenFileLimit()
{
    rlimit limit{};
    if (raised.load() || getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    original = limit;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0)
        raised.store(true);
}

size_t spareDescriptors()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    return std::max<size_t>(limit.rlim_cur / 4, 1);
}

void restoreOpenFileLimitForChild()
{
    if (raised.load())
        setrlimit(RLIMIT_NOFILE, &original);
}

}  // namespace platform
