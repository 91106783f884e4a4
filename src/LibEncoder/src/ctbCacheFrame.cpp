// The CTB cache steps of a CTB encoder: the cache load and store of
// ctbCache.cpp applied to the encoder's current pictures and frame info.
#include "ctbCache.h"
#include "encParam.h"
#include "frameInfo.h"
#include "inputPicManager.h"
#include "picBufferRefPicture.h"

namespace h265_codec {

// Runs both halves of the cache load back to back. The wavefront encoder calls them separately so
// that it can wait for the row above between them.
void CtbCacheLoad(TCtbInfo* ctbInfo, TEncParam* param) {
    CtbCacheLoad_NonWait(ctbInfo, param);
    CtbCacheLoad_WaitTopRight(ctbInfo, param);
}

void CtbCacheLoad_NonWait(TCtbInfo* ctbInfo, TEncParam* param) {
    const TAddr* addr = ctbInfo->pCurAddr;
    // A last CTB row can be shorter than a full CTB, so only iLastCtbHeight source rows are copied
    // there.
    const int rows = addr->isLastCtbRow ? param->iLastCtbHeight : kCtbSize;
    ctbCacheLoadSrcYuv(ctbInfo->pCtbCache, param->pCurInputPic->pYuv, addr->ctbX, addr->ctbY, rows);
    // The left intra reference exists only when there is a CTB to the left. The first column
    // leaves it to the unavailable-side handling.
    if (addr->ctbX > 0) CtbCacheLoadIntraRefLeft(ctbInfo->pCtbCache);
}

// Reads the bottom lines and neighbour line that the row above stored through
// CtbCacheStore_NeededByBtm. The wavefront encoder therefore calls this only after
// waitForTopRightCtb.
void CtbCacheLoad_WaitTopRight(TCtbInfo* ctbInfo, TEncParam* param) {
    const TAddr* addr = ctbInfo->pCurAddr;
    const TFrameInfo* frame = param->pFrameInfo;
    // Row 0 has no row above, so no top lines are read.
    if (addr->ctbY > 0)
        ctbCacheLoadTopLines(ctbInfo->pCtbCache, frame->pBtmLineY, frame->pBtmLineU, frame->pBtmLineV,
                             addr->ctbX, addr->isLastCtbCol != 0);
    // The neighbour line is loaded for every row. The last-column flag and the P-slice flag are
    // passed through to decide what is read.
    CtbCacheLoadNbor(ctbInfo->pCtbCache, frame->pBtmNborLine, addr->ctbX, addr->ctbY,
                     addr->isLastCtbCol != 0, param->eSliceType == P_SLICE);
}

// Stores the lines the next row needs before the reconstruction. The wavefront encoder can publish
// progress between these two steps.
void CtbCacheStore(TCtbInfo* ctbInfo, TEncParam* param) {
    CtbCacheStore_NeededByBtm(ctbInfo, param);
    CtbCacheStore_NonWait(ctbInfo, param);
}

void CtbCacheStore_NeededByBtm(TCtbInfo* ctbInfo, TEncParam* param) {
    const TAddr* addr = ctbInfo->pCurAddr;
    // Nothing below the last row reads these lines.
    if (addr->isLastCtbRow) return;
    const TFrameInfo* frame = param->pFrameInfo;
    ctbCacheStoreBtmLines(ctbInfo->pCtbCache, frame->pBtmLineY, frame->pBtmLineU, frame->pBtmLineV,
                          frame->pBtmNborLine, addr->ctbX);
    // The last column pads the stored lines past the picture's right edge, starting from
    // iLastCtbWidth.
    if (addr->isLastCtbCol)
        ctbCachePadBtmLines(frame->pBtmLineY, frame->pBtmLineU, frame->pBtmLineV, addr->ctbX, param->iLastCtbWidth);
}

void CtbCacheStore_NonWait(TCtbInfo* ctbInfo, TEncParam* param) {
    const TAddr* addr = ctbInfo->pCurAddr;
    const int rest = param->iPicHeight % kCtbSize;
    // Only the picture's real rows are written back. For example, with a height of 1080 and a CTB
    // size of 64, rest is 56 and the last row stores 56 rows; with a height that divides evenly,
    // every row stores kCtbSize.
    const int rows = addr->isLastCtbRow && rest != 0 ? rest : kCtbSize;
    CtbCacheStoreRecYuv(ctbInfo->pCtbCache, param->pCurRecPic->pYuv, addr->ctbX, addr->ctbY, rows);
}

void ctbCacheInitOnTaskStart(TCtbInfo*, TEncParam*) {}

}  // namespace h265_codec
