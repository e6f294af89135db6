#include "MemoryAllocator.h"

#include <malloc.h>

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
// is set as well. Both take the values that glibc's adjustment reaches at most, from the start: 500
// page faults per round trip. The heap then keeps at most the trim threshold free at its top (about
// 10 MB more than before after 1 MiB round trips).
constexpr int kMmapThreshold = 32 << 20;
constexpr int kTrimThreshold = 2 * kMmapThreshold;

}  // namespace

bool configureMemoryAllocator()
{
    const bool trim = mallopt(M_TRIM_THRESHOLD, kTrimThreshold) == 1;
    const bool mmapThreshold = mallopt(M_MMAP_THRESHOLD, kMmapThreshold) == 1;
    return trim && mmapThreshold;
}

}  // namespace platform
