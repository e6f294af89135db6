#include "MemoryAllocator.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// Measured on the application's two heavy paths (page faults, brk and madvise calls):
// - Packing an archive: each entry's deflate stream frees a quarter megabyte at the top of the worker
//   thread's heap, which the default trim threshold (128 KiB) hands back with madvise, to fault it in
//   again for the next entry: 8,008 madvise calls and 77,700 page faults for 4,003 files (1 and 540
//   with the threshold raised).
// - A 1 MiB script bridge round trip passes through about ten buffers of 1 to 2.8 MB. Glibc's own
//   thresholds follow the largest block freed so far and leave the trim threshold at twice one
//   buffer, below their sum: about 5 brk calls and 2,400 page faults per round trip (a bare web view
//   host: 450 to 600), and a speed that depends on what the process happened to free before.
// Setting the trim threshold stops that adjustment and leaves every block over 128 KiB to a mapping
// of its own, faulted in afresh each time (4,800 page faults per round trip), so the mmap threshold
// is set as well, to the most glibc's adjustment reaches: 500 page faults per round trip.
// The trim threshold applies to each of glibc's heaps (arenas), and glibc gives each new thread a heap
// of its own, up to eight per processor: after start the process has 26 threads (the web view's
// rendering, collector and message threads, GLib's) and 23 heaps, and the background queue adds a
// thread per task that runs at the same time. 8 background tasks that used and freed 20 MiB each at
// once left 174 MB free in 32 heaps (bench/app/README.md). So the heaps are capped at four, which
// bounds what stays free at their tops to four times the trim threshold (with two, the other
// threads shared the main thread's heap: about a fifth more processor time per 16 B round trip).
// The trim threshold is the mmap threshold, well above a 1 MiB round trip's buffers together (about
// 16 MB), rather than glibc's own upper value of twice that.
constexpr int kMmapThreshold = 32 << 20;
static_assert(kMemoryTrimThreshold == kMmapThreshold);

}  // namespace

bool configureMemoryAllocator()
{
    const bool arenas = mallopt(M_ARENA_MAX, kMemoryArenas) == 1;
    const bool trim = mallopt(M_TRIM_THRESHOLD, static_cast<int>(kMemoryTrimThreshold)) == 1;
    const bool mmapThreshold = mallopt(M_MMAP_THRESHOLD, kMmapThreshold) == 1;
    return arenas && trim && mmapThreshold;
}

int memoryHeaps()
{
    char* text = nullptr;
    size_t size = 0;
    FILE* report = open_memstream(&text, &size);
    if (!report)
        return -1;
    malloc_info(0, report);
    std::fclose(report);
    int count = 0;
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")); ++at)
        ++count;
    std::free(text);
    return count;
}

}  // namespace platform
