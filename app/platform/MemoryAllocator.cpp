#include "MemoryAllocator.h"

#include <malloc.h>

namespace platform {
namespace {

// Measured (minor page faults and brk/madvise calls, against a bare web view host and Info-ZIP):
// - Packing an archive starts and ends a deflate stream per entry; the quarter megabyte it frees
//   lies at the top of the worker thread's heap, which the default trim threshold (128 KiB) hands
//   back with madvise, to fault it in again for the next entry: 2 madvise calls and about 20 page
//   faults per entry (8,008 and 77,700 for 4,000 files; 1 and 540 with the threshold raised).
// - A 1 MiB script bridge round trip passes through about ten temporary buffers of 1 to 2.8 MB.
//   Glibc's own threshold follows the largest block freed so far, which leaves the trim threshold at
//   twice one buffer, below the sum of them: about 5 brk calls and 2,400 page faults per round trip
//   (the bare host: 450), and a speed that depends on what the process freed before.
// Setting the trim threshold turns that adjustment off and leaves blocks over 128 KiB to mmap, each
// faulted in afresh (4,800 page faults per round trip), so the mmap threshold is set too. Both take
// the values that glibc's own adjustment reaches at most (a mmap threshold of 32 MiB and twice that
// to trim), from the start instead of after a large block: 500 page faults per round trip, and about
// 10 MB more kept free in the heap after 1 MiB round trips.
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
