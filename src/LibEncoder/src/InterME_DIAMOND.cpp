// Full-sample motion search (see InterME_DIAMOND.h).
#include "InterME_DIAMOND.h"

#include <algorithm>

#include "MotionEstimate.h"
#include "encGlobeVar.h"
#include "encParam.h"
#include "lambdaTables.h"
#include "picBuffer.h"
#include "picBufferRefPicture.h"
#include "refManager.h"

namespace h265_codec {

namespace {

// Direction codes in the low four bits of a four-neighbour cost (the SADs
// come shifted left by 4): among equal costs the smaller code wins, so up,
// down, left, right.  Bits 0-1 hold minus the y step, bits 2-3 minus the x
// step, as signed 2-bit numbers.
constexpr uint32_t kCodeUp = 1, kCodeDown = 3, kCodeLeft = 4, kCodeRight = 12;
// Entry k of these three tables and of sad4's output all describe the same neighbour.
constexpr uint32_t kCodes[4] = {kCodeUp, kCodeDown, kCodeLeft, kCodeRight};
constexpr int kStepX[4] = {0, 0, -1, 1};
constexpr int kStepY[4] = {-1, 1, 0, 0};
// The minimum stays at this value when every neighbour lies outside the window.
constexpr uint32_t kBlocked = 0xFFFFFFFFu;
constexpr int kRcWidthIdx = 3;  // 32-wide kernels
// Move cap of the rate-control search, used in place of iMeRange.
constexpr int kRcMaxMoves = 64;

// Recovers the table index from the code in a packed cost; any code not matched is taken as right.
inline int stepIndex(uint32_t code) {
    switch (code & 15) {
        case kCodeUp: return 0;
        case kCodeDown: return 1;
        case kCodeLeft: return 2;
        default: return 3;
    }
}

YUV* refPicture(const TEncParam* param, const tME* me) {
    const TRefListLX* lists = param->pRefPicList;
    return (me->iRefList ? lists->apRefPicL1 : lists->apRefPicL0)[me->iRefIdx]->pYuv;
}

// The offset is computed in pointer width, so the row product is not formed in int.
inline uint8_t* refAt(const YUV* ref, int x, int y) {
    return ref->pOrgY + intptr_t(x) + intptr_t(y) * ref->iStrideY;
}

// Must run before any SAD, since the searches read the reference and the source through the ME
// record.
void setSearchRecord(const TEncParam* param, const TPredUnit* pu, tME* me) {
    me->pRefYuv = refPicture(param, me);
    me->iRefStride = me->pRefYuv->iStrideY;
    me->pSrc = pu->pSrc;
}

}  // namespace

// A greedy descent from mvStart. Each move scores the four neighbours: their SAD plus 16 times the
// vector cost, with the direction code in the low bits. It takes the cheapest one inside the
// limits, and stops when none is strictly cheaper or after iMeRange moves. The result is stored in
// quarter samples: position (3, -1) gives mvBest (12, -4).
uint32_t InterMeDia(TEncParam* param, TCtbInfo*, TPredUnit* pu, tME* me) {
    setSearchRecord(param, pu, me);
    const YUV* ref = me->pRefYuv;
    const int stride = me->iRefStride;
    const int h = 1 << pu->ucLog2Height;
    const SadFunc sad = g_sad_Function[pu->ucLog2Width - 2];
    const Sad4Func sad4 = g_sad4_Function[pu->ucLog2Width - 2];
    const MVType m = pu->aMvpCand[me->iMvpIdx];
    const TMeLimits lim = GetMeLimits(param, pu, m);

    int fx = me->mvStart.x, fy = me->mvStart.y;  // full-sample position
    uint8_t* p = refAt(ref, pu->iAbsX + fx, pu->iAbsY + fy);
    uint32_t best = sad(me->pSrc, p, kCtbSize, stride, h) + MvdCostXY(me, 4 * fx, 4 * fy, m);

    for (int move = 0; move < param->iMeRange; ++move) {
        uint32_t out[4];
        sad4(me->pSrc, p, kCtbSize, stride, h, out);
        uint32_t minV = kBlocked;
        for (int k = 0; k < 4; ++k) {
            const int nx = fx + kStepX[k], ny = fy + kStepY[k];
            if (nx < lim.minX || nx > lim.maxX || ny < lim.minY || ny > lim.maxY) continue;
            const uint32_t v = out[k] + 16 * MvdCostXY(me, 4 * nx, 4 * ny, m) + kCodes[k];
            minV = std::min(minV, v);
        }
        // Stops when every neighbour is blocked or the cheapest one does not lower the cost.
        if (minV == kBlocked || (minV >> 4) >= best) break;
        best = minV >> 4;
        const int k = stepIndex(minV);
        fx += kStepX[k];
        fy += kStepY[k];
        p += kStepX[k] + kStepY[k] * stride;
    }
    me->pRef = p;
    me->mvBest = MVType{int16_t(4 * fx), int16_t(4 * fy)};
    me->uiMeCost = best;
    return best;
}

// Scans a vertical line through mvStart. If the cost is still not below uiCrossMeThresh, it then
// scans a horizontal line that stops at the first cost under it. Only strict improvements on the
// record's uiMeCost and mvBest are kept, so an earlier search must have filled them.
uint32_t CrossMe(TEncParam* param, TCtbInfo*, TPredUnit* pu, tME* me) {
    setSearchRecord(param, pu, me);
    const YUV* ref = me->pRefYuv;
    const int stride = me->iRefStride;
    const int h = 1 << pu->ucLog2Height;
    const SadFunc sad = g_sad_Function[pu->ucLog2Width - 2];
    const MVType m = pu->aMvpCand[me->iMvpIdx];
    const TMeLimits lim = GetMeLimits(param, pu, m);
    const int range = param->iMeRange;
    const uint32_t thresh = me->uiCrossMeThresh;

    auto test = [&](int x, int y) {
        const uint32_t cost =
            sad(me->pSrc, refAt(ref, pu->iAbsX + x, pu->iAbsY + y), kCtbSize, stride, h) +
            MvdCostXY(me, 4 * x, 4 * y, m);
        if (cost < me->uiMeCost) {
            me->uiMeCost = cost;
            me->mvBest = MVType{int16_t(4 * x), int16_t(4 * y)};
        }
        return cost;
    };
    // Lines run from the window's lower limit (or -range) up to, not
    // including, its upper limit (or range); the vector limits only cut them
    // for pictures larger than the vector range.
    const int x0 = me->mvStart.x, y0 = me->mvStart.y;
    // Example: with range 64, iMinMvY -100 and lim.minY -50, the line starts at -50.
    const int yBegin = std::max({int(me->iMinMvY), -range, lim.minY});
    const int yEnd = std::min({int(me->iMaxMvY), range, lim.maxY + 1});
    for (int y = yBegin; y < yEnd; ++y) test(x0, y);
    if (me->uiMeCost >= thresh) {
        const int xBegin = std::max({int(me->iMinMvX), -range, lim.minX});
        const int xEnd = std::min({int(me->iMaxMvX), range, lim.maxX + 1});
        for (int x = xBegin; x < xEnd; ++x)
            if (test(x, y0) < thresh) break;
    }
    me->pRef = refAt(ref, pu->iAbsX + (me->mvBest.x >> 2), pu->iAbsY + (me->mvBest.y >> 2));
    return me->uiMeCost;
}

uint32_t ContentMe(TEncParam* param, TCtbInfo* ctb, TPredUnit* pu, tME* me) {
    const uint32_t area = 1u << (pu->ucLog2Width + pu->ucLog2Height);
    // The threshold scales with area and quantiser step: a 16x16 PU gets 256 * qstep >> 9, which
    // is half the step.
    me->uiCrossMeThresh = (area * g_qp2qstep[ctb->iQp]) >> 9;
    InterMeDia(param, ctb, pu, me);
    if (me->uiMeCost > me->uiCrossMeThresh) CrossMe(param, ctb, pu, me);
    return me->uiMeCost;
}

// The same descent for rate control, with fixed 32-wide kernels, no vector cost, no window and at
// most 64 moves. mvX and mvY are added to, so they continue from the caller's values. Returns the
// last best SAD.
int32_t InterMeDiaRC(uint8_t* ref, int32_t refStride, uint8_t* src, int32_t srcStride, int32_t rows, int32_t x,
                     int32_t y, int32_t& mvX, int32_t& mvY) {
    const SadFunc sad = g_sad_Function_A[kRcWidthIdx];
    const Sad4Func sad4 = g_sad4_Function[kRcWidthIdx];
    uint8_t* p = ref + intptr_t(x) + intptr_t(y) * refStride;
    uint32_t best = sad(src, p, srcStride, refStride, rows);
    for (int move = 0; move < kRcMaxMoves; ++move) {
        uint32_t out[4];
        sad4(src, p, srcStride, refStride, rows, out);
        uint32_t minV = kBlocked;
        for (int k = 0; k < 4; ++k) minV = std::min(minV, out[k] + kCodes[k]);
        if ((minV >> 4) >= best) break;
        best = minV >> 4;
        const int k = stepIndex(minV);
        mvX += kStepX[k];
        mvY += kStepY[k];
        p += kStepX[k] + kStepY[k] * refStride;
    }
    return int32_t(best);
}

}  // namespace h265_codec
