// The rough bit estimator of the mode decision.
#include "bitCounterRough.h"

#include <cassert>
#include <initializer_list>
#include <new>

#include "scanTables.h"

namespace h265_codec {

namespace {

uint32_t AbsU(int v) { return static_cast<uint32_t>(v < 0 ? -v : v); }

// Returns -1 for 0; for 5 the loop shifts three times, giving 2.
int FloorLog2(uint32_t v) {
    int l = -1;
    while (v) {
        v >>= 1;
        ++l;
    }
    return l;
}

// Bits of coeff_abs_level_remaining of value with Rice parameter k, as the
// writer binarises it.
uint32_t AbsLevelRemainBits(uint32_t value, int k) {
    // Prefix range: unary quotient, its terminator, and k suffix bits. For k = 1 and value 4 that
    // is 2 + 1 + 1 = 4. Escape example, k = 1 and value 10: 10 - 6 = 4, then 4 >= 2 leaves 2 with
    // l = 2, and 2 < 4 stops, giving 2*2 - 1 + 4 = 7.
    if (value < (3u << k)) return (value >> k) + 1 + static_cast<uint32_t>(k);
    value -= 3u << k;
    int l = k;
    while (value >= (1u << l)) {
        value -= 1u << l;
        ++l;
    }
    return static_cast<uint32_t>(2 * l - k + 4);
}

}  // namespace

// Extra weight added to lambda by CountSkipMode, making skip dearer the lower the QP; from QP 16
// upward it adds nothing.
int SkipModeBias(int iQp) {
    if (iQp <= 9) return 5000;
    if (iQp <= 11) return 200;
    if (iQp == 12) return 100;
    if (iQp <= 14) return 50;
    if (iQp == 15) return 10;
    return 0;
}

// n and m are the whole-bit costs of prev_intra_luma_pred_flag as 0 and 1. MPM index 0 costs the
// flag plus 1 bit, indices 1 and 2 plus 2 bits, and a non-MPM mode flag n plus 5 bits. Each is
// scaled by sqrt lambda and truncated to 16 bits. Every auiIntraModeCost entry holds the non-MPM
// cost in its low half and 3 in its high half.
void RenewModeIntraCost(TCtbInfo* pCtbInfo, uint32_t n, uint32_t m) {
    const uint32_t l = static_cast<uint32_t>(pCtbInfo->iSqrtLambda);
    pCtbInfo->ausMpmCost[0] = static_cast<uint16_t>(l * (m + 1));
    pCtbInfo->ausMpmCost[1] = static_cast<uint16_t>(l * (m + 2));
    pCtbInfo->ausMpmCost[2] = static_cast<uint16_t>(l * (m + 2));
    pCtbInfo->ausMpmCost[3] = static_cast<uint16_t>(l * (n + 5));
    const uint32_t entry = ((l * (n + 5)) & 0xFFFFu) | (3u << 16);
    for (uint32_t& c : pCtbInfo->auiIntraModeCost) c = entry;
}

// ---- CBitCounterCommon ----

void CBitCounterCommon::UseTrialCoefs(TCodingUnit* cu, const TMdResult* md) {
    // A negative ping-pong index means the coefficients live in cu->apCoef. Inter CUs take chroma
    // from the luma index. Luma uses plane 0 of its set, chroma planes 1 and 2 of theirs.
    const int idxY = md->pingpangIdx;
    const int idxC = md->bInterFlag ? md->pingpangIdx : md->pingpangChromaIdx;
    int16_t* const* setY = idxY >= 0 ? cu->apResiBuf[idxY] : cu->apCoef;
    int16_t* const* setC = idxC >= 0 ? cu->apResiBuf[idxC] : cu->apCoef;
    SetCoefSets(setY[0], setC[1], setC[2]);
}

// Returns only the bits this call adds, counting on from whatever is already in m_uiBitCount.
uint32_t CBitCounterCommon::ComCountTuTree(TCodingUnit* cu) {
    const uint32_t start = m_uiBitCount;
    TMdResult* md = cu->pTmpMdRt;
    const bool residual = CbfWord(md->cbf) != 0;
    if (md->bInterFlag) {
        // For a 2Nx2N merge CU that is not skipped the root cbf is not written. Without residual
        // an inter CU ends after that flag.
        if (!(md->ucPartMode == 0 && md->bMergeNoSkip)) EncodeBin(CTX_RQT_ROOT_CBF, residual ? 1 : 0);
        if (!residual) return m_uiBitCount - start;
    }
    UseTrialCoefs(cu, md);
    EncodeTransformTree(cu, md);
    return m_uiBitCount - start;
}

// Counts the depth-0 transform node directly, with no root cbf.
uint32_t CBitCounterCommon::ComCountTuTreeDepth0(TCodingUnit* cu) {
    const uint32_t start = m_uiBitCount;
    TMdResult* md = cu->pTmpMdRt;
    UseTrialCoefs(cu, md);
    EncodeTuNode(cu, md, 0, 0, 0, true, true);
    return m_uiBitCount - start;
}

// ---- CBitCounterRough ----

CBitCounterRough::CBitCounterRough(TEncParam* pEncParam, TCtbInfo* pCtbInfo, const uint8_t* pCtx)
    : m_pEncParam(pEncParam), m_pCtbInfo(pCtbInfo), m_pCounter(nullptr) {
    // The shared counter receives the context table pCtx and this object; it is owned here and
    // deleted by the destructor.
    m_pCounter = new (std::nothrow) CBitCounterCommon(pEncParam, this, pCtbInfo, pCtx);
}

CBitCounterRough::~CBitCounterRough() { delete m_pCounter; }

uint32_t CBitCounterRough::GetBitCount() { return m_pCounter->m_uiBitCount; }
// kBitHalf is the start value of every counting method, so that the later shift by 15 rounds to
// the nearest bit instead of truncating.
void CBitCounterRough::ResetBitCount() { m_pCounter->m_uiBitCount = kBitHalf; }
void CBitCounterRough::SetBitCount(uint32_t uiBits) { m_pCounter->m_uiBitCount = uiBits; }
void CBitCounterRough::InitRdCtxOnCtb() {}
// The rough counter keeps no context snapshots, so loading only resets the count, and the store,
// restore and ping-pong methods do nothing.
void CBitCounterRough::LoadRdCtxToUse(int) { m_pCounter->m_uiBitCount = kBitHalf; }
void CBitCounterRough::StoreRdCtx(int, int) {}
void CBitCounterRough::StoreRdCtxSplit(int) {}
void CBitCounterRough::CopyIntra4x4ChromaCtx() {}
void CBitCounterRough::SwitchRdCtxPingpBuf(int) {}
void CBitCounterRough::ReservRdCtx(int) {}
void CBitCounterRough::RestoreRdCtx(int) {}
void CBitCounterRough::UpdateModeIntraCost() {}

// Whole bits, unscaled by lambda.
uint32_t CBitCounterRough::CountPrevIntraPredFlag(int iFlag) {
    CBitCounterCommon* c = m_pCounter;
    c->m_uiBitCount = kBitHalf;
    c->EncodeBin(CTX_PREV_INTRA_LUMA_PRED, iFlag ? 1 : 0);
    return c->m_uiBitCount >> 15;
}

void CBitCounterRough::InitModeIntraCostOnCtbStart() {
    // s is the current context state byte. The entropy table indexed by s ^ bin gives the cost of
    // coding that bin, and adding kBitHalf rounds before the shift.
    const uint8_t s = m_pCounter->m_pCtx[CTX_PREV_INTRA_LUMA_PRED];
    const uint32_t n = (kBitHalf + static_cast<uint32_t>(g_iEntroyBits[s ^ 0])) >> 15;
    const uint32_t m = (kBitHalf + static_cast<uint32_t>(g_iEntroyBits[s ^ 1])) >> 15;
    RenewModeIntraCost(m_pCtbInfo, n, m);
}

uint32_t CBitCounterRough::CountSplitFlag(TCodingUnit* cu, int iFlag) {
    CBitCounterCommon* c = m_pCounter;
    c->m_uiBitCount = kBitHalf;
    c->EncodeSplitFlag(cu, iFlag ? 1 : 0);
    // Split flag is weighted by full lambda, whereas ref index and MVP use sqrt lambda.
    return (c->m_uiBitCount >> 15) * static_cast<uint32_t>(m_pCtbInfo->iLambda);
}

uint32_t CBitCounterRough::CountSkipMode(TCodingUnit* cu) {
    CBitCounterCommon* c = m_pCounter;
    c->m_uiBitCount = kBitHalf;
    c->EncodeSkipFlag(cu, 1);
    c->EncodeMergeIdx(cu->pPu2Nx2N->cMergeIdx);
    // Skip flag and merge index, weighted by lambda plus the QP bias.
    return (c->m_uiBitCount >> 15) * static_cast<uint32_t>(m_pCtbInfo->iLambda + SkipModeBias(m_pEncParam->iQp));
}

uint32_t CBitCounterRough::CountChromaMode(const TPredUnit* pu, int iChromaMode) {
    CBitCounterCommon* c = m_pCounter;
    const uint32_t start = c->m_uiBitCount;
    // Chroma equal to the luma mode costs one context bin; any other mode costs bin 1 plus two
    // flat bits. The result stays in fractional units and is added onto the running count rather
    // than reset.
    if (iChromaMode == pu->cLumaMode) {
        c->EncodeBin(CTX_INTRA_CHROMA_PRED_MODE, 0);
    } else {
        c->EncodeBin(CTX_INTRA_CHROMA_PRED_MODE, 1);
        c->m_uiBitCount += 2 * kBitOne;
    }
    return c->m_uiBitCount - start;
}

uint32_t CBitCounterRough::CountIntraCuPu(TCodingUnit* cu) {
    CBitCounterCommon* c = m_pCounter;
    const uint32_t start = c->m_uiBitCount;
    const TMdResult* md = cu->pTmpMdRt;
    // Accumulates onto the current count. In P slices the skip flag 0 and pred_mode_flag 1 come
    // first, and the partition bin is coded only at the deepest CU depth.
    if (m_pEncParam->eSliceType == P_SLICE) {
        c->EncodeSkipFlag(cu, 0);
        c->EncodeBin(CTX_PRED_MODE_FLAG, 1);
    }
    const bool nxn = md->ucPartMode == 3;
    if (cu->ucDepth == m_pEncParam->iMaxCuDepth) c->EncodeBin(CTX_PART_MODE, nxn ? 0 : 1);
    const TPredUnit* pus = nxn ? cu->apPuSplit[2] : cu->pPu2Nx2N;
    for (int i = 0; i < (nxn ? 4 : 1); ++i) {
        const TPredUnit* pu = pus + i;
        c->EncodeBin(CTX_PREV_INTRA_LUMA_PRED, pu->bIsMpm ? 1 : 0);
        // Flat luma mode bits after the MPM flag: 1 for MPM index 0, 2 for indices 1 and 2, 5 for
        // a non-MPM mode. A 2Nx2N PU with MPM index 1 thus adds one context bin plus 2 bits.
        c->m_uiBitCount += kBitOne * (pu->bIsMpm ? (pu->cMpmIdx == 0 ? 1 : 2) : 5);
    }
    // Chroma mode is taken from the first PU only, even for NxN.
    CountChromaMode(pus, pus->cChromaMode);
    return c->m_uiBitCount - start;
}

uint32_t CBitCounterRough::CountIntraDirChroma(TCodingUnit* cu, int iChromaMode) {
    const TPredUnit* pu = cu->pTmpMdRt->ucPartMode == 3 ? cu->apPuSplit[2] : cu->pPu2Nx2N;
    return CountChromaMode(pu, iChromaMode);
}

uint32_t CBitCounterRough::CountIntraSubdivCbfChroma(TCodingUnit*, TTransUnit*, int iCbfCb, int iCbfCr) {
    CBitCounterCommon* c = m_pCounter;
    const uint32_t start = c->m_uiBitCount;
    c->EncodeBin(CTX_CBF_CHROMA, iCbfCb ? 1 : 0);
    c->EncodeBin(CTX_CBF_CHROMA, iCbfCr ? 1 : 0);
    return c->m_uiBitCount - start;
}

// First bin says index > 0. With more than two references and a nonzero index a second bin says >
// 1, then flat bypass bits follow. With 4 references, index 2 gives 1 bypass bit and index 3 gives
// 1 as well, the last value dropping its terminator. With two references only the first bin is
// coded.
uint32_t CBitCounterRough::CountRefIdxBits(int iRefIdx, int iNumRef) {
    CBitCounterCommon* c = m_pCounter;
    const uint32_t start = c->m_uiBitCount;
    c->EncodeBin(CTX_REF_IDX_L0, iRefIdx > 0 ? 1 : 0);
    if (iNumRef > 2 && iRefIdx > 0) {
        c->EncodeBin(CTX_REF_IDX_L0 + 1, iRefIdx > 1 ? 1 : 0);
        uint32_t bypass = iRefIdx > 2 ? static_cast<uint32_t>(iRefIdx - 2) : 0;
        if (iRefIdx >= 2 && iRefIdx < iNumRef - 1) ++bypass;
        c->m_uiBitCount += kBitOne * bypass;
    }
    return c->m_uiBitCount - start;
}

uint32_t CBitCounterRough::CountRefIdx(int iRefIdx, int iNumRef) {
    m_pCounter->m_uiBitCount = kBitHalf;
    CountRefIdxBits(iRefIdx, iNumRef);
    return (m_pCounter->m_uiBitCount >> 15) * static_cast<uint32_t>(m_pCtbInfo->iSqrtLambda);
}

uint32_t CBitCounterRough::CountMvp(int iMvpIdx) {
    CBitCounterCommon* c = m_pCounter;
    c->m_uiBitCount = kBitHalf;
    c->EncodeBin(CTX_MVP_L0_FLAG, iMvpIdx ? 1 : 0);
    return (c->m_uiBitCount >> 15) * static_cast<uint32_t>(m_pCtbInfo->iSqrtLambda);
}

// greater1 flag and the remaining bits of a nonzero MVD component.
uint32_t CBitCounterRough::CountMvdComponent(int d) {
    // Costs up to 256 come from the table less 2. Larger values are estimated as 2*floor(log2 a) +
    // 1, so a = 300 gives 17. Whole bits are returned, and kBitOne times that is added to the
    // count.
    CBitCounterCommon* c = m_pCounter;
    const uint32_t a = AbsU(d);
    c->EncodeBin(CTX_ABS_MVD_GREATER1, a > 1 ? 1 : 0);
    uint32_t bits;
    if (a <= 256) {
        bits = static_cast<uint32_t>(m_pCtbInfo->pMe->pMvdBits[a]) - 2;
    } else {
        bits = 2 * static_cast<uint32_t>(FloorLog2(a)) + 1;
    }
    c->m_uiBitCount += kBitOne * bits;
    return bits;
}

uint32_t CBitCounterRough::CountInterCuPu(TCodingUnit* cu) {
    CBitCounterCommon* c = m_pCounter;
    // Unlike the other Count methods, this returns the raw fixed-point count including the
    // kBitHalf start, neither shifted nor lambda-scaled.
    c->m_uiBitCount = kBitHalf;
    const TMdResult* md = cu->pTmpMdRt;
    c->EncodeSkipFlag(cu, 0);
    c->EncodeBin(CTX_PRED_MODE_FLAG, 0);
    const int pm = md->ucPartMode;
    // First partition bin is 1 for 2Nx2N. The second is 1 for mode 1. A third bin is coded only
    // for other modes above 8x8 at the deepest CU depth.
    c->EncodeBin(CTX_PART_MODE, pm == 0);
    if (pm != 0) {
        c->EncodeBin(CTX_PART_MODE + 1, pm == 1);
        if (pm != 1 && cu->ucLog2Size > 3 && cu->ucDepth == m_pEncParam->iMaxCuDepth) {
            c->EncodeBin(CTX_PART_MODE + 2, pm == 2);
        }
    }
    static const int kNumPart[4] = {1, 2, 2, 4};
    // PU counts per mode come from kNumPart. Split PUs are in apPuSplit[pm - 1], and the merge
    // flag of a 2Nx2N PU is taken from md->bMergeNoSkip.
    const TPredUnit* pus = pm == 0 ? cu->pPu2Nx2N : cu->apPuSplit[pm - 1];
    const int numRef = NumRefIdxL0(m_pEncParam);
    for (int i = 0; i < kNumPart[pm]; ++i) {
        const TPredUnit* pu = pus + i;
        const bool merge = pm == 0 ? md->bMergeNoSkip != 0 : pu->bPuMergeFlag != 0;
        c->EncodeBin(CTX_MERGE_FLAG, merge ? 1 : 0);
        if (merge) {
            c->EncodeMergeIdx(pu->cMergeIdx);
            continue;
        }
        // Reference index is coded only when the list holds more than one picture.
        if (numRef > 1) CountRefIdxBits(pu->cRefIdx, numRef);
        const int dx = pu->mv.x - pu->mvPred.x, dy = pu->mv.y - pu->mvPred.y;
        c->EncodeBin(CTX_ABS_MVD_GREATER0, dx != 0);
        c->EncodeBin(CTX_ABS_MVD_GREATER0, dy != 0);
        if (dx) CountMvdComponent(dx);
        if (dy) CountMvdComponent(dy);
        c->EncodeBin(CTX_MVP_L0_FLAG, pu->cMvpIdx ? 1 : 0);
    }
    return c->m_uiBitCount;
}

uint32_t CBitCounterRough::CountTuTree(TCodingUnit* cu) { return m_pCounter->ComCountTuTree(cu); }

uint32_t CBitCounterRough::CountTuTreeDepth0(TCodingUnit* cu) { return m_pCounter->ComCountTuTreeDepth0(cu); }

uint32_t CBitCounterRough::CountOneTu_size4or8(TCodingUnit* cu, int16_t* pCoef, TTransUnit* tu, int iCbf,
                                               int iComp) {
    CBitCounterCommon* c = m_pCounter;
    const uint32_t start = c->m_uiBitCount;
    if (iComp > 0) {
        c->EncodeBin(CTX_CBF_CHROMA, iCbf ? 1 : 0);
    } else {
        // An 8x8 luma TU with transform depth enabled first pays a split_transform_flag of 0. The
        // luma cbf context is one higher at TU depth 0.
        if (tu->ucLog2Size == 3 && cu->abTuDepthOn[0]) c->EncodeBin(CTX_SPLIT_TRANSFORM_FLAG + 2, 0);
        c->EncodeBin(CTX_CBF_LUMA + (tu->ucDepth == 0 ? 1 : 0), iCbf ? 1 : 0);
    }
    if (iCbf) {
        const bool intra = !cu->pTmpMdRt->bInterFlag;
        // Coefficients are costed only with a nonzero cbf, using chroma size for chroma
        // components.
        EncodeCoeffNxN(pCoef, tu, TuScanIdx(tu, iComp, intra), iComp ? tu->ucLog2SizeC : tu->ucLog2Size, iComp);
    }
    return c->m_uiBitCount - start;
}

uint32_t CBitCounterRough::CountCbfFlag(TTransUnit* tu, int iCbf, int iChroma) {
    CBitCounterCommon* c = m_pCounter;
    const uint32_t start = c->m_uiBitCount;
    // Chroma cbf context grows with TU depth, while luma has two contexts chosen by whether depth
    // is 0.
    const int ctx = iChroma ? CTX_CBF_CHROMA + tu->ucDepth : CTX_CBF_LUMA + (tu->ucDepth == 0 ? 1 : 0);
    c->EncodeBin(ctx, iCbf ? 1 : 0);
    return c->m_uiBitCount - start;
}

// Each coordinate costs its group-prefix bins, plus a terminator unless it is in the largest
// group, plus (g - 2) >> 1 suffix bits when g > 3; all are counted flat. Group 5 below the maximum
// costs 6 + 1 = 7 bits.
uint32_t CBitCounterRough::EncodeLastSigPos(int x, int y, int iLog2Size) {
    const int maxGroup = g_chGroupIdx[(1 << iLog2Size) - 1];
    uint32_t bits = 0;
    for (const int pos : {x, y}) {
        const int g = g_chGroupIdx[pos];
        bits += static_cast<uint32_t>(g + (g < maxGroup ? 1 : 0));
        if (g > 3) bits += static_cast<uint32_t>((g - 2) >> 1);
    }
    m_pCounter->m_uiBitCount += kBitOne * bits;
    return kBitOne * bits;
}

uint32_t CBitCounterRough::EncodeCoeffNxN(int16_t* pCoef, TTransUnit* pTu, int iScanIdx, int iLog2Size, int iComp) {
    CBitCounterCommon* c = m_pCounter;
    // The result is cached per component in the TU and reused while abBitsCached is set; nothing
    // here clears it, so whoever changes the coefficients must.
    if (pTu->abBitsCached[iComp]) {
        c->m_uiBitCount += pTu->auiCachedBits[iComp];
        return pTu->auiCachedBits[iComp];
    }
    const uint32_t start = c->m_uiBitCount;
    // The transform-skip flag is counted only for 4x4 blocks when the trial is enabled.
    if (m_pEncParam->bTransSkipTrial && iLog2Size == 2) {
        c->EncodeBin(CTX_TRANSFORM_SKIP + (iComp ? 1 : 0), pTu->abTransSkip[iComp] ? 1 : 0);
    }
    uint32_t bits = 0;
    // A DC-only block costs 5 bits plus a level term: nothing for 1 or 2, dc - 2 for 3 to 5, 4 for
    // 6, and an escape above. For dc = 10, v = 4 passes j = 0 and j = 1 and stops at j = 2, adding
    // 8 for 13 in all.
    if (pTu->abDcOnly[iComp]) {
        const uint32_t dc = AbsU(pCoef[0]);
        bits = 5;
        if (dc >= 3 && dc <= 5) {
            bits += dc - 2;
        } else if (dc == 6) {
            bits += 4;
        } else if (dc > 6) {
            uint32_t v = dc - 6;
            int j = 0;
            while (v >= (1u << j)) {
                v -= 1u << j;
                ++j;
            }
            bits += static_cast<uint32_t>(2 * j + 4);
        }
        c->m_uiBitCount += kBitOne * bits;
    } else {
        const int size = 1 << iLog2Size;
        const int16_t* scan = g_pScanIdx[iScanIdx][iLog2Size - 2];
        const int numNonZero = pTu->asNumNonZero[iComp];
        int found = 0, lastPos = 0, lastGroup = 0;
        const int numGroups = (size * size) >> 4;
        // Group 0 is visited even without a nonzero coefficient, and scanning stops once
        // asNumNonZero[iComp] coefficients are found.
        for (int g = 0; (found < numNonZero || g == 0) && g < numGroups; ++g) {
            int levels[16];
            int count = 0, lastInGroup = -1;
            for (int p = 0; p < 16 && found < numNonZero; ++p) {
                const int v = pCoef[scan[(g << 4) + p]];
                if (v) {
                    levels[count++] = v;
                    ++found;
                    lastInGroup = p;
                }
            }
            if (count == 0 && g > 0) continue;
            if (count) {
                lastGroup = g;
                lastPos = (g << 4) + lastInGroup;
            }
            // Significance flags: every position of the group, in the
            // group of the last coefficient those before it.
            bits += found == numNonZero && count ? static_cast<uint32_t>(lastInGroup) : 16;
            if (!count) continue;
            // Flag bins for at most 8 levels per group, plus one.
            bits += static_cast<uint32_t>((count < 8 ? count : 8) + 1);
            int rice = 0, firstFlag = 1;
            for (int k = 0; k < count; ++k) {
                const uint32_t a = AbsU(levels[count - 1 - k]);
                // Levels go from the last in the group backward. The first 8 have a base of 3
                // until a level of 2 or more is seen, then 2, and later levels have a base of 1.
                // The Rice parameter steps up past g_uchTRMaxForRiceParam[rice], up to 4.
                const uint32_t base = k < 8 ? 2u + static_cast<uint32_t>(firstFlag) : 1u;
                if (a >= base) {
                    bits += AbsLevelRemainBits(a - base, rice);
                    if (a > g_uchTRMaxForRiceParam[rice] && rice < 4) ++rice;
                }
                if (k < 8 && a >= 2) firstFlag = 0;
            }
        }
        // The last position is turned from scan order into raster order, giving x as the low
        // iLog2Size bits and y as the rest.
        const int lastRaster = scan[lastPos];
        c->m_uiBitCount += kBitOne * bits;
        EncodeLastSigPos(lastRaster & (size - 1), lastRaster >> iLog2Size, iLog2Size);
        // Signs, and the coded_sub_block_flags between the first and last group.
        const uint32_t between = lastGroup > 1 ? static_cast<uint32_t>(lastGroup - 1) : 0;
        c->m_uiBitCount += kBitOne * (static_cast<uint32_t>(numNonZero) + between);
    }
    const uint32_t added = c->m_uiBitCount - start;
    // The stored amount is what this call added, including the transform-skip flag.
    pTu->auiCachedBits[iComp] = added;
    pTu->abBitsCached[iComp] = 1;
    return added;
}

}  // namespace h265_codec
