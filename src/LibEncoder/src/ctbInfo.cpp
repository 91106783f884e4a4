// The pool block of a CTB encoder: TCtbInfo, then its TCtbCache, then its
// motion-search record.
#include <cstddef>
#include <cstring>

#include "CtbDefine.h"
#include "encParam.h"
#include "memAlloc.h"
#include "mvdCostTable.h"

namespace h265_codec {

namespace {

// Rounds n up to a multiple of a. For example, alignUp(100, 32) = 128.
constexpr size_t alignUp(size_t n, size_t a) { return (n + a - 1) / a * a; }

// The block layout is TCtbInfo, then the cache, then the motion-search record, with each part
// starting on a 32-byte boundary.
constexpr size_t kCacheOffset = alignUp(sizeof(TCtbInfo), 32);
constexpr size_t kMeOffset = alignUp(kCacheOffset + sizeof(TCtbCache), 32);
constexpr size_t kBlockSize = alignUp(kMeOffset + sizeof(tME), 32);

}  // namespace

void InitCtbCacheGlobe(TCtbCache* cache) {
    // Each intra reference pointer starts kIntraRefCorner entries into its array, which leaves
    // that many entries before it.
    cache->apIntraRef[0] = cache->aucIntraRefY[0] + kIntraRefCorner;
    cache->apIntraRef[1] = cache->aucIntraRefY[1] + kIntraRefCorner;
    cache->apWork[0] = cache->asInterpTmp[0];
    cache->apWork[1] = cache->asWorkU;
    cache->apWork[2] = cache->asWorkV;
    // A fixed record is filled in for an unavailable neighbour.
    cache->tNborUnavail.uiInfo = kNborUnavailInfo;
    cache->tNborUnavail.mv = MVType{0, 0};
    cache->tNborUnavail.uiExtra = 0;
}

TCtbInfo* createCtbInfo(TEncParam* param) {
    uint8_t* block = static_cast<uint8_t*>(
        getMemBlock(static_cast<unsigned>(kBlockSize), param->pMemPool, MEM_ARGS));
    if (!block) return nullptr;
    // The whole block is zeroed, so every pointer and flag of the three parts starts at null or
    // zero until it is set.
    memset(block, 0, kBlockSize);
    TCtbInfo* info = reinterpret_cast<TCtbInfo*>(block);
    info->pCtbCache = reinterpret_cast<TCtbCache*>(block + kCacheOffset);
    info->pMe = reinterpret_cast<tME*>(block + kMeOffset);
    // The bit-length row is centred: entry (iNumEntries - 1) / 2 is MVD 0.
    const TMvdCostTable* mvd = param->pMvdCostTable;
    // Points at the row's centre, so that pMvdBits can be indexed by signed MVD values.
    if (mvd && mvd->pBitsRow) info->pMe->pMvdBits = mvd->pBitsRow + (mvd->iNumEntries - 1) / 2;
    InitCtbCacheGlobe(info->pCtbCache);
    return info;
}

void destroyCtbInfo(TCtbInfo* info) {
    // TCtbInfo is the start of the block, so releasing it frees the cache and the motion-search
    // record as well.
    if (info) releaseMemBlock(info, MEM_ARGS);
}

}  // namespace h265_codec
