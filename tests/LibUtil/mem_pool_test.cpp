// Raw aligned areas, the size-class block pool and the process-wide pool.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "logError.h"
#include "memAlloc.h"

using namespace h265_codec;

namespace {

// Tests the low five address bits, so a pointer passes only when it is a multiple of 32; for
// example, 0x1020 & 31 is 0.
bool aligned32(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 31) == 0; }

// Steps back from the data pointer by one head size, which relies on the block head lying right
// before the data handed out by getMemBlock; the checks of pData against p confirm this layout.
TMemBlockHead* headOf(void* p) {
    return reinterpret_cast<TMemBlockHead*>(static_cast<char*>(p) - sizeof(TMemBlockHead));
}

// Follows pNext until null, so an empty list counts 0.
int listLength(const TMemBlockHead* b) {
    int n = 0;
    for (; b; b = b->pNext) n++;
    return n;
}

// Sums every size class of one pool array, so it works on apUsedList and apFreeList alike.
int countBlocks(TMemBlockHead* const* lists) {
    int n = 0;
    for (int k = 0; k < kMemPoolClassNum; k++) n += listLength(lists[k]);
    return n;
}

// Matches on each node's pData, the address the caller holds, not on the node's own address.
bool inList(const TMemBlockHead* b, const void* data) {
    for (; b; b = b->pNext)
        if (b->pData == data) return true;
    return false;
}

// A private pool deleted at the end of each test (ASan reports leaks).
class MemPoolTest : public testing::Test {
protected:
    // Each test gets a fresh pool, so list counts and list heads checked in a test start from
    // empty.
    void SetUp() override { pool = createMemPool(); ASSERT_NE(pool, nullptr); }
    void TearDown() override { deleteMemPool(pool); }
    TMemPool* pool = nullptr;
};

}  // namespace

// The table shows class 0 covering sizes 0 to 16, with each later class doubling the upper bound
// (class k ends at 16 << k). For example, 1000 lies above 512 and at or below 1024 = 16 << 6,
// giving class 6. Everything above 1 << 30 = 16 << 26 falls into class 27, up to 0xFFFFFFFF.
TEST(MemAlloc, SizeClasses) {
    const struct { uint32_t size; int cls; } cases[] = {
        {0, 0},     {1, 0},      {16, 0},     {17, 1},         {32, 1},
        {33, 2},    {64, 2},     {65, 3},     {512, 5},        {513, 6},
        {1000, 6},  {1024, 6},   {1025, 7},   {1u << 30, 26},  {(1u << 30) + 1, 27},
        {1u << 31, 27}, {0xFFFFFFFFu, 27},
    };
    for (const auto& c : cases) EXPECT_EQ(memPoolSizeClass(c.size), c.cls) << c.size;
}

// The gap from the system pointer to the aligned area is at least one stored pointer word (8
// bytes) and at most 31 bytes more to reach the next 32-byte boundary, hence 8 to 39.
TEST(MemAlloc, RawAreasAreAlignedAndCarryTheirSystemPointer) {
    for (int size : {0, 1, 31, 32, 33, 1000, 65536}) {
        SCOPED_TRACE(size);
        void* p = mallocBase(size, MEM_ARGS);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(aligned32(p));
        const char* raw = static_cast<const char*>(static_cast<void**>(p)[-1]);
        // First 32-byte boundary at least 8 bytes past the start.
        EXPECT_GE(static_cast<char*>(p) - raw, 8);
        EXPECT_LE(static_cast<char*>(p) - raw, 39);
        // Writes the full requested size, so under AddressSanitizer an area shorter than asked
        // would be reported here.
        memset(p, 0xA5, static_cast<size_t>(size));  // the whole area is usable
        EXPECT_EQ(freeBase(p, MEM_ARGS), 0);
    }
    // A negative size yields null, freeing null returns 0, and newBase hands back the pointer it
    // was given.
    EXPECT_EQ(mallocBase(-1, MEM_ARGS), nullptr);
    EXPECT_EQ(freeBase(nullptr, MEM_ARGS), 0);
    int object = 5;
    EXPECT_EQ(newBase(&object, MEM_ARGS), &object);
}

// Picture-sized areas start on a 2 MiB boundary (so whole huge pages back
// them); smaller ones keep their usual alignment (32 bytes, malloc's for
// mallocHugeAligned).  Every byte is usable.
TEST(MemAlloc, LargeAreasStartOnHugePageBoundaries) {
    constexpr size_t kMiB = size_t(1) << 20;
    // One size just under kLargeAreaBytes keeps the small alignment; from kLargeAreaBytes on,
    // every allocator must give a 2 MiB boundary.
    const size_t sizes[] = {0, 100, kLargeAreaBytes - 1, kLargeAreaBytes, 3 * kMiB + 5, 6 * kMiB};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        const bool large = size >= kLargeAreaBytes;
        TMemPool* pool = createMemPool();
        ASSERT_NE(pool, nullptr);
        // The order of the four allocators fixes the index into smallAlign and which release call
        // below matches each area.
        void* areas[] = {mallocLarge(size), mallocBase(static_cast<int>(size), MEM_ARGS),
                         getMemBlock(static_cast<unsigned>(size), pool, MEM_ARGS), mallocHugeAligned(size)};
        const uintptr_t smallAlign[] = {32, 32, 32, alignof(std::max_align_t)};
        for (int i = 0; i < 4; i++) {
            ASSERT_NE(areas[i], nullptr) << i;
            // For example, 3 MiB + 5 is large, so the address modulo 2 MiB must be 0; 100 bytes
            // from getMemBlock only needs a multiple of 32.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(areas[i]) % (large ? 2 * kMiB : smallAlign[i]), 0u) << i;
            memset(areas[i], 0x5A, size);
        }
        freeLarge(areas[0]);
        freeBase(areas[1], MEM_ARGS);
        // The block goes back before its pool is deleted.
        releaseMemBlock(areas[2], MEM_ARGS);
        free(areas[3]);
        deleteMemPool(pool);
    }
    // Passing null to freeLarge must simply return.
    freeLarge(nullptr);
}

TEST_F(MemPoolTest, BlocksGoToTheUsedListOfTheirClass) {
    // 600 lies in (512, 1024] and goes to class 6; 70000 lies in (65536, 131072] = (16 << 12, 16
    // << 13] and goes to class 13.
    const struct { uint32_t size; int cls; } cases[] = {
        {0, 0}, {16, 0}, {17, 1}, {32, 1}, {33, 2}, {600, 6}, {70000, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        void* p = getMemBlock(c.size, pool, MEM_ARGS);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(aligned32(p));
        memset(p, 0x5A, c.size);
        TMemBlockHead* h = headOf(p);
        EXPECT_EQ(h->pData, p);
        EXPECT_EQ(h->uiSize, c.size);
        EXPECT_EQ(h->pOwnerPool, pool);
        // Blocks use the same layout as mallocBase, with the system pointer in the word before the
        // data.
        EXPECT_EQ(static_cast<void**>(p)[-1], h->pRaw);  // pRaw is the word before the data
        // Each new block becomes the head of its class's used list.
        EXPECT_EQ(pool->apUsedList[c.cls]->pData, p);    // pushed at the head
    }
    // Seven requests with nothing released leave seven used blocks and an empty free list.
    EXPECT_EQ(countBlocks(pool->apUsedList), 7);
    EXPECT_EQ(countBlocks(pool->apFreeList), 0);
}

TEST_F(MemPoolTest, ReleasedBlockServesSmallerRequestOfItsClass) {
    // The 1000-byte block keeps uiSize 1000 on the free list, so a later 600-byte request of the
    // same class 6 fits it and takes it back, emptying that free list.
    void* big = getMemBlock(1000, pool, MEM_ARGS);
    releaseMemBlock(big, MEM_ARGS);
    EXPECT_TRUE(inList(pool->apFreeList[6], big));
    void* small = getMemBlock(600, pool, MEM_ARGS);
    EXPECT_EQ(small, big);
    EXPECT_EQ(headOf(small)->uiSize, 1000u);  // keeps its size for life
    EXPECT_EQ(pool->apFreeList[6], nullptr);
    releaseMemBlock(small, MEM_ARGS);
    EXPECT_TRUE(inList(pool->apFreeList[6], big));
}

TEST_F(MemPoolTest, ReleasedBlockDoesNotServeLargerRequest) {
    // The freed block holds only 600 bytes, so a 1000-byte request in the same class 6 cannot use
    // it. A new block is made, and the old one stays free.
    void* small = getMemBlock(600, pool, MEM_ARGS);
    releaseMemBlock(small, MEM_ARGS);
    void* big = getMemBlock(1000, pool, MEM_ARGS);
    EXPECT_NE(big, small);
    EXPECT_EQ(headOf(big)->uiSize, 1000u);
    // Writing all 1000 bytes shows that the new block has its full size.
    memset(big, 0, 1000);
    EXPECT_EQ(listLength(pool->apFreeList[6]), 1);
    EXPECT_TRUE(inList(pool->apFreeList[6], small));
    EXPECT_EQ(listLength(pool->apUsedList[6]), 1);
}

TEST_F(MemPoolTest, RequestTakesTheFirstFittingBlockInListOrder) {
    void* a = getMemBlock(700, pool, MEM_ARGS);
    void* b = getMemBlock(800, pool, MEM_ARGS);
    void* c = getMemBlock(520, pool, MEM_ARGS);
    releaseMemBlock(a, MEM_ARGS);
    releaseMemBlock(b, MEM_ARGS);
    // Releases push at the head, so the free list runs in reverse release order.
    releaseMemBlock(c, MEM_ARGS);  // free list: c(520), b(800), a(700)
    // 600 skips c (too small) and takes b, the first that fits.
    EXPECT_EQ(getMemBlock(600, pool, MEM_ARGS), b);
    // Taking b from the middle unlinks it and keeps c before a.
    EXPECT_EQ(listLength(pool->apFreeList[6]), 2);
    EXPECT_EQ(pool->apFreeList[6]->pData, c);
    EXPECT_EQ(pool->apFreeList[6]->pNext->pData, a);
    // Two fitting blocks: the most recently released one is taken.
    EXPECT_EQ(getMemBlock(513, pool, MEM_ARGS), c);
    EXPECT_TRUE(inList(pool->apFreeList[6], a));
}

TEST_F(MemPoolTest, SecondReleaseIsReportedAndChangesNothing) {
    // q keeps one entry on the used list. Releasing p twice must find p missing from the used
    // list, print the error with its 16-digit hex address and size, and leave both list heads and
    // lengths as they were.
    void* p = getMemBlock(1000, pool, MEM_ARGS);
    void* q = getMemBlock(1000, pool, MEM_ARGS);
    releaseMemBlock(p, MEM_ARGS);
    TMemBlockHead* usedBefore = pool->apUsedList[6];
    TMemBlockHead* freeBefore = pool->apFreeList[6];
    // The report goes to standard output, which is why stdout is captured.
    testing::internal::CaptureStdout();
    releaseMemBlock(p, MEM_ARGS);
    const std::string out = testing::internal::GetCapturedStdout();
    char expect[128];
    snprintf(expect, sizeof(expect), "ERROR: ReleaseMemBlock error! non-existed block %016llx size = 1000\n",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    EXPECT_EQ(out, expect);
    EXPECT_EQ(pool->apUsedList[6], usedBefore);
    EXPECT_EQ(pool->apFreeList[6], freeBefore);
    EXPECT_EQ(listLength(pool->apUsedList[6]), 1);
    EXPECT_EQ(listLength(pool->apFreeList[6]), 1);
    releaseMemBlock(q, MEM_ARGS);
    releaseMemBlock(nullptr, MEM_ARGS);  // ignored
}

TEST_F(MemPoolTest, FailedAllocationReturnsNullAndLeavesListsAlone) {
    void* p = getMemBlock(100, pool, MEM_ARGS);
    releaseMemBlock(p, MEM_ARGS);
    // Both huge requests fail. The 100-byte free block (class 3, since 64 < 100 ≤ 128) is neither
    // taken nor moved, and no used entry is added.
    EXPECT_EQ(getMemBlock(0xFFFFFFF0u, pool, MEM_ARGS), nullptr);
    EXPECT_EQ(getMemBlock(0x80000000u, pool, MEM_ARGS), nullptr);
    EXPECT_EQ(countBlocks(pool->apUsedList), 0);
    EXPECT_EQ(countBlocks(pool->apFreeList), 1);
}

TEST_F(MemPoolTest, StatusListsFreeAndUsedBlocks) {
    void* a = getMemBlock(40, pool, MEM_ARGS);
    void* b = getMemBlock(2000, pool, MEM_ARGS);
    releaseMemBlock(a, MEM_ARGS);
    testing::internal::CaptureStdout();
    // Free blocks are printed before blocks in use, each as " p = <16 hex digits> size = N",
    // followed by one summary line with both counts. The 40-byte block is in class 2 and the
    // 2000-byte block in class 7.
    printMemPoolStatus(pool);
    const std::string out = testing::internal::GetCapturedStdout();
    char expect[512];
    snprintf(expect, sizeof(expect),
             "Free Block!\n p = %016llx size = 40\nIn use Block!\n p = %016llx size = 2000\n"
             "summary! free count = 1 in use count = 1\n",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(a)),
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(b)));
    EXPECT_EQ(out, expect);
}

TEST(MemPoolGlobal, CreatedOnFirstUseAndDeletedThroughNull) {
    deleteMemPool(nullptr);  // no pool: creates an empty one and deletes it
    EXPECT_EQ(g_MemPool, nullptr);
    // A null pool argument creates the process-wide pool on first use and records it as the
    // block's owner.
    void* p = getMemBlock(64, nullptr, MEM_ARGS);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(g_MemPool, nullptr);
    EXPECT_EQ(headOf(p)->pOwnerPool, g_MemPool);
    EXPECT_EQ(MemPoolInstance(), g_MemPool);

    // Deleting a private pool leaves the process-wide pool alone.
    TMemPool* priv = createMemPool();
    TMemPool* global = g_MemPool;
    deleteMemPool(priv);
    EXPECT_EQ(g_MemPool, global);

    deleteMemPool(nullptr);  // frees the block still in use (ASan checks leaks)
    EXPECT_EQ(g_MemPool, nullptr);
}

// Four threads, seeded 1 to 4, each take and release blocks on one shared pool, holding at most 16
// at once. Sizes run from 0 to 2999, which covers classes 0 to 8. Afterwards no block may be left
// in use, while released blocks stay on the free lists until deleteMemPool.
TEST(MemPoolConcurrency, WorkersShareOnePool) {
    TMemPool* pool = createMemPool();
    ASSERT_NE(pool, nullptr);
    auto worker = [pool](unsigned seed) {
        std::mt19937 rng(seed);
        std::vector<void*> held;
        for (int i = 0; i < 3000; i++) {
            if (held.size() < 16 && (rng() & 1)) {
                const uint32_t size = rng() % 3000;
                void* p = getMemBlock(size, pool, MEM_ARGS);
                ASSERT_NE(p, nullptr);
                // Fills each block with its thread's seed byte over the full size, so an
                // undersized block would show up under AddressSanitizer.
                memset(p, static_cast<int>(seed), size);
                held.push_back(p);
            } else if (!held.empty()) {
                releaseMemBlock(held.back(), MEM_ARGS);
                held.pop_back();
            }
        }
        for (void* p : held) releaseMemBlock(p, MEM_ARGS);
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; t++) threads.emplace_back(worker, t + 1);
    for (auto& t : threads) t.join();
    EXPECT_EQ(countBlocks(pool->apUsedList), 0);
    EXPECT_GT(countBlocks(pool->apFreeList), 0);
    deleteMemPool(pool);
}

// Each of 100 rounds races two first calls to MemPoolInstance, which must agree on one pool, and
// then two deletions through null, which must leave g_MemPool null.
TEST(MemPoolConcurrency, EncodersStartAndStopTheGlobalPoolAtOnce) {
    for (int round = 0; round < 100; round++) {
        TMemPool* seen[2] = {nullptr, nullptr};
        std::thread a([&] { seen[0] = MemPoolInstance(); });
        std::thread b([&] { seen[1] = MemPoolInstance(); });
        a.join();
        b.join();
        ASSERT_NE(seen[0], nullptr);
        EXPECT_EQ(seen[0], seen[1]) << "two process-wide pools were created";
        std::thread c([] { deleteMemPool(nullptr); });
        std::thread d([] { deleteMemPool(nullptr); });
        c.join();
        d.join();
        EXPECT_EQ(g_MemPool, nullptr);
    }
}
