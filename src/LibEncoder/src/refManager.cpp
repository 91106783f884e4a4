// Reference manager: DPB, reference picture sets of the pictures and their
// reference lists.
#include "refManager.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ZU265EncDef.h"
#include "h265Result.h"
#include "logError.h"

namespace h265_codec {

// Returns the highest temporal id a picture of this frame type may reference, read from the table
// by frame type. The one exception is FRAME_TYPE_P_T1 under APP_TYPE_REENCODE, which is limited to
// layer 0. An out-of-range type gives -1, and deriveCurrPicRps turns that into H265_ERR_FAIL.
int32_t refLayerLimit(unsigned frameType, int appType) {
    static const int32_t kLimit[kFrameTypeCount] = {0, 0, 1, 2, 1};
    if (frameType >= static_cast<unsigned>(kFrameTypeCount)) return -1;
    if (frameType == FRAME_TYPE_P_T1 && appType == APP_TYPE_REENCODE) return 0;
    return kLimit[frameType];
}

// Only stores the pool and allocates nothing. init must succeed before buildReflist or buildList,
// because both fail while pRefLists is null.
CComRefManagerBase::CComRefManagerBase(TMemPool* pool)
    : pMemPool(pool),
      pRefLists(nullptr),
      pPicPool(nullptr),
      iWidth(0),
      iHeight(0),
      iAlign(0),
      iPadX(0),
      iPadY(0),
      iCapWidth(0),
      iCapHeight(0) {}

// The list block goes back first. uninit then clears the lists without returning their pictures
// one by one, and deletes the picture pool.
CComRefManagerBase::~CComRefManagerBase() {
    releaseMemBlock(pRefLists, MEM_ARGS);
    pRefLists = nullptr;
    uninit();
}

// pRefLists is allocated only once and kept on later calls, but it is zeroed on every call. It
// returns H265_ERR_NO_MEM if the block or the vector reserves fail. After a failed reserve, the
// block stays allocated.
uint32_t CComRefManagerBase::init() {
    if (!pRefLists) {
        pRefLists = static_cast<TRefListLX*>(getMemBlock(sizeof(TRefListLX), pMemPool, MEM_ARGS));
    }
    bool reserved = pRefLists != nullptr;
    if (reserved) {
        memset(pRefLists, 0, sizeof(TRefListLX));
        // The lists never grow beyond this, so no list operation allocates.
        try {
            // These capacities also act as limits. updateRefList refuses to grow a list past
            // kMaxDpbPics, and returnRefPicture uses the cache's capacity as its bound.
            for (auto& list : aRefPicList) list.reserve(kMaxDpbPics);
            lstOutputCache.reserve(kMaxDpbPics);
        } catch (const std::bad_alloc&) {
            reserved = false;
        }
    }
    if (!reserved) {
        LogError("bad pointer");
        return H265_ERR_NO_MEM;
    }
    return H265_OK;
}

// A block taken from a different pool is released before the pool pointer changes, so the next
// block comes from the new pool. The picture pool is left as it is.
uint32_t CComRefManagerBase::init(TMemPool* pool) {
    if (pRefLists && pool != pMemPool) {
        releaseMemBlock(pRefLists, MEM_ARGS);
        pRefLists = nullptr;
    }
    pMemPool = pool;
    return init();
}

// The early return compares only width and height, so a call with a new align, padX or padY but
// the same size changes nothing.
uint32_t CComRefManagerBase::reallocBufferOnSizeChanged(unsigned width, unsigned height, short align,
                                                        short padX, short padY, int count) {
    if (pPicPool && static_cast<int64_t>(width) == iWidth && static_cast<int64_t>(height) == iHeight) {
        return H265_OK;
    }
    if (width < 1 || height < 1 || width > INT16_MAX || height > INT16_MAX || align < 1 ||
        (align & (align - 1)) != 0 || padX < 0 || padY < 0) {
        return H265_ERR_FAIL;
    }
    // Each dimension is rounded up to align, then padding is added on both sides. Example: height
    // 1080, align 64, padY 80 gives 1088 + 160 = 1248.
    const int64_t paddedH = ((height + align - 1) & ~static_cast<int64_t>(align - 1)) + 2 * padY;
    const int64_t paddedW = ((width + align - 1) & ~static_cast<int64_t>(align - 1)) + 2 * padX;

    // Both lists give their pictures back to the pool before the size changes, so every picture is
    // free for the loop below. The output cache is not touched here.
    clearRefList(0);
    clearRefList(1);
    iWidth = static_cast<int32_t>(width);
    iHeight = static_cast<int32_t>(height);
    iAlign = align;
    iPadX = padX;
    iPadY = padY;

    // A new pool is built when none exists or the padded size exceeds the recorded capacity.
    // uninit first drops the old pool along with the lists and the output cache. The prototype is
    // deleted here only when no pool is made from it.
    if (!pPicPool || paddedW > iCapWidth || paddedH > iCapHeight) {
        uninit();
        SRefPicture* proto = new (std::nothrow) SRefPicture(static_cast<short>(width), static_cast<short>(height),
                                                            pMemPool, align, padX, padY);
        if (proto && proto->isValid()) {
            pPicPool = new (std::nothrow) CH265_MemResourcePool<SRefPicture>(proto, std::max(count, 1));
            if (!pPicPool) delete proto;
        } else {
            delete proto;
        }
        // A count of zero or less counts as 1. A pool that cannot supply that many free pictures
        // is torn down, and the call fails.
        if (!pPicPool || pPicPool->freeCount() < static_cast<size_t>(std::max(count, 1))) {
            uninit();
            return H265_ERR_NO_MEM;
        }
        // The capacity is the padded size of the allocation. Later sizes that fit within it take
        // the in-place path below.
        iCapWidth = static_cast<int32_t>(paddedW);
        iCapHeight = static_cast<int32_t>(paddedH);
        return H265_OK;
    }

    // The pooled buffers are large enough: the free pictures keep their
    // buffers (strides and origins) and take the new size.  Each is taken
    // out once, resized, and all are given back afterwards.
    std::vector<SRefPicture*> taken;
    // Reserving first means push_back below cannot throw while pictures are out of the pool.
    try {
        taken.reserve(pPicPool->freeCount());
    } catch (const std::bad_alloc&) {
        return H265_ERR_NO_MEM;
    }
    // Every free picture is taken out before any is returned, so GetItem never hands back a
    // picture that has already been resized.
    while (pPicPool->freeCount() > 0) {
        SRefPicture* pic = pPicPool->GetItem();
        if (!pic) break;
        taken.push_back(pic);
        // A picture the pool copied from a smaller picture has a smaller
        // buffer than the pool's first ones: it gets a new buffer.
        YUV* yuv = pic->pYuv;
        // The horizontal padding is rounded up to align first, then the whole row. Example: width
        // 1000, align 32, padX 40 gives padXA 64 and needStride (1000 + 128 + 31) & ~31 = 1152.
        const int64_t padXA = (padX + align - 1) & ~static_cast<int64_t>(align - 1);
        const int64_t needStride = (width + 2 * padXA + align - 1) & ~static_cast<int64_t>(align - 1);
        // The luma rows available are taken as the distance from the Y buffer to the U buffer
        // divided by the stride. A non-positive stride gives 0 rows, which forces init.
        const int64_t rows = yuv->iStrideY > 0 ? (yuv->pBufU - yuv->pBufY) / yuv->iStrideY : 0;
        if (yuv->iStrideY < needStride || rows < static_cast<int64_t>(height) + 2 * padY) {
            // If init fails, every picture taken so far goes back to the pool, including this one,
            // before the error returns.
            if (pic->init(static_cast<short>(width), static_cast<short>(height), align, padX, padY) != H265_OK) {
                for (SRefPicture* t : taken) pPicPool->ReturnItem(t);
                return H265_ERR_NO_MEM;
            }
            continue;
        }
        // The buffer is large enough, so only the stated size changes. Strides and origins stay as
        // they were.
        yuv->iWidth = static_cast<int16_t>(width);
        yuv->iHeight = static_cast<int16_t>(height);
    }
    for (SRefPicture* pic : taken) pPicPool->ReturnItem(pic);
    return H265_OK;
}

// Returns set itself on success, or nullptr when deriveCurrPicRps fails.
ShortTermRefPicSet* CComRefManagerBase::getCurrPicRps(ShortTermRefPicSet* set, unsigned frameType,
                                                      unsigned /*unused*/, unsigned poc, unsigned minRefPoc,
                                                      int maxRefNum, int appType) {
    return deriveCurrPicRps(set, frameType, poc, minRefPoc, maxRefNum, appType) == H265_OK ? set : nullptr;
}

// Builds a set with negative deltas only, from the pictures in list 0. Used references come first,
// then the kept-only entries.
uint32_t CComRefManagerBase::deriveCurrPicRps(ShortTermRefPicSet* set, unsigned frameType, unsigned poc,
                                              unsigned minRefPoc, int maxRefNum, int appType) {
    const int32_t maxLayer = refLayerLimit(frameType, appType);
    if (!set || maxLayer < 0) return H265_ERR_FAIL;
    // The used count is clamped to 0..kMaxRpsDeltas, so a negative maxRefNum gives no used
    // references.
    const int maxUsed = std::clamp(maxRefNum, 0, kMaxRpsDeltas);

    struct Entry {
        int32_t delta;
        uint32_t poc;
        int32_t temporalId;
        bool taken;
    };
    // kMaxDpbPics entries are enough, since updateRefList caps each list at that size.
    Entry entries[kMaxDpbPics];
    int n = 0;
    for (const SRefPicture* pic : aRefPicList[0]) {
        const int64_t delta = static_cast<int64_t>(pic->iPoc) - static_cast<int64_t>(poc);
        // Only preceding pictures can be named: the sets hold negative
        // deltas only.
        if (delta >= 0 || delta < INT32_MIN || n >= kMaxDpbPics) continue;
        entries[n++] = {static_cast<int32_t>(delta), static_cast<uint32_t>(pic->iPoc), pic->iTemporalId, false};
    }
    // Nearest preceding picture first.
    std::stable_sort(entries, entries + n, [](const Entry& a, const Entry& b) { return a.delta > b.delta; });

    int count = 0;
    // Marking the entry taken stops the second pass from adding it again.
    auto append = [&](Entry& e, uint8_t used) {
        set->delta_poc[count] = e.delta;
        set->used_by_curr_pic[count] = used;
        e.taken = true;
        count++;
    };
    // Used references: the nearest allowed pictures no older than minRefPoc.
    for (int i = 0; i < n && count < maxUsed; i++) {
        // Example: poc 8, list pocs 7 (tid 2), 6 (tid 1), 4 (tid 0), 0 (tid 0), maxLayer 1,
        // minRefPoc 4, maxRefNum 2. Picture 7 is skipped for its layer. Pictures 6 and 4 become
        // deltas -2 and -4, used, and count reaches 2.
        if (entries[i].poc >= minRefPoc && entries[i].temporalId <= maxLayer) append(entries[i], 1);
    }
    // Kept only: the nearest picture of every lower layer, for later pictures.
    for (int i = 0; i < n && count < kMaxRpsDeltas; i++) {
        // Only layers strictly below maxLayer are kept. The nearest-of-layer test below also
        // counts entries already taken, so in the example picture 0 is not kept, since picture 4
        // is nearer in layer 0.
        if (entries[i].taken || entries[i].temporalId >= maxLayer) continue;
        bool nearestOfLayer = true;
        for (int j = 0; j < i; j++) {
            if (entries[j].temporalId == entries[i].temporalId) nearestOfLayer = false;
        }
        if (nearestOfLayer) append(entries[i], 0);
    }
    // Every entry is negative, so the negative count equals the total.
    set->inter_ref_pic_set_prediction_flag = 0;
    set->num_negative_pics = static_cast<uint8_t>(count);
    set->num_positive_pics = 0;
    set->num_delta_pocs = static_cast<uint8_t>(count);
    return H265_OK;
}

// Fixed set: delta -1 kept but not used, delta -2 used. The other parameters are ignored.
ShortTermRefPicSet* CComRefManagerBase::getCurrPicRpsForGifAlpha(ShortTermRefPicSet* set, unsigned, unsigned,
                                                                 int) {
    if (!set) return nullptr;
    set->inter_ref_pic_set_prediction_flag = 0;
    set->num_negative_pics = 2;
    set->num_positive_pics = 0;
    set->num_delta_pocs = 2;
    set->delta_poc[0] = -1;
    set->used_by_curr_pic[0] = 0;
    set->delta_poc[1] = -2;
    set->used_by_curr_pic[1] = 1;
    return set;
}

// Mark and sweep. Every picture is cleared, buildList marks the ones the set names, and the rest
// leave the lists through returnRefPicture. findPicture searches only list 0, so a list-1 picture
// is kept only if it is also in list 0.
uint32_t CComRefManagerBase::buildReflist(unsigned poc, ShortTermRefPicSet* set, bool isB) {
    if (!set || !pRefLists) return H265_ERR_FAIL;
    markAllUnRef(0);
    markAllUnRef(1);
    const uint32_t result = buildList(poc, set, isB);
    clearUnrefPic(0);
    clearUnrefPic(1);
    return result;
}

// Linear search of list 0 that returns the first picture with this poc.
SRefPicture* CComRefManagerBase::findPicture(int32_t poc) const {
    for (SRefPicture* pic : aRefPicList[0]) {
        if (pic->iPoc == poc) return pic;
    }
    return nullptr;
}

// The caller's aiNumRefIdx values act as caps, and they are replaced by the counts built here. A
// missing picture sets H265_ERR_REF_MISSING, but the lists are still built from the rest. Example
// B: used deltas -1, -2, +2 with maxL0 2 give L0 = [-1, -2, +2] and L1 = [+2, -1, -2]. acL1ToL0Idx
// is [-1, 0, 1], and aiNumRefIdx[0] becomes 2.
uint32_t CComRefManagerBase::buildList(unsigned poc, ShortTermRefPicSet* set, bool isB) {
    if (!set || !pRefLists) return H265_ERR_FAIL;
    TRefListLX* lists = pRefLists;
    uint32_t result = H265_OK;
    const int maxL0 = std::clamp<int>(lists->aiNumRefIdx[0], 0, kMaxRefListSize);
    const int numNeg = std::min<int>(set->num_negative_pics, kMaxRpsDeltas);
    const int numAll = std::min<int>(set->num_delta_pocs, kMaxRpsDeltas);
    int j = 0;
    for (int i = 0; i < numNeg; i++) {
        SRefPicture* pic = findPicture(static_cast<int32_t>(poc) + set->delta_poc[i]);
        if (!pic) {
            result = H265_ERR_REF_MISSING;
            continue;
        }
        pic->bUsedForRef = 1;
        if (set->used_by_curr_pic[i] && j < kMaxRefListSize) lists->apRefPicL0[j++] = pic;
    }
    int k = 0;
    if (isB) {
        const int negativeInL0 = j;
        // -1 marks an L1 entry that has no usable L0 index.
        for (int m = 0; m < 4; m++) lists->acL1ToL0Idx[m] = -1;
        for (int i = numNeg; i < numAll; i++) {
            SRefPicture* pic = findPicture(static_cast<int32_t>(poc) + set->delta_poc[i]);
            if (!pic) {
                result = H265_ERR_REF_MISSING;
                continue;
            }
            pic->bUsedForRef = 1;
            if (!set->used_by_curr_pic[i] || k >= kMaxRefListSize) continue;
            if (j < kMaxRefListSize) lists->apRefPicL0[j] = pic;
            lists->apRefPicL1[k] = pic;
            // j is this picture's L0 position. It maps only when j lies within the L0 count kept
            // at the end.
            lists->acL1ToL0Idx[k] = static_cast<int8_t>(j < maxL0 ? j : -1);
            j++;
            k++;
        }
        // The preceding pictures follow the later ones in list 1.
        for (int m = 0; m < negativeInL0 && k < kMaxRefListSize; m++, k++) {
            lists->apRefPicL1[k] = lists->apRefPicL0[m];
            lists->acL1ToL0Idx[k] = static_cast<int8_t>(m < maxL0 ? m : -1);
        }
    }
    lists->aiNumRefIdx[0] = std::min(maxL0, j);
    // In a list that is not B, k stays 0, so list 1 ends empty unless its count was already
    // negative.
    lists->aiNumRefIdx[1] = std::min(lists->aiNumRefIdx[1], k);
    return result;
}

// Any index other than 0 or 1 is ignored.
void CComRefManagerBase::markAllUnRef(int list) {
    if (list < 0 || list > 1) return;
    for (SRefPicture* pic : aRefPicList[list]) pic->bUsedForRef = 0;
}

// Compacts the list in place and keeps the order of the marked pictures. Unmarked ones go to
// returnRefPicture.
void CComRefManagerBase::clearUnrefPic(int list) {
    if (list < 0 || list > 1) return;
    std::vector<SRefPicture*>& pics = aRefPicList[list];
    size_t kept = 0;
    for (SRefPicture* pic : pics) {
        if (pic->bUsedForRef) {
            pics[kept++] = pic;
        } else {
            returnRefPicture(pic);
        }
    }
    pics.resize(kept);
}

// Pictures go straight to the pool, even those still waiting for output.
void CComRefManagerBase::clearRefList(int list) {
    if (list < 0 || list > 1) return;
    for (SRefPicture* pic : aRefPicList[list]) releaseToPool(pic);
    aRefPicList[list].clear();
}

// Rejects a full list and a picture it already holds, so a picture appears at most once per list.
uint32_t CComRefManagerBase::updateRefList(SRefPicture* pic) {
    if (!pic || pic->iRefListIdx > 1) return H265_ERR_FAIL;
    std::vector<SRefPicture*>& list = aRefPicList[pic->iRefListIdx];
    if (list.size() >= static_cast<size_t>(kMaxDpbPics) || std::find(list.begin(), list.end(), pic) != list.end()) {
        return H265_ERR_FAIL;
    }
    list.push_back(pic);
    return H265_OK;
}

// A picture still waiting for output is kept in the cache while reserved capacity remains. Once
// the cache is full, it goes to the pool even if it is still waiting.
void CComRefManagerBase::returnRefPicture(SRefPicture* pic) {
    if (!pic) return;
    if (pic->bWaitOutput && lstOutputCache.size() < lstOutputCache.capacity()) {
        lstOutputCache.push_back(pic);
        return;
    }
    releaseToPool(pic);
}

void CComRefManagerBase::releaseToPool(SRefPicture* pic) {
    if (pPicPool) pPicPool->ReturnItem(pic);
}

// Copies in order the entries whose pictures are in list 0, and counts negatives and positives
// among those kept. idx becomes -1 if any entry is missing, and otherwise keeps its value.
void CComRefManagerBase::checkRps(unsigned poc, ShortTermRefPicSet* set, int& idx, ShortTermRefPicSet* out) {
    if (!set || !out) return;
    memset(out, 0, sizeof(ShortTermRefPicSet));
    const int numNeg = std::min<int>(set->num_negative_pics, kMaxRpsDeltas);
    const int numAll = std::min<int>(set->num_delta_pocs, kMaxRpsDeltas);
    int k = 0;
    for (int i = 0; i < numAll; i++) {
        if (!findPicture(static_cast<int32_t>(poc) + set->delta_poc[i])) {
            idx = -1;
            continue;
        }
        out->delta_poc[k] = set->delta_poc[i];
        out->used_by_curr_pic[k] = set->used_by_curr_pic[i];
        out->ref_present_flag[k] = set->ref_present_flag[i];
        k++;
        if (i < numNeg) {
            out->num_negative_pics++;
        } else {
            out->num_positive_pics++;
        }
    }
    out->num_delta_pocs = static_cast<uint8_t>(k);
}

// Releases cached pictures whose output has finished, and keeps the rest in their order.
void CComRefManagerBase::checkOutputCachedRefPicture() {
    size_t kept = 0;
    for (SRefPicture* pic : lstOutputCache) {
        if (pic->bWaitOutput) {
            lstOutputCache[kept++] = pic;
        } else {
            releaseToPool(pic);
        }
    }
    lstOutputCache.resize(kept);
}

// Zeroing the capacity makes the next reallocBufferOnSizeChanged build a new pool.
void CComRefManagerBase::uninit() {
    aRefPicList[0].clear();
    aRefPicList[1].clear();
    lstOutputCache.clear();
    delete pPicPool;
    pPicPool = nullptr;
    iCapWidth = 0;
    iCapHeight = 0;
}

}  // namespace h265_codec
