// The coding-quadtree decision of a CTB.
#include "ctbMd.h"

#include <algorithm>

#include "logError.h"

namespace h265_codec {

CEncCtbMD::CEncCtbMD(TEncParam* param, TCtbInfo* ctbInfo, CBitCounterRough* bitCounter, int sliceType)
    : m_pParam(param), m_pCtbInfo(ctbInfo), m_pCuMd(nullptr), m_pBitCounter(bitCounter), m_iNoSplitBias(3) {
    m_pCuMd = CEncCuMd::createCuMd(param, ctbInfo, bitCounter, sliceType);
    if (!m_pCuMd) LogError("bad pointer");
}

CEncCtbMD::~CEncCtbMD() { CEncCuMd::destroyCuMd(m_pCuMd); }

void CEncCtbMD::InitOnTaskStart() {
    if (m_pCuMd) m_pCuMd->initOnTaskStart();
}

void CEncCtbMD::processCtb() {
    m_pCtbInfo->pCuListTail = &m_pCtbInfo->tCuListHead;
    // Without a decider (reported at construction) the CTB lists nothing;
    // the CTB encoder checks isValid() and fails before coding such a CTB.
    if (m_pCuMd) processTree(m_pCtbInfo->pRootCu);
    m_pCtbInfo->pCuListTail->pNextCu = nullptr;
}

// A CU takes the CTB QP once it or any earlier CU of the CTB has coefficients. Before that, it
// keeps the predicted QP iPrevQp.
void CEncCtbMD::calcCuQP(TCodingUnit* cu, TCodingUnit* prev) {
    cu->bCodedInCtb = CbfWord(cu->pBestMdRt->cbf) != 0 || prev->bCodedInCtb;
    cu->cCuQp = static_cast<int8_t>(cu->bCodedInCtb ? m_pCtbInfo->iQp : m_pCtbInfo->iPrevQp);
}

// Returns the best cost of this subtree and links the chosen CUs into the CTB's list. Unsplit
// costs include the bias.
uint32_t CEncCtbMD::processTree(TCodingUnit* cu) {
    if (cu->bCuOutside) return 0;
    const uint32_t lambda = static_cast<uint32_t>(m_pCtbInfo->iLambda);
    const uint32_t bias = static_cast<uint32_t>(m_iNoSplitBias) * lambda;
    // The current tail is taken before the children are tried, because the children append
    // themselves after it.
    TCodingUnit* const prev = m_pCtbInfo->pCuListTail;

    cu->uiBestCost = kMdCostNone;
    cu->pTmpMdRt = &cu->aMdRt[0];
    cu->pBestMdRt = &cu->aMdRt[1];
    ClearCbf(cu->aMdRt[0].cbf);
    ClearCbf(cu->aMdRt[1].cbf);

    // Small pictures at low QPs never code 64x64 CUs: no trial at that size.
    const bool fast64 = m_pParam->bFastCu && std::max(m_pParam->iPicWidth, m_pParam->iPicHeight) <= 832 &&
                        cu->ucLog2Size == 6 && m_pCtbInfo->iQp <= 30;

    // An early skip decision is used when its low 16 bits are nonzero. The CU is then kept unsplit
    // without trying its children.
    if (!fast64 && !cu->bCuCrossBorder && (m_pCuMd->earlySkipDecision(cu) & 0xFFFF)) {
        calcCuQP(cu, prev);
        m_pCuMd->storeCodingParam(cu);
        cu->bSplitBetter = false;
        prev->pNextCu = cu;
        m_pCtbInfo->pCuListTail = cu;
        // Split flags are coded only at depths 0 to 2, so only there is the flag's cost counted.
        if (cu->ucDepth <= 2) cu->uiBestCost += m_pBitCounter->CountSplitFlag(cu, 0);
        m_pBitCounter->StoreRdCtx(cu->ucLog2Size, cu->bCuCorner);
        return cu->uiBestCost + bias;
    }

    uint32_t split = kMdCostNone;
    bool tryUnsplit = !fast64;
    if (cu->apChildCu[0]) {
        uint32_t childCost[4];
        // The split cost is the sum of the four children's costs, which already include their
        // bias.
        split = 0;
        for (int i = 0; i < 4; ++i) {
            childCost[i] = processTree(cu->apChildCu[i]);
            split += childCost[i];
        }
        if (!cu->bCuCrossBorder && cu->ucDepth <= 2) split += m_pBitCounter->CountSplitFlag(cu, 1);
        // Fast mode skips the unsplit trial in three cases: at 32x32 when the costliest child is
        // more than 5 times the cheapest, when any child preferred splitting, and always at 64x64.
        if (m_pParam->bFastCu) {
            const uint32_t lo = *std::min_element(childCost, childCost + 4);
            const uint32_t hi = *std::max_element(childCost, childCost + 4);
            if (cu->ucLog2Size == 5 && 5 * lo < hi) tryUnsplit = false;
            for (int i = 0; i < 4; ++i)
                if (cu->apChildCu[i]->bSplitBetter) tryUnsplit = false;
            if (cu->ucLog2Size == 6) tryUnsplit = false;
        }
    }

    uint32_t unsplit;
    if (!cu->bCuCrossBorder && tryUnsplit) {
        unsplit = m_pCuMd->processCuMd(cu) + bias;
        if (cu->ucDepth <= 2) unsplit += m_pBitCounter->CountSplitFlag(cu, 0);
    } else {
        // Without a trial, uiBestCost still holds kMdCostNone, so the split wins unless it also
        // has no cost.
        unsplit = cu->uiBestCost;
    }

    // The flag asks whether splitting wins by more than 10 lambda. A parent's fast mode uses it to
    // skip the parent's unsplit trial.
    cu->bSplitBetter = unsplit > split + 10 * lambda;
    // A tie keeps the unsplit CU.
    if (split < unsplit) {
        // When the split wins, the children are already linked into the list, so only the contexts
        // and the cost are updated.
        m_pBitCounter->StoreRdCtxSplit(cu->ucLog2Size);
        cu->uiBestCost = split;
        return split;
    }
    calcCuQP(cu, prev);
    m_pCuMd->storeCodingParam(cu);
    m_pBitCounter->StoreRdCtx(cu->ucLog2Size, cu->bCuCorner);
    // Linking this CU right after prev removes the children that the split trial had appended.
    prev->pNextCu = cu;
    m_pCtbInfo->pCuListTail = cu;
    cu->uiBestCost = unsplit;
    return unsplit;
}

}  // namespace h265_codec
