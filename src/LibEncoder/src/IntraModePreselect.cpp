// The coarse-to-fine luma mode pre-selection of CIntraMDFast (the exhaustive
// one of CIntraMDFullSearch sits with the decider in IntraMD.cpp).
#include "IntraMD.h"

#include "ctbMd.h"

namespace h265_codec {

void CIntraMDFast::fastAnchors(const int8_t mpm[3], int anchors[5]) {
    static const int kAnchors[5] = {2, 10, 18, 26, 34};
    for (int i = 0; i < 5; ++i) anchors[i] = kAnchors[i];
    // An angular MPM replaces the anchor of its group; acMpm[0] is applied
    // last and so prevails.
    for (int k = 2; k >= 0; --k)
        if (mpm[k] >= 2) anchors[(mpm[k] + 2) >> 3] = mpm[k];
}

uint32_t CIntraMDFast::decideBestLumaModeBySad(TCodingUnit* cu, TPredUnit* pu, IntraPredFunc* predictors,
                                               SadFunc sad) {
    uint32_t best = kMdCostNone;
    int anchors[5];
    fastAnchors(pu->acMpm, anchors);
    evalLumaMode(cu, pu, predictors, sad, 0, best);
    evalLumaMode(cu, pu, predictors, sad, 1, best);
    for (int i = 0; i < 5; ++i) evalLumaMode(cu, pu, predictors, sad, anchors[i], best);
    if (pu->cLumaMode < 2) return best;
    for (int step = 4; step >= 1; step >>= 1) {
        const int b = pu->cLumaMode;
        if (b - step >= 2) evalLumaMode(cu, pu, predictors, sad, b - step, best);
        if (b + step <= 34) evalLumaMode(cu, pu, predictors, sad, b + step, best);
    }
    return best;
}

}  // namespace h265_codec
