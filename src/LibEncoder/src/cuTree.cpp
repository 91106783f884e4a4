// Builds the coding-unit, prediction-unit and transform-unit trees of a CTB
// encoder (see cuTree.h).
#include "cuTree.h"

#include <algorithm>
#include <cstring>

#include "encParam.h"
#include "scanTables.h"

namespace h265_codec {

// Start index of each depth's nodes in one flat CU array: depth 0 has 1 node, depth 1 has 4, depth
// 2 has 16 and depth 3 has 64, so a tree fills 85 entries and node (depth, idx) sits at
// offset[depth] + idx.
const int g_CuBufOffset[4] = {0, 1, 5, 21};
// Same layout for one TU tree of depths 0 to 2: 1 + 4 + 16 = 21 entries.
const int g_TuBufOffset[3] = {0, 1, 5};

namespace {

// Raster index of the 4x4 unit on the CTB's 16-unit-wide grid, mapped through the table to z-scan
// order. For example, (8, 4) gives raster index 18.
int zIndex(int x, int y) { return g_idxRasterToZscan[(y >> 2) * 16 + (x >> 2)]; }

// Neighbour record of the 4x4 unit holding luma sample (x, y) of the CTB,
// x and y from -1.
TNborInfo* nborAt(TCtbCache* cache, int x, int y) {
    // The +1 shifts row and column so that a coordinate of -1 (arithmetic shift gives -1) lands on
    // index 0, which holds the records left of and above the CTB.
    return &cache->astNbor[(y >> 2) + 1][(x >> 2) + 1];
}

}  // namespace

// Log2 of the largest aligned square that can start at (x, y), taken from the lowest set bit of x
// | y and capped at 64. For example, (16, 8) gives f = 24, so 3 (8x8), and (0, 0) gives 6.
// Coordinates are assumed to be multiples of 4.
int GetMaxLog2Size(int x, int y) {
    const int f = x | y;
    if (f & 4) return 2;
    if (f & 8) return 3;
    if (f & 16) return 4;
    if (f & 32) return 5;
    return 6;
}

// One CU tree per CTB shape: full, clipped width for the last column, clipped height for the last
// row, and both for the bottom-right corner.
void InitCuGroupInfos(TEncParam* param, TCodingUnit** roots, TCtbInfo* ctbInfo) {
    const TBlock extents[4] = {{kCtbSize, kCtbSize},
                               {param->iLastCtbWidth, kCtbSize},
                               {kCtbSize, param->iLastCtbHeight},
                               {param->iLastCtbWidth, param->iLastCtbHeight}};
    for (int t = 0; t < 4; t++)
        InitCuBaseInfo(roots[t], 0, 0, 6, 0, param->iMaxCuDepth, 0, ctbInfo->pCtbCache, param,
                       extents[t]);
}

// Places node (depth, idx) at root + g_CuBufOffset[depth] + idx and builds children at 4*idx + k
// one depth lower, with k = 0..3 for top-left, top-right, bottom-left and bottom-right. For
// example, depth 1 idx 2 is root[3], and its child k = 3 is depth 2 idx 11, which is root[16].
TCodingUnit* InitCuBaseInfo(TCodingUnit* root, int x, int y, int log2Size, int depth, int maxDepth,
                            int idx, TCtbCache* cache, TEncParam* param, const TBlock& extent) {
    TCodingUnit* cu = root + g_CuBufOffset[depth] + idx;
    InitOneCuBaseInfo(cu, x, y, log2Size, depth, cache, param, extent);
    // Nodes at the depth limit get null children, and that is what marks them as leaves.
    if (depth >= maxDepth) {
        for (int k = 0; k < 4; k++) cu->apChildCu[k] = nullptr;
        return cu;
    }
    const int half = 1 << (log2Size - 1);
    for (int k = 0; k < 4; k++)
        cu->apChildCu[k] = InitCuBaseInfo(root, x + (k & 1) * half, y + (k >> 1) * half,
                                          log2Size - 1, depth + 1, maxDepth, 4 * idx + k, cache,
                                          param, extent);
    return cu;
}

void InitOneCuBaseInfo(TCodingUnit* cu, int x, int y, int log2Size, int depth, TCtbCache* cache,
                       TEncParam* param, const TBlock& extent) {
    // Clearing the whole record first means the code below only has to set fields that are
    // nonzero.
    memset(static_cast<void*>(cu), 0, sizeof(*cu));
    const int size = 1 << log2Size;
    cu->ucCuX = uint8_t(x);
    cu->ucCuY = uint8_t(y);
    cu->ucDepth = int8_t(depth);
    cu->ucLog2Size = int8_t(log2Size);
    const int z = zIndex(x, y);

    // Buffers: raster planes at (x, y), level planes at the CU's z-order place.
    const int offY = y * kCtbSize + x;
    // The chroma offset halves both coordinates, so the chroma planes have half the luma
    // resolution in each direction with stride kCtbSizeC.
    const int offC = (y >> 1) * kCtbSizeC + (x >> 1);
    cu->apSrc[0] = cache->aucSrcY + offY;
    cu->apSrc[1] = cache->aucSrcU + offC;
    cu->apSrc[2] = cache->aucSrcV + offC;
    cu->apRec[0] = cache->aucRecY + offY;
    cu->apRec[1] = cache->aucRecU + offC;
    cu->apRec[2] = cache->aucRecV + offC;
    // Coefficient and residual planes are stored in z-order of 4x4 units, 16 luma and 4 chroma
    // values per unit. This makes a CU's data contiguous from 16*z (luma) or 4*z (chroma).
    cu->apCoef[0] = cache->asCoefY + 16 * z;
    cu->apCoef[1] = cache->asCoefU + 4 * z;
    cu->apCoef[2] = cache->asCoefV + 4 * z;
    for (int k = 0; k < kNumPingPong; k++) {
        TPingPongSet& set = cache->astPingPong[k];
        cu->apPredBuf[k][0] = set.aucPredY + offY;
        cu->apPredBuf[k][1] = set.aucPredU + offC;
        cu->apPredBuf[k][2] = set.aucPredV + offC;
        cu->apResiBuf[k][0] = set.asResiY + 16 * z;
        cu->apResiBuf[k][1] = set.asResiU + 4 * z;
        cu->apResiBuf[k][2] = set.asResiV + 4 * z;
    }

    // TU depth k is enabled only if the resulting TU side log2Size - k lies in [2, 4] and
    // iMaxTuDepth >= k. A 32x32 CU allows depths 1 to 3, a 64x64 CU allows depths 2 and 3.
    for (int k = 1; k <= 3; k++)
        cu->abTuDepthOn[k - 1] =
            2 + k <= log2Size && log2Size <= 4 + k && param->iMaxTuDepth >= k;

    // Outside means the CU starts past the picture part of the CTB; cross-border means it extends
    // past it; corner means it reaches or passes both the right and bottom edges. With width 40, a
    // 16-wide CU at x = 32 crosses the border.
    cu->bCuOutside = x >= extent.width || y >= extent.height;
    cu->bCuCrossBorder = x + size > extent.width || y + size > extent.height;
    cu->bCuCorner = x + size >= extent.width && y + size >= extent.height;

    // Split flags coded right before this CU as a leaf: those of the nodes
    // above it that start at its position, minus the ones the picture edge
    // implies, then its own unless it is at the depth limit.
    const int maxLog2 = GetMaxLog2Size(x, y);
    // Example without clipping: a CU at (0, 0) with log2Size 4 has maxLog2 6, so its 2 ancestors
    // at depths 0 and 1 code their split flags here. A CU at (16, 0) has maxLog2 4, so it codes
    // none.
    int numAbove = maxLog2 - log2Size;
    int firstDepth = 6 - maxLog2;
    if ((extent.width < kCtbSize || extent.height < kCtbSize) && !cu->bCuOutside) {
        int c = 0;
        // Counts the levels from maxLog2 downward whose block crosses the edge, since those splits
        // are implied. It stops because x and y are inside. Example: width 40, an 8x8 CU at (32,
        // 0) has maxLog2 5; the 32 and 16 blocks cross, so c = 2, numAbove becomes 0 and
        // firstDepth becomes 3.
        for (int s = 1 << maxLog2; x + s > extent.width || y + s > extent.height; s >>= 1) c++;
        numAbove = std::max(0, numAbove - c);
        firstDepth = std::min(3, c + 6 - maxLog2);
    }
    cu->ucMaxLog2Size = int8_t(maxLog2);
    cu->ucSplitFlagDepth = int8_t(firstDepth);
    // One 1 bit for each ancestor split. The shift appends a 0 bit for the CU's own no-split flag,
    // which is only coded below iMaxCuDepth. For example, numAbove 2 at depth 2 with a limit of 3
    // gives 0b110 and 3 flags.
    unsigned bits = (1u << numAbove) - 1;
    int numFlags = numAbove;
    if (depth < param->iMaxCuDepth) {
        bits <<= 1;
        numFlags++;
    }
    cu->ucNumSplitFlags = int8_t(numFlags);
    cu->ucSplitFlagBits = uint8_t(bits);
    cu->bSplitBetter = false;

    // Records of the CU's top-left 4x4 unit, of its left neighbour and of its above neighbour.
    cu->apNbor[0] = nborAt(cache, x, y);
    cu->apNbor[1] = nborAt(cache, x - 1, y);
    cu->apNbor[2] = nborAt(cache, x, y - 1);

    // These pointers refer into the CU's own arrays, so they are set again after the memset.
    cu->pPu2Nx2N = &cu->tPu2Nx2N;
    cu->apPuSplit[0] = cu->atPu2NxN;
    cu->apPuSplit[1] = cu->atPuNx2N;
    cu->apPuSplit[2] = cu->atPuNxN;
    // partMode 0 is one part; 1 halves the height (two stacked parts); 2 halves the width; 3
    // halves both.
    InitOnePuBaseInfo(cu, cu->pPu2Nx2N, 0, 0, cache, param->pFrameInfo, extent);
    for (int i = 0; i < 2; i++)
        InitOnePuBaseInfo(cu, &cu->atPu2NxN[i], 1, int8_t(i), cache, param->pFrameInfo, extent);
    for (int i = 0; i < 2; i++)
        InitOnePuBaseInfo(cu, &cu->atPuNx2N[i], 2, int8_t(i), cache, param->pFrameInfo, extent);
    for (int i = 0; i < 4; i++)
        InitOnePuBaseInfo(cu, &cu->atPuNxN[i], 3, int8_t(i), cache, param->pFrameInfo, extent);

    // Two mode-decision slots, temporary and best. Each slot's pTuByDepth[d] points at the first
    // depth-d node of its own TU tree.
    cu->pTmpMdRt = &cu->aMdRt[0];
    cu->pBestMdRt = &cu->aMdRt[1];
    for (int r = 0; r < 2; r++)
        for (int d = 0; d < 3; d++) cu->aMdRt[r].pTuByDepth[d] = &cu->atTuTree[r][g_TuBufOffset[d]];
    // Runs last because the TU setup reads the position and size set above.
    InitTuBaseInfo(cu, 0, 0, 0, 0);
}

void InitOnePuBaseInfo(TCodingUnit* cu, TPredUnit* pu, signed char partMode, signed char partIdx,
                       TCtbCache* cache, TFrameInfo* /*frameInfo*/, const TBlock& extent) {
    static const int8_t kNumPart[4] = {1, 2, 2, 4};
    memset(static_cast<void*>(pu), 0, sizeof(*pu));
    const int cuX = cu->ucCuX, cuY = cu->ucCuY, log2Size = cu->ucLog2Size;
    const int half = 1 << (log2Size - 1);
    // For example, NxN part 3 is both right and lower, so it starts at (cuX + half, cuY + half).
    const bool right = (partMode == 2 || partMode == 3) && (partIdx & 1);
    const bool lower = (partMode == 1 && partIdx == 1) || (partMode == 3 && partIdx >= 2);
    const int x = cuX + (right ? half : 0);
    const int y = cuY + (lower ? half : 0);
    const int log2W = log2Size - (partMode == 2 || partMode == 3 ? 1 : 0);
    const int log2H = log2Size - (partMode == 1 || partMode == 3 ? 1 : 0);
    const int w = 1 << log2W, h = 1 << log2H;

    pu->ucPuX = uint8_t(x);
    pu->ucPuY = uint8_t(y);
    pu->ucPartIdx = partIdx;
    pu->ucPartMode = partMode;
    pu->ucNumPart = kNumPart[partMode & 3];
    pu->ucLog2Width = int8_t(log2W);
    pu->ucLog2Height = int8_t(log2H);
    // Offsets are relative to the CU origin. The coefficient offset counts 16 values per z-order
    // 4x4 unit between the part and the CU.
    pu->sLumaOffset = int16_t((y - cuY) * kCtbSize + (x - cuX));
    pu->sChromaOffset = int16_t(((y - cuY) >> 1) * kCtbSizeC + ((x - cuX) >> 1));
    pu->sCoefOffset = int16_t(16 * (zIndex(x, y) - zIndex(cuX, cuY)));
    pu->pSrc = cache->aucSrcY + y * kCtbSize + x;

    TNborInfo* unavail = &cache->tNborUnavail;
    pu->pNborIntraLeft = nborAt(cache, x - 1, y);
    pu->pNborIntraAbove = nborAt(cache, x, y - 1);
    // A0 (below-left) is unavailable when row y + h is at or past the picture bottom, and A1 when
    // y + h - 1 is. B1 and B0 likewise check columns x + w - 1 and x + w against the width, but
    // only when y > 0.
    pu->pNborA0 = y + h >= extent.height ? unavail : nborAt(cache, x - 1, y + h);
    pu->pNborA1 = y + h > extent.height ? unavail : nborAt(cache, x - 1, y + h - 1);
    pu->pNborB2 = nborAt(cache, x - 1, y - 1);
    pu->pNborB1 = (x + w > extent.width && y > 0) ? unavail : nborAt(cache, x + w - 1, y - 1);
    pu->pNborB0 = (x + w >= extent.width && y > 0) ? unavail : nborAt(cache, x + w, y - 1);

    // Intra reference sources: the reconstruction inside the CTB, the top
    // line above it, the left buffer (corner at entry 0) left of it.
    uint8_t* const rec[3] = {cache->aucRecY, cache->aucRecU, cache->aucRecV};
    uint8_t* const top[3] = {cache->aucTopLineY, cache->aucTopLineU, cache->aucTopLineV};
    uint8_t* const left[3] = {cache->aucLeftY, cache->aucLeftU, cache->aucLeftV};
    // Per plane, using halved chroma coordinates: the reference row above comes from the
    // reconstruction, or from the top line on the CTB's first row. The left column comes from the
    // reconstruction, or from the left buffer at 1 + cy, whose entry cy holds the corner. This is
    // why the left stride is 1 when x is 0.
    for (int c = 0; c < 3; c++) {
        const int cx = c ? x >> 1 : x, cy = c ? y >> 1 : y;
        const int stride = c ? kCtbSizeC : kCtbSize;
        pu->apRefTop[c] = cy > 0 ? rec[c] + (cy - 1) * stride + cx : top[c] + cx;
        if (cx == 0)
            pu->apRefTopLeft[c] = left[c] + cy;
        else
            pu->apRefTopLeft[c] = cy > 0 ? rec[c] + (cy - 1) * stride + cx - 1 : top[c] + cx - 1;
        pu->apRefLeft[c] = cx > 0 ? rec[c] + cy * stride + cx - 1 : left[c] + 1 + cy;
    }
    pu->ucLeftStrideY = uint8_t(x > 0 ? kCtbSize : 1);
    pu->ucLeftStrideC = uint8_t(x > 0 ? kCtbSizeC : 1);

    // Number of below-left (or above-right) reference samples inside the picture, clamped to [0,
    // h]. Example: height 40, y = 32, h = 8 gives 0; y = 16 gives 8.
    pu->ucBelowLeftInPic =
        uint8_t(extent.height < kCtbSize ? std::max(0, std::min(h, extent.height - y - h)) : h);
    pu->ucAboveRightInPic =
        uint8_t(extent.width < kCtbSize ? std::max(0, std::min(w, extent.width - x - w)) : w);
}

// Builds both TU trees identically down to depth 2, with x and y relative to the CU. For example,
// a 32x32 CU gives children 16 apart at depth 1 and 8 apart at depth 2.
void InitTuBaseInfo(TCodingUnit* cu, signed char x, signed char y, signed char depth,
                    signed char idx) {
    for (int r = 0; r < 2; r++)
        InitOneTuBaseInfo(cu, &cu->atTuTree[r][g_TuBufOffset[depth] + idx], x, y, depth, idx);
    if (depth >= 2) return;
    const int s = (1 << cu->ucLog2Size) >> (depth + 1);
    for (int k = 0; k < 4; k++)
        InitTuBaseInfo(cu, int8_t(x + (k & 1) * s), int8_t(y + (k >> 1) * s), int8_t(depth + 1),
                       int8_t(4 * idx + k));
}

void InitOneTuBaseInfo(TCodingUnit* cu, TTransUnit* tu, signed char x, signed char y,
                       signed char depth, signed char idx) {
    memset(static_cast<void*>(tu), 0, sizeof(*tu));
    const int cuLog2 = cu->ucLog2Size, cuSize = 1 << cuLog2, half = cuSize >> 1;
    const int tuX = cu->ucCuX + x, tuY = cu->ucCuY + y;
    const int log2 = cuLog2 - depth;
    // A chroma TU is half the luma size, except that a 4x4 luma TU keeps a 4x4 chroma TU.
    const int log2C = log2 == 2 ? 2 : log2 - 1;
    tu->ucTuX = uint8_t(tuX);
    tu->ucTuY = uint8_t(tuY);
    tu->ucTuIdx = idx;
    tu->ucLog2Size = int8_t(log2);
    tu->ucLog2SizeC = int8_t(log2C);
    tu->ucDepth = depth;
    const int align = std::max(0, cuLog2 - GetMaxLog2Size(tuX, tuY));
    tu->ucAlignDepth = int8_t(align);
    tu->ucAlignDepthM1 = int8_t(std::max(0, align - 1));
    // Index of the ancestor at each depth. For example, depth 2 idx 9 gives 0, 2 and 9.
    for (int k = 0; k <= depth; k++) tu->aucIdxByDepth[k] = int8_t(idx >> (2 * (depth - k)));
    // CBF bits are kept one per depth-2 unit in 16 bits. A depth-1 TU idx 2 uses shift 8 with mask
    // 0xF, which covers its children 8 to 11.
    tu->ucCbfShift = uint8_t(depth == 0 ? 0 : depth == 1 ? 4 * idx : idx);
    tu->ucZero = 0;
    const int quad = depth == 0 ? 0 : tu->aucIdxByDepth[1];
    tu->ucQuadIdx = uint8_t(quad);
    tu->ucQuadX = uint8_t(quad & 1);
    tu->ucQuadY = uint8_t(quad >> 1);
    tu->usCbfMask = uint16_t(depth == 0 ? 0xFFFF : depth == 1 ? 0xF : 0x1);
    tu->sLumaOffset = int16_t(y * kCtbSize + x);
    tu->sChromaOffset = int16_t((y >> 1) * kCtbSizeC + (x >> 1));
    // Offsets into CU-sized buffers, which have stride cuSize.
    tu->sLumaOffsetCu = int16_t(y * cuSize + x);
    tu->sChromaOffsetCu = int16_t((y >> 1) * (cuSize >> 1) + (x >> 1));
    tu->sCoefOffset = int16_t(16 * (zIndex(tuX, tuY) - zIndex(cu->ucCuX, cu->ucCuY)));
    tu->sArea = int16_t(1 << (2 * log2));
    tu->sAreaC = int16_t(1 << (2 * log2C));
    // Part index containing this TU for each partMode, matching the part layout used by
    // InitOnePuBaseInfo.
    const int right = x >= half, lower = y >= half;
    tu->acPuIdx[0] = 0;
    tu->acPuIdx[1] = int8_t(lower);
    tu->acPuIdx[2] = int8_t(right);
    tu->acPuIdx[3] = int8_t(2 * lower + right);
}

}  // namespace h265_codec
