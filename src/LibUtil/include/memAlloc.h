// The encoder's allocator.
//
// mallocBase/freeBase: raw areas aligned to 32 bytes.
// TMemPool: a pool of blocks in 28 size classes (class 0: up to 16 bytes;
// class k: more than 2^(k+3) and at most 2^(k+4) bytes).  A released block
// goes onto the free list of its class and serves a later request of that
// class that it can hold; blocks return to the system only when the pool is
// deleted.  Each encoder owns a private pool; a process-wide pool serves
// callers that pass no pool.  A pool is guarded by its own mutex, a leaf
// lock (nothing else is locked while it is held), so worker threads may
// share an encoder's pool.
//
// The file and line arguments (call sites pass MEM_ARGS) are accepted and
// ignored; they keep a place for tracing allocations back to their callers.
// All blocks and raw areas are 32-byte aligned; blocks and areas of 1 MiB
// and more are backed as mallocLarge describes.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#define MEM_ARGS __FILE__, __LINE__

namespace h265_codec {

struct TMemPool;

// Header in front of every pool block; pRaw is the word just before the
// user area.
struct TMemBlockHead {
    void* pData;           // user area, 32-byte aligned
    uint32_t uiSize;       // size of the request that created the block
    TMemPool* pOwnerPool;  // pool that handed the block out
    TMemBlockHead* pNext;  // next block of the same list
    void* pRaw;            // system allocation
};

constexpr int kMemPoolClassNum = 28;

struct TMemPool {
    TMemBlockHead* apUsedList[kMemPoolClassNum];  // blocks handed out
    TMemBlockHead* apFreeList[kMemPoolClassNum];  // blocks released
    pthread_mutex_t mutex;                        // guards both list arrays
};

// Process-wide pool (null until first used through MemPoolInstance).
extern TMemPool* g_MemPool;

// Size class of a request: 0 for at most 16 bytes, else ceil(log2(size)) - 4,
// capped at 27.
int memPoolSizeClass(uint32_t size);

// An area of size bytes (content undefined), released with freeLarge; null
// on failure.  Areas of kLargeAreaBytes and more start on a 2 MiB boundary,
// span whole 2 MiB units and are advised for transparent huge pages, so that
// where the system offers such pages a picture-sized buffer is faulted in a
// few 2 MiB pages at a time instead of one 4 KiB page per first touch.
// Smaller areas are 32-byte aligned.
constexpr size_t kLargeAreaBytes = size_t(1) << 20;
void* mallocLarge(size_t size);
// Releases a mallocLarge area; null does nothing.
void freeLarge(void* p);

// As mallocLarge, for buffers that their users release with free().  Its
// aligned allocations leave holes that a later aligned request of the same
// size does not fit, so it serves only the odd buffer handed out under a
// free() contract (decoded pixels); everything else takes mallocLarge.
void* mallocHugeAligned(size_t size);

// Raw 32-byte aligned area of size bytes (content undefined); null when the
// system allocation fails or size is negative.  Obtained as by mallocLarge.
void* mallocBase(int size, const char* file, int line);
// Releases a mallocBase area; null does nothing.  Returns 0.
int freeBase(void* p, const char* file, int line);
// Notification that an object was constructed for a resource pool; returns p.
void* newBase(void* p, const char* file, int line);

// One new pool block of size bytes with pData, uiSize and pNext set; the
// owner is set when the block is handed out.  Null on allocation failure.
TMemBlockHead* mallocBaseMemPool(int size, const char* file, int line);

// A new, empty pool; null on allocation failure.
TMemPool* createMemPool();
// The process-wide pool, created on first use (null if that fails).
TMemPool* MemPoolInstance();

// A block of at least size bytes from pool (null: the process-wide pool);
// content undefined.  Null when the system allocation fails; the pool is
// then unchanged.
void* getMemBlock(unsigned int size, TMemPool* pool, const char* file, int line);
// Returns a block to the pool that handed it out.  A block that pool does not
// have in use is reported with one error line and otherwise ignored; null is
// ignored.
void releaseMemBlock(void* p, const char* file, int line);
// Frees every block of the pool, in use or free, and the pool record
// (null: the process-wide pool, which the next use creates afresh).
void deleteMemPool(TMemPool* pool);
// Diagnostic listing of a pool's blocks and counts on standard output.
void printMemPoolStatus(TMemPool* pool);

}  // namespace h265_codec
