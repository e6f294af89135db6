// The C library's allocator, set once for the process at the application's start.
#pragma once

namespace platform {

// Keeps freed memory of up to 64 MiB for reuse instead of handing it back to the system, and serves
// blocks of up to 32 MiB from the heap (see MemoryAllocator.cpp for why). Call before anything
// allocates much. False when the allocator refused a setting (as a sanitizer's allocator does).
bool configureMemoryAllocator();

}  // namespace platform
