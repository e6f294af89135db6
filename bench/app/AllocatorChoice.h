// The allocator setting a benchmark of the application runs with, chosen by --allocator NAME:
// "application" (the application's start, the default), "unbounded" (the setting before its heaps
// were capped: the same thresholds with trim at 64 MiB and glibc's heap per thread) or "none"
// (glibc's allocator as it comes). Applied first in main, before any thread starts.
#pragma once

#include <malloc.h>

#include <string>

#include "MemoryAllocator.h"

namespace bench {

// False for an unknown name.
inline bool applyAllocatorChoice(const std::string& name)
{
    if (name == "application") {
        platform::configureMemoryAllocator();
    } else if (name == "unbounded") {
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
    } else if (name != "none") {
        return false;
    }
    return true;
}

}  // namespace bench
