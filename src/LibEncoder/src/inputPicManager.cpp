// Input picture manager: picture copy, POC and picture-kind decisions.
#include "inputPicManager.h"

#include <cstring>

#include "h265Result.h"
#include "logError.h"

namespace h265_codec {

const int32_t g_input_slice_type_cvt[7] = {255, 2, 2, 2, 1, 0, 0};

namespace {

struct FrameTypeInfo {
    int32_t iTemporalLayer;
    SLICE_TYPE eSliceType;
    int32_t iQpOffset;
};

const FrameTypeInfo kFrameTypeTab[kFrameTypeCount] = {
    {0, I_SLICE, 0},  // FRAME_TYPE_KEY
    {0, P_SLICE, 0},  // FRAME_TYPE_P_T0
    {1, P_SLICE, 0},  // FRAME_TYPE_P_T1
    {2, P_SLICE, 0},  // FRAME_TYPE_P_T2
    {1, P_SLICE, 0},  // FRAME_TYPE_P_T1B
};

FrameTypeInfo frameTypeInfo(int32_t frameType, int32_t appType) {
    FrameTypeInfo info = kFrameTypeTab[frameType];
    // A re-encoding application keeps frame type 2 on the base layer.
    if (frameType == FRAME_TYPE_P_T1 && appType == APP_TYPE_REENCODE) info.iTemporalLayer = 0;
    return info;
}

bool sourceFits(const YUV* dst, const ZU265YUV* src) {
    if (!dst || !dst->pBufY || !src || !src->pY) return false;
    // Rejects a source larger than the destination picture or with a luma stride shorter than its
    // width; chroma planes and strides are required only when the picture has at least two rows
    // and two columns, the same condition CopyZU265YUV2YUV uses to decide between copying chroma
    // and filling it with 128.
    const int w = src->iWidth, h = src->iHeight;
    if (w < 1 || h < 1 || w > dst->iWidth || h > dst->iHeight || src->iStrideY < w) return false;
    if (h > 1 && w / 2 > 0) {
        if (!src->pU || !src->pV || src->iStrideU < w / 2 || src->iStrideV < w / 2) return false;
    }
    return true;
}

// Copies `rows` rows of `width` samples, replicates each row's last sample
// up to `fullWidth`, then repeats the last row down to `fullRows` rows.
void copyPlaneWithEdges(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width,
                        int rows, int fullWidth, int fullRows) {
    // Needs width and rows of at least one: the edge fill reads d[width - 1] and the bottom fill
    // repeats row rows - 1. For example, width 5 and fullWidth 8 copy five samples and repeat
    // sample 4 three times in each row.
    for (int y = 0; y < rows; y++) {
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
        memcpy(d, src + static_cast<ptrdiff_t>(y) * srcStride, static_cast<size_t>(width));
        if (fullWidth > width) memset(d + width, d[width - 1], static_cast<size_t>(fullWidth - width));
    }
    const uint8_t* last = dst + static_cast<ptrdiff_t>(rows - 1) * dstStride;
    for (int y = rows; y < fullRows; y++) {
        memcpy(dst + static_cast<ptrdiff_t>(y) * dstStride, last, static_cast<size_t>(fullWidth));
    }
}

}  // namespace

// Nothing is allocated here; onNewInputPic returns null until init has created the single input
// picture.
CInputPicManageP::CInputPicManageP(TEncParam* param, GopStructure* gop)
    : pParam(param), pGop(gop), iPocCounter(0), iPeriodPos(0), bKeyRequest(0), pCurPic(nullptr) {}

CInputPicManageP::~CInputPicManageP() { destroyInputPic(); }

// Any earlier picture is freed first, so init can be called again with new parameters;
// H265_ERR_FAIL means a missing parameter or GOP, H265_ERR_NO_MEM a failed allocation.
uint32_t CInputPicManageP::init() {
    if (!pParam || !pGop) return H265_ERR_FAIL;
    destroyInputPic();
    pCurPic = createInputPic(pParam);
    return pCurPic ? H265_OK : H265_ERR_NO_MEM;
}

uint32_t CInputPicManageP::init(TEncParam* param, GopStructure* gop) {
    pParam = param;
    pGop = gop;
    return init();
}

void CInputPicManageP::uninit() { destroyInputPic(); }

void CInputPicManageP::onKeyFrameRequest() { bKeyRequest = 1; }

// No pictures are held back: each call to onNewInputPic returns its picture for encoding straight
// away.
int CInputPicManageP::getDelayedFrames() { return 0; }

TInputPic* CInputPicManageP::createInputPic(TEncParam* param) {
    TInputPic* pic = static_cast<TInputPic*>(getMemBlock(sizeof(TInputPic), param->pMemPool, MEM_ARGS));
    if (!pic) {
        LogError("bad pointer");
        return nullptr;
    }
    memset(pic, 0, sizeof(TInputPic));
    // CreateYUV takes its dimensions as short, so sizes outside 1..INT16_MAX are refused before
    // the call.
    const bool sizeOk = param->iPicWidth > 0 && param->iPicWidth <= INT16_MAX &&
                        param->iPicHeight > 0 && param->iPicHeight <= INT16_MAX;
    if (sizeOk) {
        pic->pYuv = CreateYUV(static_cast<short>(param->iPicWidth), static_cast<short>(param->iPicHeight),
                              param->pMemPool, kInputPicAlign, 0, 0);
    }
    // This covers both a refused size and a failed CreateYUV, and the block is returned to the
    // pool in either case.
    if (!pic->pYuv) {
        releaseMemBlock(pic, MEM_ARGS);
        return nullptr;
    }
    return pic;
}

// Does nothing when no picture exists, so uninit, a repeated init and the destructor can all run
// it.
void CInputPicManageP::destroyInputPic() {
    if (!pCurPic) return;
    DestoryYUV(pCurPic->pYuv);
    pCurPic->pYuv = nullptr;
    releaseMemBlock(pCurPic, MEM_ARGS);
    pCurPic = nullptr;
}

// The same buffer is reused for every input, so the returned picture is overwritten by the next
// call. The frame type is checked before initCurPic, because frameTypeInfo indexes kFrameTypeTab
// with it unchecked.
TInputPic* CInputPicManageP::onNewInputPic(const ZU265Picture* pic) {
    if (!pic || !pCurPic || !pParam || !pGop || !pGop->pPicInGopTab) return nullptr;
    if (!isValidFrameType(pic->iFrameType)) return nullptr;
    if (!sourceFits(pCurPic->pYuv, pic->pYuv)) return nullptr;
    initCurPic(pic);
    updateForNextPic();
    prepareForEncodeOneFrame();
    return pCurPic;
}

SLICE_TYPE CInputPicManageP::decideSliceType(const ZU265Picture* pic, SLICE_TYPE def) {
    // Indices 0 to 6 cover the seven table entries, and an entry of 255 keeps the caller's
    // default.
    if (!pic || pic->iSliceType < 0 || pic->iSliceType >= 7) return def;
    const int32_t type = g_input_slice_type_cvt[pic->iSliceType];
    return type == 255 ? def : static_cast<SLICE_TYPE>(type);
}

void CInputPicManageP::initCurPic(const ZU265Picture* pic) {
    TInputPic* cur = pCurPic;
    CopyZU265YUV2YUV(cur->pYuv, pic->pYuv);
    cur->iFrameType = pic->iFrameType;
    cur->iUserValue = pic->iUserValue;
    cur->iUserData = pic->iUserData;

    // A key picture restarts the POC at 0 and consumes a pending onKeyFrameRequest.
    // updateForNextPic then makes the next picture POC 1.
    const bool isKey = pic->iSliceType == 1 || bKeyRequest || pic->iFrameType == FRAME_TYPE_KEY;
    if (isKey) {
        iPocCounter = 0;
        iPeriodPos = 0;
        bKeyRequest = 0;
    }
    cur->iPoc = iPocCounter;

    // A requested key picture is coded as an I picture whatever its frame
    // type, so that the POC restart never leaves references of higher POC
    // in the decoded-picture buffer.
    FrameTypeInfo info = isKey ? kFrameTypeTab[FRAME_TYPE_KEY] : frameTypeInfo(pic->iFrameType, pParam->eAppType);
    // The GOP entry is rewritten on every picture, so every field the encoder reads from it is set
    // here.
    TPicInGop* entry = pGop->getPicInGop(static_cast<unsigned>(iPocCounter), isKey);
    entry->iTemporalLayer = info.iTemporalLayer;
    entry->eSliceType = info.eSliceType;
    entry->iQpOffset = info.iQpOffset;
    entry->iPosInGop = 0;
    entry->iStRpsIdx = -1;  // slices carry an explicit set
    cur->pPicInGop = entry;

    cur->eSliceType = info.eSliceType;
    cur->iQpOffset = info.iQpOffset;
    cur->bIsIntra = info.eSliceType == I_SLICE;
    // A picture is a reference unless its layer is iNonRefTemporalLayer. Layer 0 is always a
    // reference, even when iNonRefTemporalLayer is 0.
    cur->bIsRef = info.iTemporalLayer == 0 || info.iTemporalLayer != pParam->iNonRefTemporalLayer;
}

void CInputPicManageP::updateForNextPic() {
    iPocCounter++;
    iPeriodPos++;
    // The period position wraps at aiPeriod[0]: with a period of 4 it runs 0, 1, 2, 3, 0.
    if (iPeriodPos >= pParam->aiPeriod[0]) iPeriodPos = 0;
}

void CInputPicManageP::prepareForEncodeOneFrame() {
    TEncParam* p = pParam;
    const TInputPic* cur = pCurPic;
    // The POC, slice type and anchor POCs are written into the shared encoder parameters, so this
    // must run after initCurPic has set the current picture.
    p->iPoc = cur->iPoc;
    p->eSliceType = cur->eSliceType;
    if (cur->eSliceType == I_SLICE) {
        p->iPrevAnchorPoc = p->iAnchorPoc;
        p->iAnchorPoc = cur->iPoc;
    } else if (static_cast<uint32_t>(cur->iPoc) > static_cast<uint32_t>(p->iAnchorPoc)) {
        p->iMinRefPoc = p->iAnchorPoc;
    }
    // A base-layer P picture is the anchor of the pictures that follow:
    // higher layers reference nothing older than it.
    if (cur->iFrameType == FRAME_TYPE_P_T0) {
        p->iPrevAnchorPoc = p->iAnchorPoc;
        p->iAnchorPoc = cur->iPoc;
    }
}

uint32_t CInputPicManageP::CopyZU265YUV2YUV(YUV* dst, const ZU265YUV* src) {
    if (!sourceFits(dst, src)) return H265_ERR_FAIL;
    const int w = src->iWidth, h = src->iHeight;
    const int wd = dst->iWidth, hd = dst->iHeight;
    // The casts to int16_t keep the value, since w and h are at most the destination size and that
    // size was limited to INT16_MAX when the picture was created.
    dst->iValidWidth = static_cast<int16_t>(w);
    dst->iValidHeight = static_cast<int16_t>(h);
    copyPlaneWithEdges(dst->pOrgY, dst->iStrideY, src->pY, src->iStrideY, w, h, wd, hd);
    // A destination with no chroma rows or columns needs only its luma plane.
    if (wd / 2 < 1 || hd / 2 < 1) return H265_OK;
    // Chroma is half the size of luma in each direction: a 7x5 source copies 3x2 chroma samples
    // and pads them out to the destination's half size.
    if (h > 1 && w / 2 > 0) {
        copyPlaneWithEdges(dst->pOrgU, dst->iStrideC, src->pU, src->iStrideU, w / 2, h / 2, wd / 2, hd / 2);
        copyPlaneWithEdges(dst->pOrgV, dst->iStrideCr, src->pV, src->iStrideV, w / 2, h / 2, wd / 2, hd / 2);
    } else {
        // No chroma sample to replicate: neutral chroma keeps the coded
        // area defined.
        for (int y = 0; y < hd / 2; y++) {
            memset(dst->pOrgU + static_cast<ptrdiff_t>(y) * dst->iStrideC, 128, static_cast<size_t>(wd / 2));
            memset(dst->pOrgV + static_cast<ptrdiff_t>(y) * dst->iStrideCr, 128, static_cast<size_t>(wd / 2));
        }
    }
    return H265_OK;
}

}  // namespace h265_codec
