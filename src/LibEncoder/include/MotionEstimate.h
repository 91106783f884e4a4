// Motion search of a P-slice prediction unit: the MVD cost table and cost
// rule shared by the integer and sub-sample searches, the choice of the
// search's start point from the two AMVP predictors, and the window that
// keeps every searched block inside the reference picture's padded border
// and every vector inside the HEVC range.
//
// Units: vectors in quarter samples (MVType), search positions and windows
// in full samples.  A search cost is a luma SAD plus rate terms, each a whole
// number of bits times the CTB's sqrt-lambda S.
#pragma once

#include <cstdint>

#include "CtbDefine.h"
#include "motionSearchRecord.h"
#include "mvdCostTable.h"

namespace h265_codec {

struct TEncParam;

// Length of the signed Exp-Golomb code of one MVD component d (quarter
// samples): 1 for 0, else 2 floor(log2 |d|) + 3.
inline uint32_t MvdBitLength(int32_t d) {
    if (d == 0) return 1;
    const uint32_t a = d < 0 ? uint32_t(-int64_t(d)) : uint32_t(d);
    return 2u * uint32_t(31 - __builtin_clz(a)) + 3u;
}

// Cost of one MVD component: the CTB's cost row for |d| <= 256, beyond it
// S * length computed on the spot (every row covers at least +-264).
constexpr int32_t kMvdCostLookupLimit = 256;
inline uint32_t MvdCost(const tME* me, int32_t d) {
    if (d >= -kMvdCostLookupLimit && d <= kMvdCostLookupLimit) return me->pMvdCost[d];
    return uint32_t(me->iSqrtLambda) * MvdBitLength(d);
}
// Cost of the MVD of vector (x, y) against predictor m.
inline uint32_t MvdCostXY(const tME* me, int32_t x, int32_t y, MVType m) {
    return MvdCost(me, x - m.x) + MvdCost(me, y - m.y);
}

// One pool block from param->pMemPool: the record, the bit-length row of
// N = 8 * iMeRange + 17 entries centred on MVD 0, then iNumMvdCostSets sets
// of 52 cost rows (QP 0..51) whose entry for MVD d is S * length(d) kept to
// 16 bits, S being the sqrt-lambda of that QP in P lambda table s.  Null
// after "ERROR: bad pointer" when the pool has no memory, or when iMeRange
// or iNumMvdCostSets (1..4) is out of range.
TMvdCostTable* CreateMvdCostTable(TEncParam* param);
// Returns the block to its pool and clears the pointer; null is left alone.
void DestroyMvdCostTable(TMvdCostTable*& table);

// Reference margin a searched block may reach beyond the picture, in full
// samples.  With the one-sample neighbours of the descent and the reach of
// the sub-sample search (4 samples before, 7 after, plus the interpolation
// kernels' read-ahead) every sample read stays inside the 80-column, 72-row
// luma border.
constexpr int32_t kMeBorderReach = 64;
// Largest full-sample vector component whose sub-sample refinements (up to
// 3 quarter samples either way) stay inside -32768..32767.
constexpr int32_t kMeMaxFullMv = 8191;

// Largest MVD component of a full-sample vector, leaving room for the
// sub-sample refinement: coded MVDs stay inside -32768..32767.
constexpr int32_t kMeMaxFullMvd = 32767 - 3;

// Full-sample limits of a searched block's vector: the picture moved out by
// kMeBorderReach, cut to +-kMeMaxFullMv.
struct TMeLimits {
    int32_t minX, maxX, minY, maxY;
};
TMeLimits GetMeLimits(const TEncParam* param, const TPredUnit* pu);
// The same, also cut to vectors whose MVD against predictor m stays within
// +-kMeMaxFullMvd.  Never empty: it holds every vector of -64..64 that the
// MVD rule allows, and that rule allows 0 or a side of it for any predictor.
TMeLimits GetMeLimits(const TEncParam* param, const TPredUnit* pu, MVType m);
// Whether the MVD of quarter-sample vector (x, y) against m can be coded.
inline bool MvdInRange(int32_t x, int32_t y, MVType m) {
    return x - m.x >= -32768 && x - m.x <= 32767 && y - m.y >= -32768 && y - m.y <= 32767;
}

// Start point: sets pRefYuv (reference me->iRefIdx of list me->iRefList),
// iMvpIdx and mvStart (full samples).  Each AMVP predictor is rounded to
// full samples, floor((m + 2) / 4), and clamped into the window; when the two
// points differ the cheaper of SAD + MVP-index cost wins (a tie keeps 0).
// The CTB record and the flag do not influence it.
void MeInitPoint(TEncParam* param, TCtbInfo* ctb, TPredUnit* pu, tME* me, bool flag);

}  // namespace h265_codec
