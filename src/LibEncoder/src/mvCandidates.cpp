// Merge and AMVP candidates of P-slice prediction units (see mvCandidates.h).
#include "mvCandidates.h"

#include <cstdlib>

#include "encParam.h"
#include "picBufferRefPicture.h"
#include "refManager.h"

namespace h265_codec {

namespace {

constexpr int kMaxMergeCand = 5;
constexpr MVType kZeroMv = {0, 0};

inline bool usable(const TNborInfo* n) { return NborIsCoded(n->uiInfo) && NborIsInter(n->uiInfo); }

// The five spatial neighbours and whether each is usable.
struct Neighbours {
    const TNborInfo* a1;
    const TNborInfo* b1;
    const TNborInfo* b0;
    const TNborInfo* a0;
    const TNborInfo* b2;
    bool useA1, useB1, useB0, useA0, useB2;
};

Neighbours neighboursOf(const TPredUnit* pu) {
    Neighbours n;
    n.a1 = pu->pNborA1;
    n.b1 = pu->pNborB1;
    n.b0 = pu->pNborB0;
    n.a0 = pu->pNborA0;
    n.b2 = pu->pNborB2;
    n.useA1 = usable(n.a1);
    n.useB1 = usable(n.b1);
    n.useB0 = usable(n.b0);
    n.useA0 = usable(n.a0);
    n.useB2 = usable(n.b2);
    return n;
}

// The merge list's partition rules: the second PU of an Nx2N partition does
// not take A1 (the first PU, which would make the partition pointless), that
// of a 2NxN partition not B1.  The AMVP lists use both.
Neighbours mergeNeighboursOf(const TPredUnit* pu) {
    Neighbours n = neighboursOf(pu);
    const bool secondPart = (pu->ucPartIdx & 1) != 0;
    if (pu->ucPartMode == 2 && secondPart) n.useA1 = false;
    if (pu->ucPartMode == 1 && secondPart) n.useB1 = false;
    return n;
}

// Same motion: vector and, with several references, reference index.
inline bool sameMotion(const TNborInfo* a, const TNborInfo* b, bool withRef) {
    return a->mv == b->mv && (!withRef || NborRefIdx(a->uiInfo) == NborRefIdx(b->uiInfo));
}

// The spatial part of the merge list; returns the number of candidates kept.
// A candidate is written at entry n and kept by advancing n.
int spatialMergeCands(TPredUnit* pu, const Neighbours& n, bool withRef) {
    TMVCand* list = pu->aMergeCand;
    int count = 0;
    auto put = [&](const TNborInfo* nb) { GetMvCandP(list[count], nb->mv, withRef ? NborRefIdx(nb->uiInfo) : 0); };
    if (n.useA1) {
        put(n.a1);
        ++count;
    }
    if (n.useB1) {
        put(n.b1);
        if (!(n.useA1 && sameMotion(n.a1, n.b1, withRef))) ++count;
    }
    if (n.useB0) {
        put(n.b0);
        if (!(n.useB1 && sameMotion(n.b1, n.b0, withRef))) ++count;
    }
    if (n.useA0) {
        put(n.a0);
        if (!(n.useA1 && sameMotion(n.a1, n.a0, withRef))) ++count;
    }
    if (n.useB2 && count <= 3) {
        put(n.b2);
        if (!(n.useA1 && sameMotion(n.a1, n.b2, withRef)) && !(n.useB1 && sameMotion(n.b1, n.b2, withRef))) ++count;
    }
    return count;
}

int numRefL0(const TEncParam* param) { return param->pRefPicList->aiNumRefIdx[0]; }
int refPoc(const TEncParam* param, int refIdx) { return param->pRefPicList->apRefPicL0[refIdx]->iPoc; }

inline int clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }

// The two AMVP candidates from the left (a) and the above (b) predictor:
// a duplicate or a missing one is replaced by the zero vector.
void setMvpList(TPredUnit* pu, bool haveA, MVType a, bool haveB, MVType b) {
    if (haveA) {
        pu->aMvpCand[0] = a;
        pu->aMvpCand[1] = (haveB && b != a) ? b : kZeroMv;
    } else {
        pu->aMvpCand[0] = haveB ? b : kZeroMv;
        pu->aMvpCand[1] = kZeroMv;
    }
}

}  // namespace

void GetMvCandP(TMVCand& cand, MVType mv, int refIdx) {
    cand.mv = mv;
    cand.cRefIdx = int8_t(refIdx);
    cand.cInterDir = 1;
}

MVType ScaleMvByPocDistance(MVType mv, int tb, int td) {
    tb = clip3(-128, 127, tb);
    td = clip3(-128, 127, td);
    if (td == 0) return mv;  // a reference is never the current picture
    const int tx = (16384 + (std::abs(td) >> 1)) / td;  // truncates towards zero
    const int f = clip3(-4096, 4095, (tb * tx + 32) >> 6);
    auto scale = [f](int v) {
        const int p = f * v;
        const int mag = (std::abs(p) + 127) >> 8;
        return int16_t(clip3(-32768, 32767, p < 0 ? -mag : mag));
    };
    return MVType{scale(mv.x), scale(mv.y)};
}

void GetMergeMvpCandsForP_SingleRef(TPredUnit* pu, TEncParam*) {
    int count = spatialMergeCands(pu, mergeNeighboursOf(pu), false);
    bool hasZero = false;
    for (int i = 0; i < count; ++i) hasZero |= pu->aMergeCand[i].mv == kZeroMv;
    if (count == 0 || !hasZero) GetMvCandP(pu->aMergeCand[count++], kZeroMv, 0);
    pu->cNumMergeCand = int8_t(count);

    // AMVP of reference 0: every usable neighbour uses it.
    const Neighbours n = neighboursOf(pu);
    const bool haveA = n.useA0 || n.useA1;
    const bool haveB = n.useB0 || n.useB1 || n.useB2;
    const MVType a = n.useA0 ? n.a0->mv : n.a1->mv;
    const MVType b = n.useB0 ? n.b0->mv : (n.useB1 ? n.b1->mv : n.b2->mv);
    setMvpList(pu, haveA, a, haveB, b);
}

void GetMergeCandsForP(TPredUnit* pu, TEncParam* param) {
    int count = spatialMergeCands(pu, mergeNeighboursOf(pu), true);
    const int refs = numRefL0(param);
    int added = 0;
    for (int i = 0; i < refs && count + i < kMaxMergeCand; ++i, ++added)
        GetMvCandP(pu->aMergeCand[count + i], kZeroMv, i);
    pu->cNumMergeCand = int8_t(count + added);
}

void GetMvpCandsForP(TPredUnit* pu, TEncParam* param, int refIdx, int) {
    const Neighbours n = neighboursOf(pu);
    const int pc = param->iPoc;
    const int tb = pc - refPoc(param, refIdx);
    auto scaled = [&](const TNborInfo* nb) {
        const int r = NborRefIdx(nb->uiInfo);
        // A reference index outside the list cannot come from this picture's
        // neighbours; its vector is taken as it is rather than read past the list.
        if (r == refIdx || r >= numRefL0(param)) return nb->mv;
        return ScaleMvByPocDistance(nb->mv, tb, pc - refPoc(param, r));
    };
    const TNborInfo* aList[2] = {n.a0, n.a1};
    const bool aUse[2] = {n.useA0, n.useA1};
    const TNborInfo* bList[3] = {n.b0, n.b1, n.b2};
    const bool bUse[3] = {n.useB0, n.useB1, n.useB2};

    bool haveA = false, haveB = false;
    MVType a = kZeroMv, b = kZeroMv;
    for (int k = 0; k < 2 && !haveA; ++k)
        if (aUse[k] && NborRefIdx(aList[k]->uiInfo) == refIdx) {
            a = aList[k]->mv;
            haveA = true;
        }
    const bool isScaled = n.useA0 || n.useA1;
    for (int k = 0; k < 2 && !haveA; ++k)
        if (aUse[k]) {
            a = scaled(aList[k]);
            haveA = true;
        }
    for (int k = 0; k < 3 && !haveB; ++k)
        if (bUse[k] && NborRefIdx(bList[k]->uiInfo) == refIdx) {
            b = bList[k]->mv;
            haveB = true;
        }
    if (!isScaled) {
        if (haveB) {
            a = b;
            haveA = true;
        }
        haveB = false;
        for (int k = 0; k < 3 && !haveB; ++k)
            if (bUse[k]) {
                b = scaled(bList[k]);
                haveB = true;
            }
    }
    setMvpList(pu, haveA, a, haveB, b);
}

void GetMvpCandsForP_null(TPredUnit*, TEncParam*, int, int) {}

}  // namespace h265_codec
