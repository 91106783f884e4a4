// Reference pictures and their border padding.
#include "picBufferRefPicture.h"

#include <algorithm>
#include <cstring>

#include "h265Result.h"
#include "logError.h"

namespace h265_codec {

// pYuv starts null so that the DestoryYUV call inside init is handed no earlier buffer. The status
// from init is discarded, so a failed allocation shows only as a logged error and a null pYuv.
SRefPicture::SRefPicture(short width, short height, TMemPool* pool, short align, short padX,
                         short padY)
    : pPool(pool), pYuv(nullptr), bWaitOutput(0) {
    init(width, height, align, padX, padY);
}

// Copies the picture metadata but clears bWaitOutput. The buffer comes from CreateYUVLike on the
// same pool rather than reusing other's pointer. When other has no buffer, pYuv stays null and an
// error is logged.
SRefPicture::SRefPicture(const SRefPicture& other)
    : pPool(other.pPool),
      pYuv(nullptr),
      iPoc(other.iPoc),
      iTemporalId(other.iTemporalId),
      eSliceType(other.eSliceType),
      bWaitOutput(0),
      bUsedForRef(other.bUsedForRef),
      iRefListIdx(other.iRefListIdx) {
    if (other.pYuv) pYuv = CreateYUVLike(other.pYuv, pPool);
    if (!pYuv) LogError("bad pointer");
}

SRefPicture::~SRefPicture() { DestoryYUV(pYuv); }

// Resets POC, temporal id, slice type and reference fields, then replaces the buffer, so a picture
// can be set up again at a new size. Returns H265_ERR_NO_MEM with pYuv null on failure, otherwise
// H265_OK.
uint32_t SRefPicture::init(short width, short height, short align, short padX, short padY) {
    iPoc = 0;
    iTemporalId = 0;
    eSliceType = kNoSliceType;
    bUsedForRef = 0;
    iRefListIdx = 0;
    DestoryYUV(pYuv);
    pYuv = CreateYUV(width, height, pPool, align, padX, padY);
    if (!pYuv) {
        LogError("bad pointer");
        return H265_ERR_NO_MEM;
    }
    return H265_OK;
}

namespace {

// Replicates the first and last sample of `rows` rows into `pad` samples on
// each side.
void padRowsLeftRight(uint8_t* org, int stride, int width, int rows, int pad) {
    if (width < 1 || pad < 1) return;
    for (int y = 0; y < rows; y++) {
        uint8_t* row = org + static_cast<ptrdiff_t>(y) * stride;
        // Example: width 8, pad 4 sets row[-4..-1] to row[0] and row[8..11] to row[7]. Each row
        // therefore needs pad writable bytes on both sides.
        memset(row - pad, row[0], static_cast<size_t>(pad));
        memset(row + width, row[width - 1], static_cast<size_t>(pad));
    }
}

// Copies the padded row at `from` (width + 2 pad bytes starting pad
// samples left of it) into `count` rows starting at `to`, stepping by
// `step` rows (-1 upwards, +1 downwards).
void copyPaddedRow(uint8_t* from, int stride, int width, int pad, int count, int step) {
    // Starting pad samples to the left makes each copy carry the side borders too, so the edge row
    // must be side-padded first or the corners receive unfilled bytes. Copies begin at distance 1,
    // which keeps the source row intact: step -1, count 3 fills rows -1, -2 and -3.
    uint8_t* src = from - pad;
    for (int i = 1; i <= count; i++) {
        memcpy(src + static_cast<ptrdiff_t>(step) * i * stride, src,
               static_cast<size_t>(width + 2 * pad));
    }
}

}  // namespace

// Pads luma rows y0 to y0 + rows - 1, clipped to [0, iHeight), and the chroma rows at half those
// positions with half the width. Example: y0 16, rows 8 gives luma rows 16..23 and chroma rows
// 8..11.
void paddingLeftRightOfPic(SRefPicture* pic, int y0, int rows) {
    if (!pic || !pic->pYuv) return;
    YUV* yuv = pic->pYuv;
    const int y1 = std::min<int>(y0 + rows, yuv->iHeight);
    const int yStart = std::max(y0, 0);
    if (y1 > yStart) {
        padRowsLeftRight(yuv->pOrgY + static_cast<ptrdiff_t>(yStart) * yuv->iStrideY, yuv->iStrideY,
                         yuv->iWidth, y1 - yStart, yuv->iPadX);
    }
    const int c0 = std::max(y0 / 2, 0);
    const int c1 = std::min<int>(y0 / 2 + rows / 2, yuv->iHeight / 2);
    if (c1 > c0) {
        const ptrdiff_t offset = static_cast<ptrdiff_t>(c0) * yuv->iStrideC;
        padRowsLeftRight(yuv->pOrgU + offset, yuv->iStrideC, yuv->iWidth / 2, c1 - c0, yuv->iPadXC);
        padRowsLeftRight(yuv->pOrgV + offset, yuv->iStrideC, yuv->iWidth / 2, c1 - c0, yuv->iPadXC);
    }
}

void paddingTopOfPic(SRefPicture* pic) {
    if (!pic || !pic->pYuv) return;
    YUV* yuv = pic->pYuv;
    copyPaddedRow(yuv->pOrgY, yuv->iStrideY, yuv->iWidth, yuv->iPadX, yuv->iPadY, -1);
    // With iHeight 0 or 1 there is no chroma row to replicate, so chroma top padding is skipped.
    if (yuv->iHeight / 2 < 1) return;
    copyPaddedRow(yuv->pOrgU, yuv->iStrideC, yuv->iWidth / 2, yuv->iPadXC, yuv->iPadY / 2, -1);
    copyPaddedRow(yuv->pOrgV, yuv->iStrideC, yuv->iWidth / 2, yuv->iPadXC, yuv->iPadY / 2, -1);
}

void paddingBottomOfPic(SRefPicture* pic) {
    if (!pic || !pic->pYuv) return;
    YUV* yuv = pic->pYuv;
    copyPaddedRow(yuv->pOrgY + static_cast<ptrdiff_t>(yuv->iHeight - 1) * yuv->iStrideY,
                  yuv->iStrideY, yuv->iWidth, yuv->iPadX, yuv->iPadY, 1);
    // Chroma bottom padding copies from row iHeight / 2 - 1. Example: iHeight 64 uses row 31 and
    // fills iPadY / 2 rows below it.
    const int lastC = yuv->iHeight / 2 - 1;
    if (lastC < 0) return;
    const ptrdiff_t offset = static_cast<ptrdiff_t>(lastC) * yuv->iStrideC;
    copyPaddedRow(yuv->pOrgU + offset, yuv->iStrideC, yuv->iWidth / 2, yuv->iPadXC,
                  yuv->iPadY / 2, 1);
    copyPaddedRow(yuv->pOrgV + offset, yuv->iStrideC, yuv->iWidth / 2, yuv->iPadXC,
                  yuv->iPadY / 2, 1);
}

}  // namespace h265_codec
