/*
 * Gives the tests a card library handle from the checked storage, with its verification key
 * released before the handle, and a serial folding to compare with.
 */
#include "CryptoTestSupport.h"

#include "CheckedStorage.h"

TestHandle::TestHandle() : handle_(static_cast<VESKHandle*>(CheckedStorageAllocate(sizeof(VESKHandle))))
{
}

TestHandle::~TestHandle()
{
    VESKReleaseVerificationKey(handle_);
    CheckedStorageFree(handle_);
}

int32_t foldedSerial(const Bytes& serialDer)
{
    // Skips the tag and a one-octet length, then keeps the low 32 bits.
    return static_cast<int32_t>(static_cast<uint32_t>(bigEndianNumber(Bytes(serialDer.begin() + 2, serialDer.end()))));
}
