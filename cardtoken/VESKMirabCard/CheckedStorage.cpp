#include "CheckedStorage.h"
#include "VESKCardGlobals.h"

#include <cstdlib>
#include <new>

extern "C" {

VESKStorageSet* gStorages = nullptr;

}  // extern "C"

namespace {

// Made empty on first use by any registry operation; it lives as long as the process.
bool ensureStorages()
{
    if (gStorages == nullptr)
        gStorages = new (std::nothrow) VESKStorageSet;
    return gStorages != nullptr;
}

}  // namespace

extern "C" {

void* CheckedStorageAllocate(size_t size)
{
    if (!ensureStorages())
        return nullptr;
    void* block = calloc(1, size);
    if (block == nullptr)
        return nullptr;
    try {
        gStorages->insert(block);
    } catch (const std::bad_alloc&) {
        free(block);
        return nullptr;
    }
    return block;
}

bool CheckedStorageIsValid(const void* address)
{
    if (!ensureStorages() || address == nullptr)
        return false;
    return gStorages->count(address) != 0;
}

bool CheckedStorageFree(void* address)
{
    if (!ensureStorages() || address == nullptr)
        return false;
    if (gStorages->erase(address) == 0)
        return false;
    free(address);
    return true;
}

}  // extern "C"
