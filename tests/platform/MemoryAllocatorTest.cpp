// The allocator's setting, by its effect: large temporary buffers, freed and allocated again, are
// served from memory the process kept, without new page faults, on the main thread's heap and on a
// worker thread's. Counted in page faults of the calling thread, never in time.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "MemoryAllocator.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerAllocator = true;
#else
constexpr bool kSanitizerAllocator = false;
#endif

long threadPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Allocates buffers of the given sizes, writes every page of each, then frees them newest first.
// Nothing else is allocated meanwhile: the list of buffers lies on the stack.
void useBuffers(const std::vector<size_t>& sizes)
{
    std::array<volatile char*, 16> buffers{};
    ASSERT_LE(sizes.size(), buffers.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        buffers[i] = static_cast<volatile char*>(std::malloc(sizes[i]));
        ASSERT_NE(buffers[i], nullptr);
        for (size_t offset = 0; offset < sizes[i]; offset += 4096)
            buffers[i][offset] = 1;
    }
    for (size_t i = sizes.size(); i-- > 0;)
        std::free(const_cast<char*>(buffers[i]));
}

// Page faults of the calling thread over `rounds` uses of the buffers, after a few to warm up.
long pageFaultsOverRounds(const std::vector<size_t>& sizes, int rounds)
{
    for (int i = 0; i < 3; ++i)
        useBuffers(sizes);
    const long before = threadPageFaults();
    for (int i = 0; i < rounds; ++i)
        useBuffers(sizes);
    return threadPageFaults() - before;
}

class MemoryAllocatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (kSanitizerAllocator)
            GTEST_SKIP() << "a sanitizer's allocator stands in for the C library's";
        ASSERT_TRUE(platform::configureMemoryAllocator());
    }
};

// One script bridge round trip of 1 MiB each way: about ten buffers of 1 to 2.8 MB at once.
const std::vector<size_t> kRoundTripBuffers = {1'400'000, 1'400'000, 1'048'576, 1'048'576, 2'800'000,
                                               1'400'000, 2'800'000, 1'400'000, 1'048'576, 1'400'000};
// One archive entry's deflate stream: its state and four 64 KiB tables.
const std::vector<size_t> kDeflateStreamBuffers = {5'952, 65'536, 65'536, 65'536, 65'536};

// In a fresh process of its own, whatever ran before: without the setting, the large blocks of the
// other case would raise glibc's own thresholds for the rest of the process and hide a missing
// setting here. (The "threadsafe" style runs the program anew for the statement, up to this test.)
TEST_F(MemoryAllocatorTest, ManySmallStreamsOnAWorkerThreadReuseTheirMemoryWithoutPageFaults)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            long faults = -1;
            std::thread([&] { faults = pageFaultsOverRounds(kDeflateStreamBuffers, 500); }).join();
            std::fprintf(stderr, "page faults: %ld\n", faults);
            std::_Exit(faults >= 0 && faults < 20 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "page faults: ");
}

// Threads that use and free 20 MiB each at once share the capped heaps, and each heap keeps at most
// the trim threshold free at its top. In a fresh process: heaps stay for the life of the process.
TEST_F(MemoryAllocatorTest, ThreadsShareTheCappedHeapsWhichKeepAtMostTheTrimThresholdFree)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            constexpr int kThreads = 8;
            std::mutex mutex;
            std::condition_variable changed;
            int started = 0;
            std::vector<std::thread> threads;
            for (int i = 0; i < kThreads; ++i)
                threads.emplace_back([&] {
                    {
                        std::unique_lock lock(mutex);
                        ++started;
                        changed.notify_all();
                        changed.wait(lock, [&] { return started == kThreads; });
                    }
                    useBuffers(std::vector<size_t>(16, 1'310'720));  // 20 MiB
                });
            for (auto& thread : threads)
                thread.join();
            const double freeMiB = static_cast<double>(mallinfo2().fordblks) / (1 << 20);
            std::fprintf(stderr, "heaps: %d, free: %.1f MiB\n", platform::memoryHeaps(), freeMiB);
            const bool bounded = platform::memoryHeaps() <= platform::kMemoryArenas
                                 && mallinfo2().fordblks <= platform::kMemoryArenas * platform::kMemoryTrimThreshold;
            std::_Exit(bounded ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "heaps: ");
}

TEST_F(MemoryAllocatorTest, LargeTemporaryBuffersOnTheMainHeapAreReusedWithoutPageFaults)
{
    EXPECT_LT(pageFaultsOverRounds(kRoundTripBuffers, 20), 20);
}

}  // namespace
