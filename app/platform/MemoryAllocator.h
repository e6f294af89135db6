// The C library's allocator, set once for the process at the application's start.
#pragma once

#include <cstddef>

namespace platform {

// Keeps memory freed at the top of each of glibc's heaps (arenas) for reuse instead of handing it back
// to the system, up to kMemoryTrimThreshold per heap, and serves blocks of up to 32 MiB from a heap
// (see MemoryAllocator.cpp for why). The process has at most kMemoryArenas heaps, whatever its
// threads, so what stays free this way is at most 4 x 32 MiB = 128 MiB; blocks freed below a heap's
// top stay free for reuse, as without the setting. Call first in main, before any thread starts
// (a thread started before keeps a heap of its own). False when the allocator refused a setting (as
// a sanitizer's allocator does).
bool configureMemoryAllocator();

// The allocator's heaps in use, from its own report (for the tests and benchmarks).
int memoryHeaps();

inline constexpr int kMemoryArenas = 4;
inline constexpr std::size_t kMemoryTrimThreshold = std::size_t{32} << 20;

}  // namespace platform
