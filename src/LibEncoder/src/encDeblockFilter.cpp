// Deblocking edges and boundary strengths of one CTB (see encDeblockFilter.h).
#include "encDeblockFilter.h"

#include <algorithm>

#include "deblockFilter.h"
#include "encParam.h"
#include "frameInfo.h"
#include "picBuffer.h"
#include "picBufferRefPicture.h"
#include "quantTables.h"
#include "sliceHeader.h"

namespace h265_codec {

// Indexed only through thresholdsFor, with the index clipped to 0..51.
const uint8_t uiBetaTable[52] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
    16, 17, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64,
};

// Has 54 entries because the index qp + 2 * (bs - 1) reaches 53 when qp is 51 and bs is 2.
const uint8_t uiTCTable[54] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,  1,  1,  1,  1,  1,  1,  1,  1,
    2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 9, 10, 11, 13, 14, 16, 18, 20, 22, 24,
};

namespace {

constexpr int kSides = 3;  // both sides of every edge may change

inline int clipIdx(int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

struct Thresholds {
    int beta, tc, tcC;
};

// With qp 30, strength 2 and both offsets 0, beta reads index 30 and tc reads index 32. tcC is set
// only for strength 2 and is 0 otherwise.
inline Thresholds thresholdsFor(int bs, int qp, const slice_segment_header* sh) {
    Thresholds t;
    t.beta = uiBetaTable[clipIdx(qp + sh->slice_beta_offset, 51)];
    t.tc = uiTCTable[clipIdx(qp + 2 * (bs - 1) + sh->slice_tc_offset, 53)];
    t.tcC = bs == 2 ? uiTCTable[clipIdx(g_ucChromaScale[qp] + 2 + sh->slice_tc_offset, 53)] : 0;
    return t;
}

// A segment of len luma rows across a vertical edge at CTB column edgeX.
// Chroma (both planes, len / 2 rows) only with strength 2 on the 16-sample
// grid; u and v may be null when no chroma can be filtered.
void filterSegmentVer(uint8_t* y, uint8_t* u, uint8_t* v, int strideY, int strideC, int len, int bs, int qp,
                      int edgeX, const slice_segment_header* sh) {
    // Strength 0 means no filtering of the segment.
    if (bs == 0) return;
    const Thresholds t = thresholdsFor(bs, qp, sh);
    // Each call filters four luma rows, so len is expected to be a multiple of 4.
    for (int k = 0; k < len; k += 4) EdgeFilterLumaVer(y + k * strideY, strideY, t.beta, t.tc, kSides);
    if (bs == 2 && (edgeX & 15) == 0) {
        // Chroma rows go in pairs: a 16-row luma segment gives 8 chroma rows and 4 calls per
        // plane.
        for (int k = 0; k < len / 2; k += 2) {
            PixelFilterChromaVer(u + k * strideC, strideC, t.tcC, kSides);
            PixelFilterChromaVer(v + k * strideC, strideC, t.tcC, kSides);
        }
    }
}

// A segment of len luma columns across a horizontal edge at CTB row edgeY,
// starting at CTB column startX.  With defer set, a segment that reaches the
// CTB's last column leaves its last four luma (two chroma) columns and keeps
// its strength for the next CTB; the strength is kept even when it is 0, so
// that the next CTB never reads a byte of an earlier CTB.
void filterSegmentHor(uint8_t* y, uint8_t* u, uint8_t* v, int strideY, int strideC, int len, int bs, int qp,
                      int startX, int edgeY, TCtbCache* cache, int defer, const slice_segment_header* sh) {
    // The condition holds exactly when the segment ends at the CTB's right border. Strengths are
    // stored one per four luma rows, at edgeY >> 2, and the next CTB's CtbDeblockFilterHorT reads
    // them back.
    if (defer && startX + len > kCtbSize - 1) {
        cache->aucBsRight[edgeY >> 2] = uint8_t(bs);
        len -= 4;
    }
    // len can drop to 0 when a 4-wide segment was deferred whole.
    if (bs == 0 || len <= 0) return;
    const Thresholds t = thresholdsFor(bs, qp, sh);
    for (int k = 0; k < len; k += 4) EdgeFilterLumaHor(y + k, strideY, t.beta, t.tc, kSides);
    if (bs == 2 && (edgeY & 15) == 0) {
        for (int k = 0; k < len / 2; k += 2) {
            PixelFilterChromaHor(u + k, strideC, t.tcC, kSides);
            PixelFilterChromaHor(v + k, strideC, t.tcC, kSides);
        }
    }
}


// Both indices are offset by one, so x or y of -1 (left or above neighbour) maps to entry 0; each
// entry covers a 4x4 block.
inline TNborInfo& nborAt(TCtbCache* cache, int x, int y) { return cache->astNbor[(y >> 2) + 1][(x >> 2) + 1]; }
// Depth 0 gives log2 6 (64), depth 3 gives log2 3 (8).
inline int nborCuLog2(uint32_t w) { return 6 - NborDepth(w); }
inline int nborPartMode(uint32_t w) { return int((w & kNborPartModeMask) >> kNborPartModeShift); }
// Prediction-block extent along a vertical edge (2NxN and NxN halve the
// height) and along a horizontal edge (Nx2N and NxN halve the width).
inline int nborPuLog2Ver(uint32_t w) { return nborCuLog2(w) - (nborPartMode(w) & 1); }
inline int nborPuLog2Hor(uint32_t w) { return nborCuLog2(w) - ((nborPartMode(w) >> 1) & 1); }
inline int nborTuLog2(uint32_t w) { return int((w & kNborTuLog2Mask) >> kNborTuLog2Shift); }
inline bool nborHasLuma(uint32_t w) { return (w & kNborCbfYBit) != 0; }

inline int min4(int a, int b, int c, int d) { return std::min(std::min(a, b), std::min(c, d)); }

// The prediction blocks of a CU for one partition mode.
inline TPredUnit* puArray(TCodingUnit* cu, int partMode) {
    // Mode 0 has its own array; split modes 1 to 3 use apPuSplit[mode - 1].
    return partMode == 0 ? cu->pPu2Nx2N : cu->apPuSplit[partMode - 1];
}

inline bool tuHasLuma(const TMdResult* r, const TTransUnit* tu) {
    // Selects this transform block's bits of the CU-wide luma cbf word; any set bit counts as
    // coded.
    return ((uint32_t(r->cbf.cbfY) >> tu->ucCbfShift) & tu->usCbfMask) != 0;
}

inline int absDiff(int a, int b) { return a > b ? a - b : b - a; }

// Different reference pictures, or a motion-vector component differing by
// at least one integer sample (4 quarter samples).
template <int RefCompare>
inline bool motionDiffers(int refA, MVType a, int refB, MVType b) {
    // Only RefCompare 1 compiles, and this file instantiates only that value.
    static_assert(RefCompare == 1, "reference pictures are compared by list-0 index");
    // x components 10 and 7 differ by 3 and count as equal; 10 and 6 differ by 4 and count as
    // different.
    return refA != refB || absDiff(a.x, b.x) >= 4 || absDiff(a.y, b.y) >= 4;
}

// Index in a transform-block array of depth d of the block in column col
// and row row (z-order).
inline int tuZIndex(int col, int row, int depth) {
    // At depth 2 the column and row bits interleave: col 3, row 2 gives 1 | 0 | 4 | 8 = 13. Depth
    // 0 yields 0 through the general formula.
    if (depth == 1) return col + 2 * row;
    return (col & 1) | ((row & 1) << 1) | ((col & 2) << 1) | ((row & 2) << 2);
}

// Strength of an edge between two transform blocks of one inter CU.
template <int RefCompare>
int innerEdgeBs(TCodingUnit* cu, const TTransUnit* a, const TTransUnit* b) {
    // Luma levels on either side give 1 before motion is looked at. Two transform blocks inside
    // one prediction block give 0.
    const TMdResult* best = cu->pBestMdRt;
    if (tuHasLuma(best, a) || tuHasLuma(best, b)) return 1;
    const int pm = best->ucPartMode;
    const int ia = a->acPuIdx[pm], ib = b->acPuIdx[pm];
    if (ia == ib) return 0;
    const TPredUnit* pus = puArray(cu, pm);
    return motionDiffers<RefCompare>(pus[ia].cRefIdx, pus[ia].mv, pus[ib].cRefIdx, pus[ib].mv) ? 1 : 0;
}

// Strength of a CU edge segment of an inter CU against its neighbour `n`: 2
// next to an intra block, 1 when either side has luma levels or the motion
// differs, else 0.
template <int RefCompare>
int cuEdgeBs(bool tuCoded, const TPredUnit* side, const TNborInfo& n) {
    // tuCoded is the current side's luma flag; the neighbour's comes from its packed info word.
    const uint32_t w = n.uiInfo;
    if (!NborIsInter(w)) return 2;
    if (tuCoded || nborHasLuma(w) || motionDiffers<RefCompare>(side->cRefIdx, side->mv, NborRefIdx(w), n.mv))
        return 1;
    return 0;
}

// The CTB's first sample in each plane.
struct CtbPlanes {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int strideY, strideC;
};

// Chroma offsets use the half-size CTB (kCtbSizeC), matching the half-resolution chroma planes.
inline CtbPlanes ctbPlanes(const TEncParam* param, const TAddr* addr) {
    const YUV* rec = param->pCurRecPic->pYuv;
    CtbPlanes p;
    p.strideY = rec->iStrideY;
    p.strideC = rec->iStrideC;
    p.y = rec->pOrgY + (addr->ctbY * kCtbSize) * p.strideY + addr->ctbX * kCtbSize;
    p.u = rec->pOrgU + (addr->ctbY * kCtbSizeC) * p.strideC + addr->ctbX * kCtbSizeC;
    p.v = rec->pOrgV + (addr->ctbY * kCtbSizeC) * p.strideC + addr->ctbX * kCtbSizeC;
    return p;
}

}  // namespace

// Walks the CU's left edge one left-neighbour CU at a time with strength 2. Each segment is the
// smaller of the two CU sizes. A 16x16 CU beside a 64x64 neighbour filters one 16-row segment and
// then steps 64, ending the loop.
void DeblockOnCuEdgeIntraVer(TCodingUnit* cu, TCtbCache* cache, uint8_t* y, uint8_t* u, uint8_t* v, int strideY,
                             int strideC, const slice_segment_header* sh) {
    const int log2Size = cu->ucLog2Size, size = 1 << log2Size;
    for (int off = 0; off < size;) {
        const uint32_t w = nborAt(cache, cu->ucCuX - 1, cu->ucCuY + off).uiInfo;
        const int nLog2 = nborCuLog2(w);
        const int len = 1 << std::min(log2Size, nLog2);
        // The mean of the two sides' QPs, rounded up: 30 and 33 give 32.
        const int qp = (NborQp(w) + cu->cCuQp + 1) >> 1;
        filterSegmentVer(y + off * strideY, u + (off >> 1) * strideC, v + (off >> 1) * strideC, strideY, strideC,
                         len, 2, qp, cu->ucCuX, sh);
        off += 1 << nLog2;
    }
}

// Same walk along the top edge, with the above neighbour, and defer passed on so segments at the
// CTB's right border hold back their last columns.
void DeblockOnCuEdgeIntraHor(TCodingUnit* cu, TCtbCache* cache, uint8_t* y, uint8_t* u, uint8_t* v, int strideY,
                             int strideC, const slice_segment_header* sh, int defer) {
    const int log2Size = cu->ucLog2Size, size = 1 << log2Size;
    for (int off = 0; off < size;) {
        const uint32_t w = nborAt(cache, cu->ucCuX + off, cu->ucCuY - 1).uiInfo;
        const int nLog2 = nborCuLog2(w);
        const int len = 1 << std::min(log2Size, nLog2);
        const int qp = (NborQp(w) + cu->cCuQp + 1) >> 1;
        filterSegmentHor(y + off, u + (off >> 1), v + (off >> 1), strideY, strideC, len, 2, qp, cu->ucCuX + off,
                         cu->ucCuY, cache, defer, sh);
        off += 1 << nLog2;
    }
}

// Filters the part of the CU's left edge next to one transform block in column 0. Each segment is
// as long as the smallest of this block's transform and prediction heights and the neighbour's
// transform and prediction heights, but at least 4. For example, TU 16, PU 16, neighbour TU 8 and
// neighbour PU 16 give two 8-row segments.
template <int RefCompare>
void DeblockOnCuEdgeVer(TCodingUnit* cu, TTransUnit* tu, TCtbCache* cache, uint8_t* y, uint8_t* u, uint8_t* v,
                        int strideY, int strideC, const slice_segment_header* sh) {
    const TMdResult* best = cu->pBestMdRt;
    const int pm = best->ucPartMode;
    TPredUnit* pus = puArray(cu, pm);
    TPredUnit* first = &pus[tu->acPuIdx[pm]];
    const int puLog2 = first->ucLog2Height, tuLog2 = tu->ucLog2Size;
    // The block below the first one when the transform block is longer.
    TPredUnit* second = tuLog2 > puLog2 ? (pm == 3 ? first + 2 : &pus[1]) : first;
    const bool tuCoded = tuHasLuma(best, tu);
    const int x = tu->ucTuX, y0 = tu->ucTuY;
    for (int off = 0; off < (1 << tuLog2);) {
        const TNborInfo& n = nborAt(cache, x - 1, y0 + off);
        const uint32_t w = n.uiInfo;
        const int len = 1 << std::max(2, min4(tuLog2, puLog2, nborTuLog2(w), nborPuLog2Ver(w)));
        // Rows past the first prediction block's height use the second block's motion.
        const TPredUnit* side = off < (1 << puLog2) ? first : second;
        const int bs = cuEdgeBs<RefCompare>(tuCoded, side, n);
        const int qp = (NborQp(w) + cu->cCuQp + 1) >> 1;
        filterSegmentVer(y + off * strideY, u + (off >> 1) * strideC, v + (off >> 1) * strideC, strideY, strideC,
                         len, bs, qp, x, sh);
        off += len;
    }
}

// Same as the vertical walk, along the top edge of a transform block in row 0, using prediction
// widths.
template <int RefCompare>
void DeblockOnCuEdgeHor(TCodingUnit* cu, TTransUnit* tu, TCtbCache* cache, uint8_t* y, uint8_t* u, uint8_t* v,
                        int strideY, int strideC, const slice_segment_header* sh, int defer) {
    const TMdResult* best = cu->pBestMdRt;
    const int pm = best->ucPartMode;
    TPredUnit* pus = puArray(cu, pm);
    TPredUnit* first = &pus[tu->acPuIdx[pm]];
    const int puLog2 = first->ucLog2Width, tuLog2 = tu->ucLog2Size;
    // The block right of the first one when the transform block is longer.
    TPredUnit* second = tuLog2 > puLog2 ? (pm == 3 ? first + 1 : &pus[1]) : first;
    const bool tuCoded = tuHasLuma(best, tu);
    const int x0 = tu->ucTuX, y0 = tu->ucTuY;
    for (int off = 0; off < (1 << tuLog2);) {
        const TNborInfo& n = nborAt(cache, x0 + off, y0 - 1);
        const uint32_t w = n.uiInfo;
        const int len = 1 << std::max(2, min4(tuLog2, puLog2, nborTuLog2(w), nborPuLog2Hor(w)));
        const TPredUnit* side = off < (1 << puLog2) ? first : second;
        const int bs = cuEdgeBs<RefCompare>(tuCoded, side, n);
        const int qp = (NborQp(w) + cu->cCuQp + 1) >> 1;
        filterSegmentHor(y + off, u + (off >> 1), v + (off >> 1), strideY, strideC, len, bs, qp, x0 + off, y0,
                         cache, defer, sh);
        off += len;
    }
}

// Luma only, with strength 1, and only when the two blocks' motion differs; otherwise nothing is
// called.
template <int RefCompare>
void DeblockPuEdgeVer(TCodingUnit* cu, TPredUnit* left, TPredUnit* right, uint8_t* y, int strideY,
                      const slice_segment_header* sh) {
    if (!motionDiffers<RefCompare>(left->cRefIdx, left->mv, right->cRefIdx, right->mv)) return;
    filterSegmentVer(y, nullptr, nullptr, strideY, 0, 1 << right->ucLog2Height, 1, cu->cCuQp, right->ucPuX, sh);
}

template <int RefCompare>
void DeblockPuEdgeHor(TCodingUnit* cu, TPredUnit* upper, TPredUnit* lower, TCtbCache* cache, uint8_t* y,
                      int strideY, const slice_segment_header* sh, int defer) {
    // Unlike the vertical case, strength 0 still goes to filterSegmentHor, so a segment at the
    // CTB's right border stores its strength for the next CTB.
    const int bs = motionDiffers<RefCompare>(upper->cRefIdx, upper->mv, lower->cRefIdx, lower->mv) ? 1 : 0;
    filterSegmentHor(y, nullptr, nullptr, strideY, 0, 1 << lower->ucLog2Width, bs, cu->cCuQp, lower->ucPuX,
                     lower->ucPuY, cache, defer, sh);
}

// For each CU in list order it filters the left CU edge, then the inner edges. With a single
// transform block the inner edges are the prediction-block edges; otherwise they are the
// transform-block edges on the 8-sample grid.
template <int RefCompare>
void CtbDeblockFilterVerT(TEncParam* param, TCtbInfo* ctbInfo) {
    const TAddr* addr = ctbInfo->pCurAddr;
    const slice_segment_header* sh = param->pSliceHeader;
    TCtbCache* cache = ctbInfo->pCtbCache;
    const CtbPlanes p = ctbPlanes(param, addr);
    for (TCodingUnit* cu = ctbInfo->tCuListHead.pNextCu; cu; cu = cu->pNextCu) {
        const int cx = cu->ucCuX, cy = cu->ucCuY;
        uint8_t* y = p.y + cy * p.strideY + cx;
        uint8_t* u = p.u + (cy >> 1) * p.strideC + (cx >> 1);
        uint8_t* v = p.v + (cy >> 1) * p.strideC + (cx >> 1);
        // False only at the picture's left border.
        const bool leftEdge = addr->ctbX > 0 || cx > 0;
        const TMdResult* best = cu->pBestMdRt;
        if (!best->bInterFlag) {
            // Intra blocks have no inner edge on the 8x8 grid.
            if (leftEdge) DeblockOnCuEdgeIntraVer(cu, cache, y, u, v, p.strideY, p.strideC, sh);
            continue;
        }
        // A 32x32 CU with 8x8 transform blocks gives depth 2, s 8 and n 4, a 4x4 grid of blocks.
        const int depth = cu->ucLog2Size - best->ucTuLog2Size;
        const int s = 1 << best->ucTuLog2Size, n = 1 << depth;
        TTransUnit* tus = best->pTuByDepth[depth];
        if (leftEdge)
            for (int j = 0; j < n; j++)
                DeblockOnCuEdgeVer<RefCompare>(cu, &tus[tuZIndex(0, j, depth)], cache, y + j * s * p.strideY,
                                               u + j * (s >> 1) * p.strideC, v + j * (s >> 1) * p.strideC,
                                               p.strideY, p.strideC, sh);
        if (depth == 0) {
            const int pm = best->ucPartMode;
            // Modes with bit 1 set (Nx2N, NxN) have a vertical prediction edge. A 16-sample
            // minimum puts that edge on the 8-sample grid; in an 8x8 CU it would lie at 4.
            if ((pm & 2) && cu->ucLog2Size >= 4) {
                TPredUnit* pus = puArray(cu, pm);
                DeblockPuEdgeVer<RefCompare>(cu, &pus[0], &pus[1], p.y + pus[1].ucPuY * p.strideY + pus[1].ucPuX,
                                             p.strideY, sh);
                // NxN has a second vertical edge, between the lower two blocks.
                if (pm == 3)
                    DeblockPuEdgeVer<RefCompare>(cu, &pus[2], &pus[3],
                                                 p.y + pus[3].ucPuY * p.strideY + pus[3].ucPuX, p.strideY, sh);
            }
        } else {
            for (int i = 1; i < n; i++) {
                const int xi = i * s;
                // With 4x4 transform blocks the odd columns (x = 4, 12, ...) are off the 8-sample
                // grid and are skipped.
                if (xi & 7) continue;
                for (int j = 0; j < n; j++) {
                    const TTransUnit* a = &tus[tuZIndex(i - 1, j, depth)];
                    const TTransUnit* b = &tus[tuZIndex(i, j, depth)];
                    const int bs = innerEdgeBs<RefCompare>(cu, a, b);
                    // Both sides lie in one CU, so the CU's own QP is used without averaging.
                    filterSegmentVer(y + j * s * p.strideY + xi, nullptr, nullptr, p.strideY, 0, s, bs, cu->cCuQp,
                                     cx + xi, sh);
                }
            }
        }
    }
}

template <int RefCompare>
void CtbDeblockFilterHorT(TEncParam* param, TCtbInfo* ctbInfo) {
    const TAddr* addr = ctbInfo->pCurAddr;
    const slice_segment_header* sh = param->pSliceHeader;
    TCtbCache* cache = ctbInfo->pCtbCache;
    const CtbPlanes p = ctbPlanes(param, addr);
    // The last CTB column has nothing to its right, so its segments filter their full width.
    const int defer = addr->isLastCtbCol ? 0 : 1;

    // The left CTB's last four luma columns, walked along the left CTB's
    // blocks in grid column 0: one step per transform or prediction block,
    // at least 8 rows.
    if (addr->ctbX > 0) {
        // The last CTB row can be shorter than a full CTB.
        const int height = addr->isLastCtbRow ? param->iLastCtbHeight : kCtbSize;
        // Entry [0][0] is the block above-left of this CTB. above then carries the info read one
        // step earlier, for the QP average across each edge.
        uint32_t above = cache->astNbor[0][0].uiInfo;
        for (int r = 0; r < height;) {
            const uint32_t w = cache->astNbor[(r >> 2) + 1][0].uiInfo;
            const int bs = cache->aucBsRight[r >> 2];
            // Row 0 of the top CTB row is the picture's top border and is not filtered.
            if (bs && (r > 0 || addr->ctbY > 0)) {
                const int qp = (NborQp(above) + NborQp(w) + 1) >> 1;
                const Thresholds t = thresholdsFor(bs, qp, sh);
                // The edge starts four luma (two chroma) samples left of this CTB, where the left
                // CTB stopped.
                EdgeFilterLumaHor(p.y + r * p.strideY - 4, p.strideY, t.beta, t.tc, kSides);
                if (bs == 2 && (r & 15) == 0) {
                    PixelFilterChromaHor(p.u + (r >> 1) * p.strideC - 2, p.strideC, t.tcC, kSides);
                    PixelFilterChromaHor(p.v + (r >> 1) * p.strideC - 2, p.strideC, t.tcC, kSides);
                }
            }
            above = w;
            // Steps by the smaller of the neighbour's prediction height and transform size, but at
            // least 8 rows: a 16-high block with 4x4 transforms steps 8.
            r += 1 << std::max(3, std::min(nborPuLog2Ver(w), nborTuLog2(w)));
        }
    }

    for (TCodingUnit* cu = ctbInfo->tCuListHead.pNextCu; cu; cu = cu->pNextCu) {
        const int cx = cu->ucCuX, cy = cu->ucCuY;
        uint8_t* y = p.y + cy * p.strideY + cx;
        uint8_t* u = p.u + (cy >> 1) * p.strideC + (cx >> 1);
        uint8_t* v = p.v + (cy >> 1) * p.strideC + (cx >> 1);
        // False only at the picture's top border.
        const bool topEdge = addr->ctbY > 0 || cy > 0;
        const TMdResult* best = cu->pBestMdRt;
        if (!best->bInterFlag) {
            if (topEdge) DeblockOnCuEdgeIntraHor(cu, cache, y, u, v, p.strideY, p.strideC, sh, defer);
            continue;
        }
        const int depth = cu->ucLog2Size - best->ucTuLog2Size;
        const int s = 1 << best->ucTuLog2Size, n = 1 << depth;
        TTransUnit* tus = best->pTuByDepth[depth];
        if (topEdge)
            for (int i = 0; i < n; i++)
                DeblockOnCuEdgeHor<RefCompare>(cu, &tus[tuZIndex(i, 0, depth)], cache, y + i * s,
                                               u + i * (s >> 1), v + i * (s >> 1), p.strideY, p.strideC, sh,
                                               defer);
        if (depth == 0) {
            const int pm = best->ucPartMode;
            // Modes with bit 0 set (2NxN, NxN) have a horizontal prediction edge.
            if ((pm & 1) && cu->ucLog2Size >= 4) {
                TPredUnit* pus = puArray(cu, pm);
                // The block below pus[0] is pus[2] for NxN and pus[1] for 2NxN.
                const int lower0 = pm == 3 ? 2 : 1;
                DeblockPuEdgeHor<RefCompare>(cu, &pus[0], &pus[lower0], cache,
                                             p.y + pus[lower0].ucPuY * p.strideY + pus[lower0].ucPuX, p.strideY,
                                             sh, defer);
                if (pm == 3)
                    DeblockPuEdgeHor<RefCompare>(cu, &pus[1], &pus[3], cache,
                                                 p.y + pus[3].ucPuY * p.strideY + pus[3].ucPuX, p.strideY, sh,
                                                 defer);
            }
        } else {
            for (int j = 1; j < n; j++) {
                const int yj = j * s;
                // Off-grid rows at 4-sample spacing are skipped, as in the vertical pass.
                if (yj & 7) continue;
                for (int i = 0; i < n; i++) {
                    const TTransUnit* a = &tus[tuZIndex(i, j - 1, depth)];
                    const TTransUnit* b = &tus[tuZIndex(i, j, depth)];
                    const int bs = innerEdgeBs<RefCompare>(cu, a, b);
                    filterSegmentHor(y + yj * p.strideY + i * s, nullptr, nullptr, p.strideY, 0, s, bs, cu->cCuQp,
                                     cx + i * s, cy + yj, cache, defer, sh);
                }
            }
        }
    }
}

// The public entry points use only RefCompare 1.
void CtbDeblockFilterVer(TEncParam* param, TCtbInfo* ctbInfo) { CtbDeblockFilterVerT<1>(param, ctbInfo); }
void CtbDeblockFilterHor(TEncParam* param, TCtbInfo* ctbInfo) { CtbDeblockFilterHorT<1>(param, ctbInfo); }

// Explicit instantiations let other files call these templates without the definitions.
template void CtbDeblockFilterVerT<1>(TEncParam*, TCtbInfo*);
template void CtbDeblockFilterHorT<1>(TEncParam*, TCtbInfo*);
template void DeblockOnCuEdgeVer<1>(TCodingUnit*, TTransUnit*, TCtbCache*, uint8_t*, uint8_t*, uint8_t*, int, int,
                                    const slice_segment_header*);
template void DeblockOnCuEdgeHor<1>(TCodingUnit*, TTransUnit*, TCtbCache*, uint8_t*, uint8_t*, uint8_t*, int, int,
                                    const slice_segment_header*, int);
template void DeblockPuEdgeVer<1>(TCodingUnit*, TPredUnit*, TPredUnit*, uint8_t*, int, const slice_segment_header*);
template void DeblockPuEdgeHor<1>(TCodingUnit*, TPredUnit*, TPredUnit*, TCtbCache*, uint8_t*, int,
                                  const slice_segment_header*, int);

}  // namespace h265_codec
