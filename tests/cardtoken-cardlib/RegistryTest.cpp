/*
 * Checks the registry behind the checked storage. A block is recognised by its exact start address
 * and only between its allocation and its free; other pointers are refused and left alone.
 */
#include "CheckedStorage.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(RegistryTest, AllocatedBlocksAreZeroFilledAndRegisteredUntilFreed)
{
    auto* block = static_cast<uint8_t*>(CheckedStorageAllocate(64));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(block[i], 0) << i;
    EXPECT_TRUE(CheckedStorageIsValid(block));
    // An address inside a live block is not enough; only the pointer that was handed out counts.
    EXPECT_FALSE(CheckedStorageIsValid(block + 1));
    EXPECT_TRUE(CheckedStorageFree(block));
    EXPECT_FALSE(CheckedStorageIsValid(block));
    EXPECT_FALSE(CheckedStorageFree(block));  // a second free frees nothing
}

TEST(RegistryTest, RefusesWhatItDidNotHandOut)
{
    int onStack = 0;
    EXPECT_FALSE(CheckedStorageIsValid(nullptr));
    EXPECT_FALSE(CheckedStorageIsValid(&onStack));
    EXPECT_FALSE(CheckedStorageFree(nullptr));
    EXPECT_FALSE(CheckedStorageFree(&onStack));
    // A genuine heap block, so the refusal rests on the registration and not on the kind of
    // memory.
    void* foreign = malloc(8);
    EXPECT_FALSE(CheckedStorageFree(foreign));
    free(foreign);  // still the caller's: the registry did not free it
}

}  // namespace
