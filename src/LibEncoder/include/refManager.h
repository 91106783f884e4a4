// Reference manager: the decoded-picture buffer (DPB) of one encoder.  It
// owns the pool of reconstructed pictures, the list of pictures kept for
// reference, and the reference picture lists of the picture being coded.
//
// Per picture the pipeline
//   1. derives the picture's short-term reference picture set
//      (getCurrPicRps, or getCurrPicRpsForGifAlpha for the alternating
//      colour/alpha structure; I pictures keep an empty set),
//   2. sets TRefListLX::aiNumRefIdx from the picture's GOP entry and calls
//      buildReflist, which fills the lists and drops from the DPB every
//      picture the set does not name (an I picture empties the DPB),
//   3. after coding hands the reconstruction back: updateRefList when it is
//      kept for reference, else returnRefPicture.
#pragma once

#include <cstdint>
#include <vector>

#include "commonPool.h"
#include "memAlloc.h"
#include "picBufferRefPicture.h"
#include "refPicSet.h"

namespace h265_codec {

constexpr int kMaxRefListSize = 16;
// Pictures a DPB list can hold; the sets name at most kMaxRpsDeltas.
constexpr int kMaxDpbPics = 2 * kMaxRpsDeltas;

struct TRefListLX {
    int32_t aiNumRefIdx[2];                   // sizes of list 0 and list 1
    SRefPicture* apRefPicL0[kMaxRefListSize];
    SRefPicture* apRefPicL1[kMaxRefListSize];
    int8_t acL1ToL0Idx[kMaxRefListSize];      // list-1 entry's index in list 0, or -1 (B only)
};

// Highest temporal layer a picture of the frame type may reference; -1 for
// a frame type outside 0..4.
int32_t refLayerLimit(unsigned frameType, int appType);

class CComRefManagerBase {
public:
    explicit CComRefManagerBase(TMemPool* pool);
    virtual ~CComRefManagerBase();

    CComRefManagerBase(const CComRefManagerBase&) = delete;
    CComRefManagerBase& operator=(const CComRefManagerBase&) = delete;

    // Takes the reference-list record from the pool and clears it, and
    // reserves the lists.  0, or 0x80000003 after "ERROR: bad pointer".
    virtual uint32_t init();
    // The same after storing the pool the record and pictures come from.
    uint32_t init(TMemPool* pool);

    // Prepares the picture pool for width x height pictures with the given
    // alignment and borders, `count` pictures to start with.  Same size:
    // nothing happens.  Otherwise the DPB is emptied; when the padded size
    // fits the pooled buffers only the free pictures' sizes change, else
    // the pool is rebuilt.  0, or 0x80000003 when the pictures cannot be
    // allocated (no pool is left then).
    uint32_t reallocBufferOnSizeChanged(unsigned width, unsigned height, short align, short padX,
                                        short padY, int count);

    // Fills `set` (cleared by the caller) with the picture's set derived
    // from the DPB: up to maxRefNum of the nearest pictures with POC at
    // least minRefPoc and a temporal layer allowed by the frame type (used),
    // then the nearest picture of every lower layer not yet named (kept, not
    // used).  Returns the set; null for a null set or a frame type outside
    // 0..4 (the pipeline then fails with 0x80000001).
    ShortTermRefPicSet* getCurrPicRps(ShortTermRefPicSet* set, unsigned frameType, unsigned unused,
                                      unsigned poc, unsigned minRefPoc, int maxRefNum, int appType);
    // The same with a result: 0, or 0x80000001 for a null set or a frame
    // type outside 0..4 (set untouched).
    uint32_t deriveCurrPicRps(ShortTermRefPicSet* set, unsigned frameType, unsigned poc,
                              unsigned minRefPoc, int maxRefNum, int appType);
    // The alternating colour/alpha structure: {-1 kept but not used,
    // -2 used}, so each picture predicts from the last picture of its own
    // kind and keeps the other kind's latest picture.  Returns the set.
    ShortTermRefPicSet* getCurrPicRpsForGifAlpha(ShortTermRefPicSet* set, unsigned, unsigned, int);

    // Marks the DPB unreferenced, builds the lists from the set (marking
    // every named picture kept) and drops the pictures left unmarked.
    // 0; 0x80000007 when a named picture is missing (the lists are shorter);
    // 0x80000001 for a null set.
    uint32_t buildReflist(unsigned poc, ShortTermRefPicSet* set, bool isB);
    uint32_t buildList(unsigned poc, ShortTermRefPicSet* set, bool isB);
    void markAllUnRef(int list);
    // Pictures of the list not marked kept leave it (to the output cache
    // when waiting for output, else back to the pool).
    void clearUnrefPic(int list);
    // Every picture of the list goes back to the pool; the list is emptied.
    void clearRefList(int list);

    // A picture kept for reference joins the list named by its iRefListIdx.
    // 0x80000001 for a null picture, a list index above 1, a picture already
    // listed or a full list.
    uint32_t updateRefList(SRefPicture* pic);
    // A picture not kept: to the output cache when it waits for output,
    // else back to the pool.
    void returnRefPicture(SRefPicture* pic);

    // out = the part of set whose pictures the DPB holds (explicit, negative
    // deltas first, then positive); idx becomes -1 when any is missing.
    void checkRps(unsigned poc, ShortTermRefPicSet* set, int& idx, ShortTermRefPicSet* out);
    // Pictures of the output cache no longer waiting go back to the pool.
    void checkOutputCachedRefPicture();

    // Destroys the picture pool and every picture in it; lists emptied.
    void uninit();

    // DPB picture of list 0 with the given POC, or null.
    SRefPicture* findPicture(int32_t poc) const;

    TMemPool* pMemPool;
    std::vector<SRefPicture*> aRefPicList[2];  // list 0 is the DPB
    TRefListLX* pRefLists;
    CH265_MemResourcePool<SRefPicture>* pPicPool;
    std::vector<SRefPicture*> lstOutputCache;
    int32_t iWidth;
    int32_t iHeight;
    int16_t iAlign;
    int16_t iPadX;
    int16_t iPadY;
    int32_t iCapWidth;   // padded size the pooled buffers can hold
    int32_t iCapHeight;

private:
    void releaseToPool(SRefPicture* pic);
};

}  // namespace h265_codec
