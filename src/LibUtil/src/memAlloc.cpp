#include "memAlloc.h"

#include <sys/mman.h>

#include <cstdlib>
#include <mutex>

#include "logError.h"

namespace h265_codec {

TMemPool* g_MemPool = nullptr;

namespace {

// Guards g_MemPool itself (creation and deletion of the process-wide pool),
// never held together with a pool's mutex.
std::mutex g_memPoolInstanceMutex;

constexpr uintptr_t kAlign = 32;
constexpr size_t kHugePageBytes = size_t(2) << 20;

// size rounded up to whole 2 MiB units.
inline size_t hugeSpan(size_t size) { return (size + kHugePageBytes - 1) & ~(kHugePageBytes - 1); }

inline TMemBlockHead* headOf(void* p) {
    return reinterpret_cast<TMemBlockHead*>(static_cast<char*>(p) - sizeof(TMemBlockHead));
}

void freeBlockList(TMemBlockHead* head) {
    while (head) {
        TMemBlockHead* next = head->pNext;
        free(head->pRaw);
        head = next;
    }
}

void destroyPool(TMemPool* pool) {
    for (int k = 0; k < kMemPoolClassNum; k++) freeBlockList(pool->apFreeList[k]);
    for (int k = 0; k < kMemPoolClassNum; k++) freeBlockList(pool->apUsedList[k]);
    pthread_mutex_destroy(&pool->mutex);
    freeBase(pool, MEM_ARGS);
}

// A user area of size bytes with `before` bytes of room in front of it, cut
// from one system allocation (stored in *raw; null on failure).  Areas of
// kLargeAreaBytes and more start on a 2 MiB boundary, span whole 2 MiB units
// inside the allocation and are advised for transparent huge pages; others
// are 32-byte aligned.  The slack comes from a plain malloc rather than an
// aligned one, so a freed area leaves a hole that the next area of the same
// size fits again: a tree walk reuses its heap instead of growing it.
char* carveArea(size_t size, size_t before, char** raw) {
    const bool large = size >= kLargeAreaBytes;
    const size_t align = large ? kHugePageBytes : kAlign;
    if (size > SIZE_MAX - 2 * kHugePageBytes - before) return nullptr;
    const size_t span = large ? hugeSpan(size) : size;
    *raw = static_cast<char*>(malloc(span + before + align - 1));
    if (!*raw) return nullptr;
    const uintptr_t user = (reinterpret_cast<uintptr_t>(*raw) + before + align - 1) & ~(align - 1);
    // Advice only: where transparent huge pages are off it changes nothing.
    if (large) madvise(reinterpret_cast<void*>(user), span, MADV_HUGEPAGE);
    return reinterpret_cast<char*>(user);
}

TMemPool* instanceLocked() {
    if (!g_MemPool) g_MemPool = createMemPool();
    return g_MemPool;
}

}  // namespace

int memPoolSizeClass(uint32_t size) {
    if (size <= 16) return 0;
    const int log2ceil = 32 - __builtin_clz(size - 1);  // size > 16, so size - 1 > 0
    const int k = log2ceil - 4;
    return k < kMemPoolClassNum ? k : kMemPoolClassNum - 1;
}

void* mallocLarge(size_t size) {
    char* raw = nullptr;
    char* user = carveArea(size, sizeof(void*), &raw);
    if (!user) return nullptr;
    reinterpret_cast<void**>(user)[-1] = raw;
    return user;
}

void* mallocHugeAligned(size_t size) {
    if (size < kLargeAreaBytes) return malloc(size);
    if (size > SIZE_MAX - kHugePageBytes) return nullptr;
    const size_t span = hugeSpan(size);
    void* p = nullptr;
    if (posix_memalign(&p, kHugePageBytes, span) != 0) return nullptr;
    madvise(p, span, MADV_HUGEPAGE);
    return p;
}

void freeLarge(void* p) {
    if (p) free(static_cast<void**>(p)[-1]);
}

void* mallocBase(int size, const char* /*file*/, int /*line*/) {
    if (size < 0) return nullptr;
    return mallocLarge(static_cast<size_t>(size));
}

int freeBase(void* p, const char* /*file*/, int /*line*/) {
    freeLarge(p);
    return 0;
}

void* newBase(void* p, const char* /*file*/, int /*line*/) { return p; }

TMemBlockHead* mallocBaseMemPool(int size, const char* /*file*/, int /*line*/) {
    if (size < 0) return nullptr;
    char* raw = nullptr;
    char* user = carveArea(static_cast<size_t>(size), sizeof(TMemBlockHead), &raw);
    if (!user) return nullptr;
    TMemBlockHead* head = reinterpret_cast<TMemBlockHead*>(user - sizeof(TMemBlockHead));
    head->pData = user;
    head->uiSize = static_cast<uint32_t>(size);
    head->pOwnerPool = nullptr;
    head->pNext = nullptr;
    head->pRaw = raw;
    return head;
}

TMemPool* createMemPool() {
    TMemPool* pool = static_cast<TMemPool*>(mallocBase(sizeof(TMemPool), MEM_ARGS));
    if (!pool) return nullptr;
    for (int k = 0; k < kMemPoolClassNum; k++) {
        pool->apUsedList[k] = nullptr;
        pool->apFreeList[k] = nullptr;
    }
    if (pthread_mutex_init(&pool->mutex, nullptr) != 0) {
        freeBase(pool, MEM_ARGS);
        return nullptr;
    }
    return pool;
}

TMemPool* MemPoolInstance() {
    std::lock_guard<std::mutex> lock(g_memPoolInstanceMutex);
    return instanceLocked();
}

void* getMemBlock(unsigned int size, TMemPool* pool, const char* file, int line) {
    if (!pool) pool = MemPoolInstance();
    if (!pool) return nullptr;
    const int k = memPoolSizeClass(size);

    pthread_mutex_lock(&pool->mutex);
    // First block of the class's free list (most recently released first)
    // that can hold the request.
    TMemBlockHead** link = &pool->apFreeList[k];
    while (*link && (*link)->uiSize < size) link = &(*link)->pNext;
    TMemBlockHead* block = *link;
    if (block) {
        *link = block->pNext;
    } else {
        // Sizes above the int range are refused rather than wrapped.
        block = size <= 0x7FFFFFFFu ? mallocBaseMemPool(static_cast<int>(size), file, line)
                                    : nullptr;
        if (!block) {
            pthread_mutex_unlock(&pool->mutex);
            return nullptr;
        }
    }
    block->pOwnerPool = pool;
    block->pNext = pool->apUsedList[k];
    pool->apUsedList[k] = block;
    pthread_mutex_unlock(&pool->mutex);
    return block->pData;
}

void releaseMemBlock(void* p, const char* /*file*/, int /*line*/) {
    if (!p) return;
    TMemBlockHead* block = headOf(p);
    TMemPool* pool = block->pOwnerPool;
    const uint32_t size = block->uiSize;
    bool found = false;
    if (pool) {
        const int k = memPoolSizeClass(size);
        pthread_mutex_lock(&pool->mutex);
        for (TMemBlockHead** link = &pool->apUsedList[k]; *link; link = &(*link)->pNext) {
            if (*link == block) {
                *link = block->pNext;
                block->pNext = pool->apFreeList[k];
                pool->apFreeList[k] = block;
                found = true;
                break;
            }
        }
        pthread_mutex_unlock(&pool->mutex);
    }
    if (!found) LogError("ReleaseMemBlock error! non-existed block ", p, " size = ", size);
}

void deleteMemPool(TMemPool* pool) {
    if (!pool) {
        std::lock_guard<std::mutex> lock(g_memPoolInstanceMutex);
        TMemPool* global = instanceLocked();
        g_MemPool = nullptr;
        if (global) destroyPool(global);
        return;
    }
    {
        // Deleting the process-wide pool through its pointer also clears it;
        // a private pool leaves the process-wide one alone.
        std::lock_guard<std::mutex> lock(g_memPoolInstanceMutex);
        if (pool == g_MemPool) g_MemPool = nullptr;
    }
    destroyPool(pool);
}

void printMemPoolStatus(TMemPool* pool) {
    if (!pool) pool = MemPoolInstance();
    if (!pool) return;
    char buf[kLogErrorBufferSize];
    int freeCount = 0;
    int usedCount = 0;
    auto printList = [&](TMemBlockHead* const* lists, int& count) {
        for (int k = 0; k < kMemPoolClassNum; k++) {
            for (const TMemBlockHead* b = lists[k]; b; b = b->pNext) {
                CStringStream s(buf, sizeof(buf));
                s << " p = " << static_cast<const void*>(b->pData) << " size = " << b->uiSize << '\n';
                printLogLine(buf);
                count++;
            }
        }
    };
    pthread_mutex_lock(&pool->mutex);
    printLogLine("Free Block!\n");
    printList(pool->apFreeList, freeCount);
    printLogLine("In use Block!\n");
    printList(pool->apUsedList, usedCount);
    CStringStream s(buf, sizeof(buf));
    s << "summary! free count = " << static_cast<int32_t>(freeCount)
      << " in use count = " << static_cast<int32_t>(usedCount) << '\n';
    printLogLine(buf);
    pthread_mutex_unlock(&pool->mutex);
}

}  // namespace h265_codec
