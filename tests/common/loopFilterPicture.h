// Test and benchmark support for the in-loop filters: a picture coded CTB by
// CTB through the real CU trees, neighbour stores and CTB cache grid, with
// chosen CUs that a test scripts or draws at random, and a literal
// whole-picture model
// of the deblocking filter process of ITU-T H.265 8.7.2 (8-bit 4:2:0, one
// slice, no PCM or transquant bypass, chroma QP offsets 0) working on a map
// of 4x4 units.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "CtbDefine.h"
#include "cuTree.h"
#include "ctbCache.h"
#include "encParam.h"
#include "frameInfo.h"
#include "memAlloc.h"
#include "nborStore.h"
#include "picBuffer.h"
#include "picBufferRefPicture.h"
#include "pictureGeometry.h"
#include "saoParam.h"
#include "sliceHeader.h"
#include "sliceType.h"

namespace lf_test {

using namespace h265_codec;

// What the model knows of one 4x4 luma unit.
struct Unit {
    bool intra = false;
    int qp = 0;
    int tu = 0;  // picture-wide transform block id
    int pu = 0;  // picture-wide prediction block id
    int ref = 0;
    int mvx = 0, mvy = 0;
    bool cbf = false;  // the transform block has coded luma coefficients
};

struct Plane {
    int w = 0, h = 0;
    std::vector<int> v;
    Plane() = default;
    Plane(int width, int height) : w(width), h(height), v(size_t(width * height), 0) {}
    int& at(int x, int y) { return v[size_t(y * w + x)]; }
    int at(int x, int y) const { return v[size_t(y * w + x)]; }
};

// ---------------------------------------------------------------------------
// Deblocking model.

namespace model {

// Table 8-12: beta' by Q 0..51 and tC' by Q 0..53.
const int kBeta[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  6,  7,
                       8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 22, 24, 26, 28, 30, 32,
                       34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64};
const int kTc[54] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,  1,  1,  1,  1,  1,  1,  1,  1,
                     2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 9, 10, 11, 13, 14, 16, 18, 20, 22, 24};

inline int Clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }
inline int Clip1(int v) { return Clip3(0, 255, v); }

// QpC as a function of qPi for ChromaArrayType 1 (Table 8-10).
inline int QpC(int qPi) {
    static const int kMid[14] = {29, 30, 31, 32, 33, 33, 34, 34, 35, 35, 36, 36, 37, 37};
    if (qPi < 30) return qPi;
    if (qPi > 43) return qPi - 6;
    return kMid[qPi - 30];
}

// 8.7.2.4 for the edge between units p and q; transEdge: the edge is a
// transform block edge.
inline int BoundaryStrength(const Unit& p, const Unit& q, bool transEdge) {
    if (p.intra || q.intra) return 2;
    if (transEdge && (p.cbf || q.cbf)) return 1;
    if (p.ref != q.ref) return 1;
    if (std::abs(p.mvx - q.mvx) >= 4 || std::abs(p.mvy - q.mvy) >= 4) return 1;
    return 0;
}

// One line across an edge: P(i) is p_i, Q(i) is q_i.
struct Line {
    Plane* pl;
    int x, y, dx, dy;  // q0 and the step away from the edge on the q side
    int& Q(int i) { return pl->at(x + i * dx, y + i * dy); }
    int& P(int i) { return pl->at(x - (i + 1) * dx, y - (i + 1) * dy); }
};

inline bool dSam(Line l, int dpq, int beta, int tC) {
    return dpq < (beta >> 2) && std::abs(l.P(3) - l.P(0)) + std::abs(l.Q(0) - l.Q(3)) < (beta >> 3) &&
           std::abs(l.P(0) - l.Q(0)) < ((5 * tC + 1) >> 1);
}

// 8.7.2.5.3 and 8.7.2.5.7 for one 4-line luma segment.
inline void LumaSegment(Line l0, int ldx, int ldy, int beta, int tC) {
    Line l3 = l0;
    l3.x += 3 * ldx;
    l3.y += 3 * ldy;
    const int dp0 = std::abs(l0.P(2) - 2 * l0.P(1) + l0.P(0)), dp3 = std::abs(l3.P(2) - 2 * l3.P(1) + l3.P(0));
    const int dq0 = std::abs(l0.Q(2) - 2 * l0.Q(1) + l0.Q(0)), dq3 = std::abs(l3.Q(2) - 2 * l3.Q(1) + l3.Q(0));
    const int dpq0 = dp0 + dq0, dpq3 = dp3 + dq3, dp = dp0 + dp3, dq = dq0 + dq3, d = dpq0 + dpq3;
    if (d >= beta) return;
    const bool strong = dSam(l0, 2 * dpq0, beta, tC) && dSam(l3, 2 * dpq3, beta, tC);
    const bool dEp = dp < ((beta + (beta >> 1)) >> 3), dEq = dq < ((beta + (beta >> 1)) >> 3);
    for (int k = 0; k < 4; k++) {
        Line l = l0;
        l.x += k * ldx;
        l.y += k * ldy;
        const int p0 = l.P(0), p1 = l.P(1), p2 = l.P(2), p3 = l.P(3);
        const int q0 = l.Q(0), q1 = l.Q(1), q2 = l.Q(2), q3 = l.Q(3);
        if (strong) {
            l.P(0) = Clip3(p0 - 2 * tC, p0 + 2 * tC, (p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
            l.P(1) = Clip3(p1 - 2 * tC, p1 + 2 * tC, (p2 + p1 + p0 + q0 + 2) >> 2);
            l.P(2) = Clip3(p2 - 2 * tC, p2 + 2 * tC, (2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
            l.Q(0) = Clip3(q0 - 2 * tC, q0 + 2 * tC, (p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
            l.Q(1) = Clip3(q1 - 2 * tC, q1 + 2 * tC, (p0 + q0 + q1 + q2 + 2) >> 2);
            l.Q(2) = Clip3(q2 - 2 * tC, q2 + 2 * tC, (p0 + q0 + q1 + 3 * q2 + 2 * q3 + 4) >> 3);
        } else {
            int delta = (9 * (q0 - p0) - 3 * (q1 - p1) + 8) >> 4;
            if (std::abs(delta) >= tC * 10) continue;
            delta = Clip3(-tC, tC, delta);
            l.P(0) = Clip1(p0 + delta);
            l.Q(0) = Clip1(q0 - delta);
            if (dEp) l.P(1) = Clip1(p1 + Clip3(-(tC >> 1), tC >> 1, (((p2 + p0 + 1) >> 1) - p1 + delta) >> 1));
            if (dEq) l.Q(1) = Clip1(q1 + Clip3(-(tC >> 1), tC >> 1, (((q2 + q0 + 1) >> 1) - q1 - delta) >> 1));
        }
    }
}

// 8.7.2.5.5 for 2 chroma lines.
inline void ChromaLines(Line l0, int ldx, int ldy, int tC) {
    for (int k = 0; k < 2; k++) {
        Line l = l0;
        l.x += k * ldx;
        l.y += k * ldy;
        const int p0 = l.P(0), p1 = l.P(1), q0 = l.Q(0), q1 = l.Q(1);
        const int delta = Clip3(-tC, tC, (((q0 - p0) * 4 + p1 - q1 + 4) >> 3));
        l.P(0) = Clip1(p0 + delta);
        l.Q(0) = Clip1(q0 - delta);
    }
}

// The whole picture: all vertical edges, then all horizontal edges, on the
// 8x8 grid; picture borders are not filtered.  units: (w / 4) x (h / 4).
inline void DeblockPicture(Plane pic[3], const std::vector<Unit>& units, int betaOffset, int tcOffset) {
    const int w = pic[0].w, h = pic[0].h, w4 = w / 4, h4 = h / 4;
    for (int dir = 0; dir < 2; dir++) {
        const bool ver = dir == 0;
        for (int e = 8; e < (ver ? w : h); e += 8)
            for (int s = 0; s < (ver ? h4 : w4); s++) {
                const int qx = ver ? e / 4 : s, qy = ver ? s : e / 4;
                const Unit& q = units[size_t(qy * w4 + qx)];
                const Unit& p = units[size_t((ver ? qy : qy - 1) * w4 + (ver ? qx - 1 : qx))];
                const bool transEdge = p.tu != q.tu;
                if (!transEdge && p.pu == q.pu) continue;  // not an edge
                const int bS = BoundaryStrength(p, q, transEdge);
                if (bS == 0) continue;
                const int qPL = (q.qp + p.qp + 1) >> 1;
                const int beta = kBeta[Clip3(0, 51, qPL + betaOffset)];
                const int tC = kTc[Clip3(0, 53, qPL + 2 * (bS - 1) + tcOffset)];
                const int lx = ver ? e : 4 * s, ly = ver ? 4 * s : e;
                LumaSegment(Line{&pic[0], lx, ly, ver ? 1 : 0, ver ? 0 : 1}, ver ? 0 : 1, ver ? 1 : 0, beta, tC);
                if (bS == 2 && (e % 16) == 0) {
                    const int tCc = kTc[Clip3(0, 53, QpC(qPL) + 2 + tcOffset)];
                    for (int c = 1; c < 3; c++)
                        ChromaLines(Line{&pic[c], lx / 2, ly / 2, ver ? 1 : 0, ver ? 0 : 1}, ver ? 0 : 1,
                                    ver ? 1 : 0, tCc);
                }
            }
    }
}

}  // namespace model

// ---------------------------------------------------------------------------
// The chosen coding unit of a script or of the random draw.

struct PuChoice {
    int ref = 0;
    int mvx = 0, mvy = 0;
};

struct CuChoice {
    int x = 0, y = 0, log2Size = 3;  // in the CTB
    bool intra = false;
    int partMode = 0;  // intra: 0, or 3 for 8x8; inter: 0, 1 (2NxN), 2 (Nx2N)
    int tuDepth = 0;   // inter only
    uint16_t cbfY = 0;
    int qp = 25;
    PuChoice pu[2];
};

// A picture of random reconstructed samples coded CTB by CTB.
class LoopFilterPicture {
public:
    // decide(ctbX, ctbY, cu) returns true and fills choice for a CU to take as
    // it is; returns false to split the CU (ignored at 8x8 and when the tree
    // must split at the picture edge, where the CU is split or taken with
    // the default choice).
    typedef std::function<bool(int ctbX, int ctbY, const TCodingUnit* cu, CuChoice& choice)> Decider;

    LoopFilterPicture(int width, int height, bool sao) : width_(width), height_(height) {
        pool_ = createMemPool();
        cols_ = (width + 63) / 64;
        rows_ = (height + 63) / 64;
        param_.pMemPool = pool_;
        setPictureGeometry(param_, width, height);
        param_.iMaxCuDepth = 3;
        param_.eSliceType = P_SLICE;
        param_.iQp = 30;
        param_.bDeblock = 1;
        param_.bSao = sao ? 1 : 0;
        rec_.reset(new SRefPicture(short(width), short(height), pool_, kRefPicAlign, kRefPicPadX, kRefPicPadY));
        memset(rec_->pYuv->pBufY, 128, size_t(rec_->pYuv->iBufSize));
        param_.pCurRecPic = rec_.get();
        sh_ = slice_segment_header();
        param_.pSliceHeader = &sh_;
        addrs_.resize(size_t(cols_ * rows_));
        initCtbAddrInfoForSingleSlice(&param_, addrs_.data());
        saoParams_.assign(size_t(cols_ * rows_), TSaoParam());
        const int b = (width + 63) & ~63;
        saoRowBuf_ = static_cast<uint8_t*>(getMemBlock(unsigned(4 * b), pool_, __FILE__, __LINE__));
        nborLine_.assign(size_t(16 * cols_ + 1), TNborInfo{0, MVType{0, 0}, 0});
        lineY_.assign(size_t(64 * cols_), 0);
        lineC_.assign(size_t(64 * cols_), 0);
        frame_ = TFrameInfo();
        frame_.pCtbAddr = addrs_.data();
        frame_.pBtmNborLine = nborLine_.data();
        frame_.pSaoParam = saoParams_.data();
        frame_.pSaoRowBuf = saoRowBuf_;
        param_.pFrameInfo = &frame_;
        info_ = createCtbInfo(&param_);
        nodes_.assign(size_t(4 * kNumCuInTree), TCodingUnit());
        for (int t = 0; t < 4; t++) roots_[t] = &nodes_[size_t(t * kNumCuInTree)];
        InitCuGroupInfos(&param_, roots_, info_);
        units_.assign(size_t((width / 4) * (height / 4)), Unit());
        for (int c = 0; c < 3; c++) {
            unfiltered_[c] = Plane(c ? width / 2 : width, c ? height / 2 : height);
            source_[c] = unfiltered_[c];
        }
    }
    ~LoopFilterPicture() {
        destroyCtbInfo(info_);
        rec_.reset();
        deleteMemPool(pool_);
    }

    // Draws the samples of each CU: a smooth picture-wide pattern, a step per
    // CU (small, so that most edges are filtered, now and then large) and
    // noise; the source is the reconstruction with a bias and noise.
    // Default: random CUs.
    void setRandomDecisions(uint32_t seed) {
        rng_.seed(seed);
        decide_ = [this](int, int, const TCodingUnit* cu, CuChoice& s) { return randomChoice(cu, s); };
    }
    void setDecider(Decider d) { decide_ = std::move(d); }
    // Samples: true draws smooth content, false an 8x8 luma (4x4 chroma)
    // checkerboard of 100 and 104 with a constant source of 102.
    void setCheckerboard(bool on) { checker_ = on; }

    // Codes all CTBs in raster order; per CTB after its decision (and the
    // reconstruction in the picture) calls filter(ctbInfo).
    void run(const std::function<void(TCtbInfo*)>& filter) {
        for (TAddr& a : addrs_) {
            info_->pCurAddr = &a;
            TCtbCache* cache = info_->pCtbCache;
            CtbCacheLoadNbor(cache, nborLine_.data(), a.ctbX, a.ctbY, a.isLastCtbCol != 0, true);
            info_->pRootCu = roots_[(a.isLastCtbCol ? 1 : 0) + (a.isLastCtbRow ? 2 : 0)];
            tail_ = &info_->tCuListHead;
            tail_->pNextCu = nullptr;
            decideCu(info_->pRootCu, a.ctbX, a.ctbY);
            loadSource(a.ctbX, a.ctbY);
            filter(info_);
            ctbCacheStoreBtmLines(cache, lineY_.data(), lineC_.data(), lineC_.data() + 32 * cols_, nborLine_.data(),
                                  a.ctbX);
        }
    }

    // The model's input and the picture as a plane set.
    Plane picturePlane(int c) const {
        Plane p(unfiltered_[c].w, unfiltered_[c].h);
        const YUV* y = rec_->pYuv;
        const uint8_t* org = c == 0 ? y->pOrgY : (c == 1 ? y->pOrgU : y->pOrgV);
        const int stride = c ? y->iStrideC : y->iStrideY;
        for (int j = 0; j < p.h; j++)
            for (int i = 0; i < p.w; i++) p.at(i, j) = org[j * stride + i];
        return p;
    }

    TEncParam param_ = TEncParam();
    slice_segment_header sh_;
    TFrameInfo frame_;
    std::vector<TAddr> addrs_;
    std::vector<TSaoParam> saoParams_;
    TCtbInfo* info_ = nullptr;
    std::vector<Unit> units_;
    Plane unfiltered_[3], source_[3];
    int width_, height_, cols_, rows_;
    int fixedQp = -1;  // random decisions: every CU takes this QP when set

private:
    bool randomChoice(const TCodingUnit* cu, CuChoice& s) {
        static const int kSplitPercent[3] = {85, 65, 45};
        if (cu->ucLog2Size > 3 && int(rng_() % 100) < kSplitPercent[cu->ucDepth]) return false;
        s.log2Size = cu->ucLog2Size;
        s.intra = s.log2Size <= 5 && rng_() % 100 < 30;
        s.qp = fixedQp >= 0 ? fixedQp : (rng_() % 10 == 0 ? int(rng_() % 52) : 26 + int(rng_() % 16));
        s.cbfY = uint16_t(rng_() & rng_());
        if (s.intra) {
            s.partMode = (s.log2Size == 3 && rng_() % 2) ? 3 : 0;
            return true;
        }
        s.partMode = (s.log2Size >= 4 && rng_() % 4 == 0) ? 1 + int(rng_() % 2) : 0;
        const int minDepth = s.log2Size == 6 ? 1 : 0, maxDepth = s.log2Size == 3 ? 1 : 2;
        s.tuDepth = minDepth + int(rng_() % (maxDepth - minDepth + 1));
        for (PuChoice& p : s.pu) {
            p.ref = rng_() % 6 == 0 ? 1 : 0;
            p.mvx = int(rng_() % 11) - 5;
            p.mvy = int(rng_() % 11) - 5;
        }
        if (rng_() % 5 == 0) s.pu[1] = s.pu[0];
        return true;
    }

    static TPredUnit* puArray(TCodingUnit* cu, int pm) { return pm == 0 ? cu->pPu2Nx2N : cu->apPuSplit[pm - 1]; }

    void decideCu(TCodingUnit* cu, int ctbX, int ctbY) {
        if (cu == nullptr || cu->bCuOutside) return;
        CuChoice s;
        s.x = cu->ucCuX;
        s.y = cu->ucCuY;
        s.log2Size = cu->ucLog2Size;
        if (cu->ucLog2Size == 6) s.tuDepth = 1;
        bool take = decide_(ctbX, ctbY, cu, s);
        if (cu->apChildCu[0] == nullptr) take = true;
        if (cu->bCuCrossBorder && cu->apChildCu[0] != nullptr) take = false;
        if (!take) {
            for (TCodingUnit* child : cu->apChildCu) decideCu(child, ctbX, ctbY);
            return;
        }
        commit(cu, s, ctbX, ctbY);
    }

    void commit(TCodingUnit* cu, const CuChoice& s, int ctbX, int ctbY) {
        TMdResult* best = cu->pBestMdRt;
        const int log2 = cu->ucLog2Size, size = 1 << log2;
        best->bInterFlag = s.intra ? 0 : 1;
        best->bMergeFlag = 0;
        best->ucPartMode = uint8_t(s.partMode);
        best->ucTuLog2Size = uint8_t(s.intra ? (s.partMode == 3 ? 2 : log2) : log2 - s.tuDepth);
        ClearCbf(best->cbf);
        best->cbf.cbfY = s.cbfY;
        cu->cCuQp = int8_t(s.qp);
        const int npu = s.partMode == 0 ? 1 : (s.partMode == 3 ? 4 : 2);
        TPredUnit* pus = puArray(cu, s.partMode);
        for (int k = 0; k < npu; k++) {
            pus[k].cLumaMode = 1;
            pus[k].cRefIdx = int8_t(s.pu[k & 1].ref);
            pus[k].mv = MVType{int16_t(s.pu[k & 1].mvx), int16_t(s.pu[k & 1].mvy)};
        }
        for (int d = 0; d < 3; d++)
            for (int k = 0; k < (1 << (2 * d)); k++)
                best->pTuByDepth[d][k].usNumNonZeroY = uint16_t((s.cbfY >> k) & 1);
        if (s.intra)
            g_encStoreNborFuncsIntra[(log2 - 3) + 4 * (s.partMode & 1)](cu);
        else
            g_encStoreNborFuncsInter[s.tuDepth + 4 * (log2 - 3)](cu);
        tail_->pNextCu = cu;
        tail_ = cu;
        cu->pNextCu = nullptr;

        // The model's units.
        const int x0 = 64 * ctbX + cu->ucCuX, y0 = 64 * ctbY + cu->ucCuY, w4 = width_ / 4;
        const int firstTu = nextId_;
        for (int j = 0; j < size / 4; j++)
            for (int i = 0; i < size / 4; i++) {
                Unit& u = units_[size_t((y0 / 4 + j) * w4 + x0 / 4 + i)];
                u = Unit();
                u.intra = s.intra;
                u.qp = s.qp;
                if (s.intra) {
                    u.tu = u.pu = s.partMode == 3 ? firstTu + (i & 1) + 2 * (j & 1) : firstTu;
                    continue;
                }
                const TTransUnit* tus = best->pTuByDepth[s.tuDepth];
                for (int k = 0; k < (1 << (2 * s.tuDepth)); k++) {
                    const TTransUnit& t = tus[k];
                    const int tx = t.ucTuX - cu->ucCuX, ty = t.ucTuY - cu->ucCuY, ts = 1 << t.ucLog2Size;
                    if (4 * i >= tx && 4 * i < tx + ts && 4 * j >= ty && 4 * j < ty + ts) {
                        u.tu = firstTu + k;
                        u.cbf = ((uint32_t(s.cbfY) >> t.ucCbfShift) & t.usCbfMask) != 0;
                    }
                }
                for (int k = 0; k < npu; k++) {
                    const TPredUnit& p = pus[k];
                    const int px = p.ucPuX - cu->ucCuX, py = p.ucPuY - cu->ucCuY;
                    if (4 * i >= px && 4 * i < px + (1 << p.ucLog2Width) && 4 * j >= py &&
                        4 * j < py + (1 << p.ucLog2Height)) {
                        u.pu = firstTu + 16 + k;
                        u.ref = p.cRefIdx;
                        u.mvx = p.mv.x;
                        u.mvy = p.mv.y;
                    }
                }
            }
        nextId_ += 32;

        // Samples.
        const int stepY = rng_() % 8 == 0 ? int(rng_() % 61) - 30 : int(rng_() % 13) - 6;
        const int stepC = int(rng_() % 9) - 4;
        const int noise = rng_() % 4 == 0 ? 7 : 2;
        YUV* rec = rec_->pYuv;
        for (int c = 0; c < 3; c++) {
            const int sh = c ? 1 : 0;
            uint8_t* org = c == 0 ? rec->pOrgY : (c == 1 ? rec->pOrgU : rec->pOrgV);
            const int stride = c ? rec->iStrideC : rec->iStrideY;
            for (int j = 0; j < (size >> sh); j++)
                for (int i = 0; i < (size >> sh); i++) {
                    const int x = (x0 >> sh) + i, y = (y0 >> sh) + j;
                    int v, src;
                    if (checker_) {
                        v = (((x >> (3 - sh)) + (y >> (3 - sh))) & 1) ? 104 : 100;
                        src = 102;
                    } else {
                        const double base = 128 + 60 * std::sin(x * (c ? 0.09 : 0.045)) * std::cos(y * 0.05);
                        v = int(base) + (c ? stepC : stepY) + int(rng_() % (2 * noise + 1)) - noise;
                        v = std::min(255, std::max(0, v));
                        src = v + ((((x >> 3) + (y >> 2)) & 3) == 0 ? 2 : -2) + int(rng_() % 5) - 2;
                        src = std::min(255, std::max(0, src));
                    }
                    org[y * stride + x] = uint8_t(v);
                    unfiltered_[c].at(x, y) = v;
                    source_[c].at(x, y) = src;
                }
        }
    }

    // The CTB's source samples into the cache (strides 64 and 32).
    void loadSource(int ctbX, int ctbY) {
        TCtbCache* cache = info_->pCtbCache;
        uint8_t* dst[3] = {cache->aucSrcY, cache->aucSrcU, cache->aucSrcV};
        for (int c = 0; c < 3; c++) {
            const int n = c ? 32 : 64;
            for (int j = 0; j < n; j++)
                for (int i = 0; i < n; i++) {
                    const int x = ctbX * n + i, y = ctbY * n + j;
                    dst[c][j * n + i] =
                        (x < source_[c].w && y < source_[c].h) ? uint8_t(source_[c].at(x, y)) : uint8_t(0);
                }
        }
    }

    TMemPool* pool_ = nullptr;
    std::unique_ptr<SRefPicture> rec_;
    uint8_t* saoRowBuf_ = nullptr;
    std::vector<TNborInfo> nborLine_;
    std::vector<uint8_t> lineY_, lineC_;
    std::vector<TCodingUnit> nodes_;
    TCodingUnit* roots_[4] = {};
    TCodingUnit* tail_ = nullptr;
    Decider decide_;
    std::mt19937 rng_{1};
    bool checker_ = false;
    int nextId_ = 1;
};

}  // namespace lf_test
