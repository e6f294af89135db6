// The handle registry: one process-wide set of the addresses it handed out. Handles and the buffers
// the card API hands to callers are allocated here, so that every operation can refuse what it did
// not hand out. Not guarded: the card API is called by one thread at a time.
#pragma once

#include <cstddef>

extern "C" {

// A zero-filled, registered block; null (nothing registered) when memory is exhausted.
void* CheckedStorageAllocate(size_t size);
// True when the address is registered; false for null and anything else.
bool CheckedStorageIsValid(const void* address);
// Unregisters and frees a registered block; false, and nothing freed, otherwise.
bool CheckedStorageFree(void* address);

}  // extern "C"
