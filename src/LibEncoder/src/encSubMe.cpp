// Sub-sample motion search (see encSubMe.h).
#include "encSubMe.h"

#include <algorithm>
#include <cstdlib>

#include "MotionEstimate.h"
#include "encGlobeVar.h"
#include "interpolation.h"

namespace h265_codec {

const int8_t hpel_x[8] = {-2, 0, 2, -2, 2, -2, 0, 2};
const int8_t hpel_y[8] = {-2, -2, -2, 0, 0, 2, 2, 2};
const int8_t qpel_x[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
const int8_t qpel_y[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

namespace {

constexpr int kTmpStride = 80;
constexpr int kHalfPhase = 2;

// Centre of the quarter step: the chosen half-sample offset from the
// integer position, its phase index, and pRef moved to the base sample.
struct Centre {
    int x, y;  // quarter samples
    int phi;
};

Centre moveToHalfSample(tME* me, int hx, int hy) {
    if (hx < 0) me->pRef -= 1;
    if (hy < 0) me->pRef -= me->iRefStride;
    return Centre{me->mvBest.x + hx, me->mvBest.y + hy, std::abs(hy) + std::abs(hx) / 2};
}

inline uint32_t spreadOf(const uint32_t sad[8]) {
    const auto mm = std::minmax_element(sad, sad + 8);
    return *mm.second - *mm.first;
}

// Switches to the other AMVP predictor when the MVD of the final vector is
// cheaper to code against it (an equal rate keeps the current one) and can
// be coded at all.
void recheckPredictor(const TPredUnit* pu, tME* me, uint32_t mvdCost) {
    const int idx = me->iMvpIdx, other = idx ^ 1;
    if (!MvdInRange(me->mvBest.x, me->mvBest.y, pu->aMvpCand[other])) return;
    const uint32_t rate = mvdCost + me->uiMvpIdxBits[idx];
    const uint32_t alt = MvdCostXY(me, me->mvBest.x, me->mvBest.y, pu->aMvpCand[other]) + me->uiMvpIdxBits[other];
    if (rate > alt) {
        me->iMvpIdx = other;
        me->uiMeCost += alt - rate;
    }
}

// Runs an eight-neighbour kernel over the PU: one call for width 8, one per
// 16-column strip otherwise, the strips' results summed into out.
void multiSad(const TPredUnit* pu, const tME* me, SubMeMultiSadFunc w8, SubMeMultiSadFunc w16, uint32_t out[8]) {
    const int w = 1 << pu->ucLog2Width, h = 1 << pu->ucLog2Height;
    if (w == 8) {
        w8(me->pRef, me->iRefStride, me->pSrc, h, out);
        return;
    }
    for (int s = 0; s < w; s += 16) {
        uint32_t t[8];
        w16(me->pRef + s, me->iRefStride, me->pSrc + s, h, t);
        for (int k = 0; k < 8; ++k) out[k] += t[k];
    }
}

}  // namespace

// ---- fast search ----------------------------------------------------------------------

void SubMeHpel_Fast(TPredUnit* pu, tME* me, TCtbCache*, uint32_t out[8]) {
    multiSad(pu, me, g_SubMeHpel_8Sad_w8_Func, g_SubMeHpel_8Sad_w16_Func, out);
}

void SubMeQpel(TPredUnit* pu, tME* me, TCtbCache*, int32_t phi, uint32_t out[8]) {
    multiSad(pu, me, g_SubMeQpel_8Sad_w8_Func[phi], g_SubMeQpel_8Sad_w16_Func[phi], out);
}

void SubMeSquare(TPredUnit* pu, tME* me, TCtbCache* cache, SubMeHpelStepFunc hpelStep, SubMeQpelStepFunc qpelStep) {
    static const int8_t kHx[8] = {-2, 0, 2, -2, 2, -2, 0, 2}, kHy[8] = {-2, -2, -2, 0, 0, 2, 2, 2};
    static const int8_t kQx[8] = {-1, 0, 1, -1, 1, -1, 0, 1}, kQy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
    const uint32_t area = 1u << (pu->ucLog2Width + pu->ucLog2Height);
    const MVType m = pu->aMvpCand[me->iMvpIdx];
    uint32_t half[8] = {0}, quarter[8] = {0};
    hpelStep(pu, me, cache, half);

    uint32_t best = me->uiMeCost;
    uint32_t chosenMvd = 0;
    // Scans the eight SADs around (cx, cy); a candidate whose SAD alone does
    // not beat the best gets no MVD cost.  Returns the winner or -1.
    auto scan = [&](const uint32_t sad[8], int cx, int cy, const int8_t* dx, const int8_t* dy) {
        int won = -1;
        for (int k = 0; k < 8; ++k) {
            if (sad[k] >= best) continue;
            const uint32_t mvd = MvdCostXY(me, cx + dx[k], cy + dy[k], m);
            if (sad[k] + mvd < best) {
                best = sad[k] + mvd;
                won = k;
                chosenMvd = mvd;
            }
        }
        return won;
    };
    const int h = scan(half, me->mvBest.x, me->mvBest.y, kHx, kHy);
    Centre c = h >= 0 ? moveToHalfSample(me, kHx[h], kHy[h]) : Centre{me->mvBest.x, me->mvBest.y, 0};
    int qx = 0, qy = 0;
    if (spreadOf(half) > area) {
        qpelStep(pu, me, cache, c.phi, quarter);
        const int q = scan(quarter, c.x, c.y, kQx, kQy);
        if (q >= 0) {
            qx = kQx[q];
            qy = kQy[q];
        }
    }
    me->mvBest = MVType{int16_t(c.x + qx), int16_t(c.y + qy)};
    me->uiMeCost = best;
    if (chosenMvd != 0) recheckPredictor(pu, me, chosenMvd);
}

// ---- real-filter search -------------------------------------------------------------------

bool subMeHpel_RealInterp(TPredUnit* pu, tME* me, TCtbCache* cache, uint32_t cost[8], uint32_t& best, int32_t& pos) {
    const int w = 1 << pu->ucLog2Width, h = 1 << pu->ucLog2Height;
    const int list = me->cSubPelList;
    const int stride = me->iRefStride;
    const int planeStride = 2 * w;
    const SadFunc sad = g_sad_Function[pu->ucLog2Width - 2];
    int16_t* tmp = &cache->asInterpTmp[0][0];
    uint32_t raw[8];
    me->aiSubPelOffset[list] = 0;

    auto tryCandidate = [&](int k, const uint8_t* plane, int offset) {
        raw[k] = sad(me->pSrc, plane + offset, kCtbSize, planeStride, h);
        const uint32_t c = raw[k] + cost[k];
        if (c < best) {
            best = c;
            pos = k;
            me->aiSubPelOffset[list] = offset;
            return true;
        }
        return false;
    };
    auto planeAt = [&](int idx) { return cache->aSubPelPlane[idx]; };

    // Half-sample columns -1/2 .. w + 5/2 of rows -4 .. h + 3.
    g_InterpolateLumaHor8to16_func(tmp, kTmpStride, me->pRef - 1 - 4 * stride, stride, w + 4, h + 8, kHalfPhase);
    // Diagonal block: rows -1/2 .. h - 1/2.
    int plane = me->cSubPelPlaneBase;
    g_InterpolateLumaVer16to8_func(planeAt(plane), planeStride, tmp + 3 * kTmpStride, kTmpStride, w + 4, h + 1,
                                   kHalfPhase);
    bool won = false;
    won |= tryCandidate(0, planeAt(plane), 0);
    won |= tryCandidate(2, planeAt(plane), 1);
    won |= tryCandidate(5, planeAt(plane), planeStride);
    won |= tryCandidate(7, planeAt(plane), planeStride + 1);
    // Horizontal block: the intermediate rows 0 .. h - 1 as samples.
    if (won) plane ^= 1;
    g_InterpolateLumaVer16to8_func(planeAt(plane), planeStride, tmp + 4 * kTmpStride, kTmpStride, w + 4, h, 0);
    won = false;
    won |= tryCandidate(3, planeAt(plane), 0);
    won |= tryCandidate(4, planeAt(plane), 1);
    // Vertical block: rows -1/2 .. h - 1/2 straight from the reference.
    if (won) plane ^= 1;
    g_InterpolateLumaVer8to8_func(planeAt(plane), planeStride, me->pRef - stride, stride, w, h + 1, kHalfPhase);
    won = false;
    won |= tryCandidate(1, planeAt(plane), 0);
    won |= tryCandidate(6, planeAt(plane), planeStride);
    me->acSubPelPlane[list] = int8_t(won ? plane : plane ^ 1);
    return spreadOf(raw) > uint32_t(w * h);
}

namespace {

// Quarter-sample step around the centre (cx, cy) quarter samples from the
// base sample (cx, cy each 0 or 2).  Candidates go column by column, left
// to right, top to bottom; the three of one column share a horizontal pass.
void qpelRealInterp(TPredUnit* pu, tME* me, TCtbCache* cache, int cx, int cy, uint32_t cost[8], uint32_t& best,
                    int32_t& pos) {
    static const int kColumns[3][3] = {{0, 3, 5}, {1, -1, 6}, {2, 4, 7}};
    const int w = 1 << pu->ucLog2Width, h = 1 << pu->ucLog2Height;
    const int list = me->cSubPelList;
    const int stride = me->iRefStride;
    const int planeStride = 2 * w;
    const SadFunc sad = g_sad_Function[pu->ucLog2Width - 2];
    int16_t* tmp = &cache->asInterpTmp[0][0];
    // Rows of the horizontal pass: -4 .. h + 3 around a whole-sample centre
    // row, -3 .. h + 3 around a half-sample one (every candidate row is then
    // at or below the base).
    const int firstRow = cy ? -3 : -4;
    const int passRows = h + 3 - firstRow + 1;

    int plane = me->acSubPelPlane[list] ^ 1;  // not the plane of the best block so far
    for (int col = 0; col < 3; ++col) {
        const int X = cx + col - 1;
        const int ix = X >> 2, fx = X & 3;
        if (fx) g_InterpolateLumaHor8to16_func(tmp, kTmpStride, me->pRef + ix + firstRow * stride, stride, w, passRows, fx);
        for (int row = 0; row < 3; ++row) {
            const int k = kColumns[col][row];
            if (k < 0) continue;  // the centre itself
            const int Y = cy + row - 1;
            const int iy = Y >> 2, fy = Y & 3;
            uint8_t* dst = cache->aSubPelPlane[plane];
            if (fx)
                g_InterpolateLumaVer16to8_func(dst, planeStride, tmp + (iy - firstRow) * kTmpStride, kTmpStride, w, h,
                                               fy);
            else
                g_InterpolateLumaVer8to8_func(dst, planeStride, me->pRef + ix + iy * stride, stride, w, h, fy);
            const uint32_t c = sad(me->pSrc, dst, kCtbSize, planeStride, h) + cost[k];
            if (c < best) {
                best = c;
                pos = k;
                me->aiSubPelOffset[list] = 0;
                plane ^= 1;  // keep the winner's block
            }
        }
    }
    me->acSubPelPlane[list] = int8_t(plane ^ 1);
}

}  // namespace

void subMeQpel_8Sad_v0h0_RealInterp(TPredUnit* pu, tME* me, TCtbCache* cache, uint32_t cost[8], uint32_t& best,
                                    int32_t& pos) {
    qpelRealInterp(pu, me, cache, 0, 0, cost, best, pos);
}
void subMeQpel_8Sad_v0h2_RealInterp(TPredUnit* pu, tME* me, TCtbCache* cache, uint32_t cost[8], uint32_t& best,
                                    int32_t& pos) {
    qpelRealInterp(pu, me, cache, 2, 0, cost, best, pos);
}
void subMeQpel_8Sad_v2h0_RealInterp(TPredUnit* pu, tME* me, TCtbCache* cache, uint32_t cost[8], uint32_t& best,
                                    int32_t& pos) {
    qpelRealInterp(pu, me, cache, 0, 2, cost, best, pos);
}
void subMeQpel_8Sad_v2h2_RealInterp(TPredUnit* pu, tME* me, TCtbCache* cache, uint32_t cost[8], uint32_t& best,
                                    int32_t& pos) {
    qpelRealInterp(pu, me, cache, 2, 2, cost, best, pos);
}

const SubMeQpelRealFunc g_SubMeQpel_8Sad_RealInterpFunc[4] = {
    subMeQpel_8Sad_v0h0_RealInterp, subMeQpel_8Sad_v0h2_RealInterp, subMeQpel_8Sad_v2h0_RealInterp,
    subMeQpel_8Sad_v2h2_RealInterp};

void subMeQpel_RealInterp(TPredUnit* pu, tME* me, TCtbCache* cache, int32_t phi, uint32_t cost[8], uint32_t& best,
                          int32_t& pos) {
    g_SubMeQpel_8Sad_RealInterpFunc[phi](pu, me, cache, cost, best, pos);
}

void subMeSquare(TPredUnit* pu, tME* me, TCtbCache* cache) {
    const MVType m = pu->aMvpCand[me->iMvpIdx];
    uint32_t cost[8];
    for (int k = 0; k < 8; ++k) cost[k] = MvdCostXY(me, me->mvBest.x + hpel_x[k], me->mvBest.y + hpel_y[k], m);
    uint32_t best = me->uiMeCost;
    int32_t pos = -1;
    const bool quarterStep = subMeHpel_RealInterp(pu, me, cache, cost, best, pos);

    uint32_t mvdCost = 0;
    Centre c{me->mvBest.x, me->mvBest.y, 0};
    if (pos != -1) {
        mvdCost = cost[pos];
        c = moveToHalfSample(me, hpel_x[pos], hpel_y[pos]);
    }
    MVType mv{int16_t(c.x), int16_t(c.y)};
    if (quarterStep) {
        for (int k = 0; k < 8; ++k) cost[k] = MvdCostXY(me, c.x + qpel_x[k], c.y + qpel_y[k], m);
        pos = -1;
        subMeQpel_RealInterp(pu, me, cache, c.phi, cost, best, pos);
        if (pos != -1) {
            mvdCost = cost[pos];
            mv = MVType{int16_t(c.x + qpel_x[pos]), int16_t(c.y + qpel_y[pos])};
        }
    }
    me->mvBest = mv;
    if (mvdCost == 0) mvdCost = MvdCostXY(me, mv.x, mv.y, m);
    me->uiMeCost = best + me->uiMvpIdxBits[me->iMvpIdx];
    recheckPredictor(pu, me, mvdCost);
}

}  // namespace h265_codec
