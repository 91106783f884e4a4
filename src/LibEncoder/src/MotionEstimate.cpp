// Start point and limits of the motion search (see MotionEstimate.h).
#include "MotionEstimate.h"

#include <algorithm>

#include "encGlobeVar.h"
#include "encParam.h"
#include "picBuffer.h"
#include "picBufferRefPicture.h"
#include "refManager.h"

namespace h265_codec {

// Gives the full-sample vector range that keeps the block within kMeBorderReach samples outside
// the picture on every side, also clipped to ±kMeMaxFullMv. For a block at iAbsX = 0, minX is
// -kMeBorderReach unless -kMeMaxFullMv is tighter.
TMeLimits GetMeLimits(const TEncParam* param, const TPredUnit* pu) {
    const int w = 1 << pu->ucLog2Width, h = 1 << pu->ucLog2Height;
    TMeLimits l;
    l.minX = std::max(-pu->iAbsX - kMeBorderReach, -kMeMaxFullMv);
    l.maxX = std::min(param->iPicWidth - pu->iAbsX - w + kMeBorderReach, kMeMaxFullMv);
    l.minY = std::max(-pu->iAbsY - kMeBorderReach, -kMeMaxFullMv);
    l.maxY = std::min(param->iPicHeight - pu->iAbsY - h + kMeBorderReach, kMeMaxFullMv);
    return l;
}

namespace {
// floor(a / 4) and ceil(a / 4) for any sign.
inline int floorDiv4(int a) { return a >> 2; }
// Negating around an arithmetic right shift, which floors, gives the ceiling: a = 5 gives -((-5)
// >> 2) = 2, and a = -5 gives -(5 >> 2) = -1.
inline int ceilDiv4(int a) { return -((-a) >> 2); }
}  // namespace

// Narrows the base limits further so that the quarter-sample difference between the candidate
// vector and predictor m stays within ±kMeMaxFullMvd. The lower bound rounds up and the upper
// bound rounds down, so both ends stay inside: if m.x - kMeMaxFullMvd is -6, minX becomes -1 (-4
// quarter samples), not -2 (-8).
TMeLimits GetMeLimits(const TEncParam* param, const TPredUnit* pu, MVType m) {
    TMeLimits l = GetMeLimits(param, pu);
    l.minX = std::max(l.minX, ceilDiv4(m.x - kMeMaxFullMvd));
    l.maxX = std::min(l.maxX, floorDiv4(m.x + kMeMaxFullMvd));
    l.minY = std::max(l.minY, ceilDiv4(m.y - kMeMaxFullMvd));
    l.maxY = std::min(l.maxY, floorDiv4(m.y + kMeMaxFullMvd));
    return l;
}

namespace {

// floor((m + 2) / 4): the full-sample point nearest a quarter-sample value,
// halves rounded up.
inline int roundToFull(int m) { return (m + 2) >> 2; }

inline int clampInto(int v, int lo, int hi) { return v < lo ? lo : std::min(v, hi); }

}  // namespace

// Picks the search start from the two predictor candidates. Each is rounded to full samples (6
// quarter samples gives 2) and clamped into me's range and the MVD-limited range. The cheaper one
// by SAD plus index bits becomes mvStart, and iMvpIdx records it. Also sets me->pRefYuv from the
// chosen list and reference index.
void MeInitPoint(TEncParam* param, TCtbInfo*, TPredUnit* pu, tME* me, bool) {
    const TRefListLX* lists = param->pRefPicList;
    YUV* ref = (me->iRefList ? lists->apRefPicL1 : lists->apRefPicL0)[me->iRefIdx]->pYuv;
    me->pRefYuv = ref;
    int px[2], py[2];
    for (int k = 0; k < 2; ++k) {
        px[k] = clampInto(roundToFull(pu->aMvpCand[k].x), me->iMinMvX, me->iMaxMvX);
        py[k] = clampInto(roundToFull(pu->aMvpCand[k].y), me->iMinMvY, me->iMaxMvY);
        // Only matters for pictures wider or taller than the vector range.
        const TMeLimits lim = GetMeLimits(param, pu, pu->aMvpCand[k]);
        px[k] = clampInto(px[k], lim.minX, lim.maxX);
        py[k] = clampInto(py[k], lim.minY, lim.maxY);
    }
    // Both candidates land on the same point, so their SADs would be equal and only the index bits
    // decide; ties go to index 0.
    if (px[0] == px[1] && py[0] == py[1]) {
        me->iMvpIdx = me->uiMvpIdxBits[0] > me->uiMvpIdxBits[1] ? 1 : 0;
    } else {
        // The table is indexed by log2 width minus 2, so 4-wide blocks use entry 0; the source
        // block is read with a row stride of kCtbSize.
        const SadFunc sad = g_sad_Function[pu->ucLog2Width - 2];
        const int h = 1 << pu->ucLog2Height;
        uint32_t cost[2];
        for (int k = 0; k < 2; ++k) {
            const uint8_t* p =
                ref->pOrgY + intptr_t(pu->iAbsX + px[k]) + intptr_t(pu->iAbsY + py[k]) * ref->iStrideY;
            cost[k] = sad(pu->pSrc, p, kCtbSize, ref->iStrideY, h) + me->uiMvpIdxBits[k];
        }
        // On equal cost candidate 0 is kept.
        me->iMvpIdx = cost[0] > cost[1] ? 1 : 0;
    }
    me->mvStart.x = int16_t(px[me->iMvpIdx]);
    me->mvStart.y = int16_t(py[me->iMvpIdx]);
}

}  // namespace h265_codec
