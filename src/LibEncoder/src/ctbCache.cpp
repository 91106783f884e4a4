// CTB cache load and store (see ctbCache.h).
#include "ctbCache.h"

#include <algorithm>
#include <cstring>

namespace h265_codec {

namespace {

// Bytes to move per row of a block that starts at column x0 of a plane of
// planeWidth samples: the block width, cut to the 16-byte groups that hold
// picture samples.
int rowBytes(int blockWidth, int x0, int planeWidth) {
    const int inPic = (planeWidth + 15) / 16 * 16 - x0;
    return std::max(0, std::min(blockWidth, inPic));
}

void copyRows(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int bytes, int rows) {
    for (int r = 0; r < rows; r++) memcpy(dst + r * dstStride, src + r * srcStride, size_t(bytes));
}

void clearRecord(TNborInfo& n) { n = TNborInfo{0, MVType{0, 0}, 0}; }

}  // namespace

void ctbCacheLoadSrcYuv(TCtbCache* cache, const YUV* src, int ctbX, int ctbY, int rows) {
    const int x = ctbX * kCtbSize, y = ctbY * kCtbSize;
    const int xc = ctbX * kCtbSizeC, yc = ctbY * kCtbSizeC;
    const int bytesY = rowBytes(kCtbSize, x, src->iWidth);
    const int bytesC = rowBytes(kCtbSizeC, xc, src->iWidth / 2);
    copyRows(cache->aucSrcY, kCtbSize, src->pOrgY + y * src->iStrideY + x, src->iStrideY, bytesY, rows);
    copyRows(cache->aucSrcU, kCtbSizeC, src->pOrgU + yc * src->iStrideC + xc, src->iStrideC, bytesC,
             rows / 2);
    copyRows(cache->aucSrcV, kCtbSizeC, src->pOrgV + yc * src->iStrideC + xc, src->iStrideC, bytesC,
             rows / 2);
}

void CtbCacheLoadIntraRefLeft(TCtbCache* cache) {
    cache->aucLeftY[0] = cache->aucTopLineY[kCtbSize - 1];
    for (int r = 0; r < kCtbSize; r++) cache->aucLeftY[1 + r] = cache->aucRecY[r * kCtbSize + kCtbSize - 1];
    cache->aucLeftU[0] = cache->aucTopLineU[kCtbSizeC - 1];
    cache->aucLeftV[0] = cache->aucTopLineV[kCtbSizeC - 1];
    for (int r = 0; r < kCtbSizeC; r++) {
        cache->aucLeftU[1 + r] = cache->aucRecU[r * kCtbSizeC + kCtbSizeC - 1];
        cache->aucLeftV[1 + r] = cache->aucRecV[r * kCtbSizeC + kCtbSizeC - 1];
    }
}

void ctbCacheLoadTopLines(TCtbCache* cache, const uint8_t* btmY, const uint8_t* btmU,
                          const uint8_t* btmV, int ctbX, bool lastCtbCol) {
    if (!lastCtbCol) {
        memcpy(cache->aucTopLineY, btmY + ctbX * kCtbSize, 2 * kCtbSize);
        memcpy(cache->aucTopLineU, btmU + ctbX * kCtbSizeC, 2 * kCtbSizeC);
        memcpy(cache->aucTopLineV, btmV + ctbX * kCtbSizeC, 2 * kCtbSizeC);
        return;
    }
    // Nothing lies above-right of the last CTB column: take only the row
    // above and repeat its last sample instead of reading past the line.
    memcpy(cache->aucTopLineY, btmY + ctbX * kCtbSize, kCtbSize);
    memcpy(cache->aucTopLineU, btmU + ctbX * kCtbSizeC, kCtbSizeC);
    memcpy(cache->aucTopLineV, btmV + ctbX * kCtbSizeC, kCtbSizeC);
    memset(cache->aucTopLineY + kCtbSize, cache->aucTopLineY[kCtbSize - 1], kCtbSize);
    memset(cache->aucTopLineU + kCtbSizeC, cache->aucTopLineU[kCtbSizeC - 1], kCtbSizeC);
    memset(cache->aucTopLineV + kCtbSizeC, cache->aucTopLineV[kCtbSizeC - 1], kCtbSizeC);
}

void CtbCacheLoadNbor(TCtbCache* cache, const TNborInfo* btmNborLine, int ctbX, int ctbY,
                      bool lastCtbCol, bool pSlice) {
    TNborInfo(&grid)[kNborRows][kNborCols] = cache->astNbor;
    const TNborInfo unavail = cache->tNborUnavail;

    // Left column and the CTB itself.
    if (ctbX == 0) {
        for (int r = 0; r < kNborRows; r++) {
            grid[r][0].uiInfo = kNborUnavailInfo;
            for (int c = 1; c <= 16; c++) clearRecord(grid[r][c]);
        }
        grid[0][0].mv = MVType{0, 0};
        grid[0][0].uiExtra = 0;
    } else {
        // The previous CTB's records: its above record of its last unit
        // column becomes the above-left one, its right column the left one.
        grid[0][0] = grid[0][16];
        for (int r = 1; r < kNborRows; r++) {
            grid[r][0].uiInfo = grid[r][16].uiInfo;
            if (pSlice) grid[r][0].mv = grid[r][16].mv;
            for (int c = 1; c <= 16; c++) clearRecord(grid[r][c]);
        }
    }

    // Row above.
    if (ctbY > 0) {
        const TNborInfo* line = btmNborLine + 16 * ctbX;
        const int n = lastCtbCol ? 16 : 17;
        for (int c = 0; c < n; c++) grid[0][1 + c] = line[c];
        if (lastCtbCol) grid[0][17] = unavail;
        // Across a CTB row boundary a neighbour counts as DC for the most
        // probable modes.
        for (int c = 1; c <= 16; c++)
            grid[0][c].uiInfo = (grid[0][c].uiInfo & ~kNborIntraModeMask) |
                                (uint32_t(kNborDcMode) << kNborIntraModeShift);
    } else if (ctbX == 0) {
        for (int c = 1; c < kNborCols; c++) grid[0][c] = unavail;
    }
    // First row, x > 0: row 0 still holds the unavailable records written at x = 0.
}

void ctbCacheStoreBtmLines(const TCtbCache* cache, uint8_t* btmY, uint8_t* btmU, uint8_t* btmV,
                           TNborInfo* btmNborLine, int ctbX) {
    memcpy(btmY + ctbX * kCtbSize, cache->aucRecY + (kCtbSize - 1) * kCtbSize, kCtbSize);
    memcpy(btmU + ctbX * kCtbSizeC, cache->aucRecU + (kCtbSizeC - 1) * kCtbSizeC, kCtbSizeC);
    memcpy(btmV + ctbX * kCtbSizeC, cache->aucRecV + (kCtbSizeC - 1) * kCtbSizeC, kCtbSizeC);
    memcpy(static_cast<void*>(btmNborLine + 16 * ctbX), &cache->astNbor[16][1], 16 * sizeof(TNborInfo));
}

void ctbCachePadBtmLines(uint8_t* btmY, uint8_t* btmU, uint8_t* btmV, int ctbX, int width) {
    if (width <= 0 || width >= kCtbSize) return;
    uint8_t* y = btmY + ctbX * kCtbSize;
    memset(y + width, y[width - 1], size_t(kCtbSize - width));
    const int widthC = width >> 1;
    uint8_t* u = btmU + ctbX * kCtbSizeC;
    uint8_t* v = btmV + ctbX * kCtbSizeC;
    memset(u + widthC, u[widthC - 1], size_t(kCtbSizeC - widthC));
    memset(v + widthC, v[widthC - 1], size_t(kCtbSizeC - widthC));
}

void CtbCacheStoreRecYuv(const TCtbCache* cache, YUV* rec, int ctbX, int ctbY, int rows) {
    const int x = ctbX * kCtbSize, y = ctbY * kCtbSize;
    const int xc = ctbX * kCtbSizeC, yc = ctbY * kCtbSizeC;
    const int bytesY = rowBytes(kCtbSize, x, rec->iWidth);
    const int bytesC = rowBytes(kCtbSizeC, xc, rec->iWidth / 2);
    copyRows(rec->pOrgY + y * rec->iStrideY + x, rec->iStrideY, cache->aucRecY, kCtbSize, bytesY, rows);
    copyRows(rec->pOrgU + yc * rec->iStrideC + xc, rec->iStrideC, cache->aucRecU, kCtbSizeC, bytesC,
             rows / 2);
    copyRows(rec->pOrgV + yc * rec->iStrideC + xc, rec->iStrideC, cache->aucRecV, kCtbSizeC, bytesC,
             rows / 2);
}

}  // namespace h265_codec
