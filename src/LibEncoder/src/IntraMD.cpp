// Intra CU decision: factory, dispatch, the 2Nx2N trial and the steps the
// NxN trial of 8x8 CUs shares with it (most probable modes, reference lines,
// luma mode choice, reconstruction).
#include "IntraMD.h"

#include <cassert>
#include <cstddef>
#include <new>

#include "ctbMd.h"
#include "encGlobeVar.h"
#include "intraRef.h"
#include "intraTables.h"
#include "pixel.h"
#include "quant.h"
#include "transform.h"

namespace h265_codec {

// m_bTryNxN is fixed at construction: the intra-slice or the other-slice NxN flag is chosen once
// for the object's lifetime.
CIntraMDFullSearch::CIntraMDFullSearch(TEncParam* param, TCtbInfo* ctbInfo, CBitCounterRough* bitCounter,
                                       bool bIntraSlice)
    : CEncCuMd(param, ctbInfo, bitCounter),
      m_bTryNxN((bIntraSlice ? param->bIntraNxNInI : param->bIntraNxNInP) != 0) {}

CIntraMDFullSearch::~CIntraMDFullSearch() {}

CIntraMDFast::~CIntraMDFast() {}

// Returns CIntraMDFast unless bIntraFullSearch is set, both through the full-search pointer type.
// Nothrow new yields null when allocation fails, which the caller must check.
CIntraMDFullSearch* CIntraMDFullSearch::createIntraMd(TEncParam* param, TCtbInfo* ctbInfo,
                                                      CBitCounterRough* bitCounter, bool bIntraSlice) {
    if (param->bIntraFullSearch)
        return new (std::nothrow) CIntraMDFullSearch(param, ctbInfo, bitCounter, bIntraSlice);
    return new (std::nothrow) CIntraMDFast(param, ctbInfo, bitCounter, bIntraSlice);
}

// CUs above 32x32 (log2 > 5) get no intra trial and report kMdCostNone. 8x8 CUs with m_bTryNxN run
// both the NxN and 2Nx2N trials; all others run only 2Nx2N.
uint32_t CIntraMDFullSearch::processCuMd(TCodingUnit* cu) {
    if (cu->ucLog2Size > 5) return kMdCostNone;
    if (cu->ucLog2Size == 3 && m_bTryNxN) return intraCuMdWith4x4(cu);
    return intraCuMd(cu);
}

// Resets the scratch result for an intra trial: no merge or inter flags and all cbf bits clear. A
// nonzero partMode puts the TU one size below the CU, e.g. log2 3 with partMode 3 gives 4x4 TUs.
// Both buffer selections start at set 2, and the luma search then toggles between sets 2 and 3.
void CIntraMDFullSearch::fillTmpMdRtForIntra(TCodingUnit* cu, int partMode) {
    TMdResult* md = cu->pTmpMdRt;
    md->bMergeFlag = 0;
    md->bPuMergeFlag = 0;
    md->bInterFlag = 0;
    ClearCbf(md->cbf);
    md->ucPartMode = static_cast<uint8_t>(partMode);
    md->ucTuLog2Size = static_cast<uint8_t>(cu->ucLog2Size - (partMode ? 1 : 0));
    md->pingpangIdx = 2;
    md->pingpangChromaIdx = 2;
    getPingpangBufToUse(cu, 2);
    getPingpangBufChromaToUse(cu, 2);
}

// Builds three candidates from the left mode a and the above mode b. Equal modes below 2 give the
// fixed list {0, 1, 26}. An equal mode of 2 or more gives itself and its two neighbours with
// wrap-around: a = 10 gives {10, 9, 11}, a = 2 gives {2, 33, 3}. Different modes give {a, b, x},
// where x is the first of 0, 1, 26 not already present.
void CIntraMDFullSearch::deriveMpmList(int a, int b, int8_t mpm[3]) {
    if (a == b) {
        if (a < 2) {
            mpm[0] = 0, mpm[1] = 1, mpm[2] = 26;
        } else {
            mpm[0] = static_cast<int8_t>(a);
            mpm[1] = static_cast<int8_t>(2 + ((a + 29) % 32));
            mpm[2] = static_cast<int8_t>(2 + ((a - 1) % 32));
        }
        return;
    }
    mpm[0] = static_cast<int8_t>(a);
    mpm[1] = static_cast<int8_t>(b);
    mpm[2] = static_cast<int8_t>((a != 0 && b != 0) ? 0 : (a != 1 && b != 1) ? 1 : 26);
}

// Builds the reference-side bit mask. Left and top count as present inside the CTB when the PU's
// offset on that axis is nonzero; otherwise they follow the CTB neighbour flags. Below-left and
// above-right follow the coded state of neighbours A0 and B0.
int CIntraMDFullSearch::intraAvailIdx(const TPredUnit* pu) const {
    int idx = 0;
    if (NborIsCoded(pu->pNborA0->uiInfo)) idx |= INTRA_AVAIL_BELOW_LEFT;
    if (pu->ucPuX > 0 || m_pCtbInfo->bLeftCtbAvail) idx |= INTRA_AVAIL_LEFT;
    if (pu->ucPuY > 0 || m_pCtbInfo->bTopCtbAvail) idx |= INTRA_AVAIL_TOP;
    if (NborIsCoded(pu->pNborB0->uiInfo)) idx |= INTRA_AVAIL_ABOVE_RIGHT;
    return idx;
}

// The mask selects the loader, which fills p with 4n + 1 samples indexed -2n..2n; for n = 8 that
// is p[-16..16]. The loop then fills q with a smoothed copy: for neighbours 10, 20, 30, (10 + 40 +
// 30 + 2) >> 2 gives 20. Each mode later reads p or q as g_intraNeedFilter selects.
void CIntraMDFullSearch::IntraPredLoadRefY(TPredUnit* pu, int avail) {
    const int iFunctionIdx = avail;
    assert(g_IntraPredLoadRefFunction[iFunctionIdx] != NULL);
    const int n = 1 << pu->ucLog2Width;
    uint8_t* const p = m_pCtbCache->apIntraRef[0];
    uint8_t* const q = m_pCtbCache->apIntraRef[1];
    g_IntraPredLoadRefFunction[iFunctionIdx](pu->apRefTop[0], pu->apRefLeft[0], pu->ucLeftStrideY,
                                             pu->apRefTopLeft[0], p, n, pu->ucBelowLeftInPic,
                                             pu->ucAboveRightInPic);
    // [1 2 1] smoothing of the whole line; the two end samples are kept.
    q[-2 * n] = p[-2 * n];
    q[2 * n] = p[2 * n];
    for (int i = -2 * n + 1; i < 2 * n; ++i) q[i] = static_cast<uint8_t>((p[i - 1] + 2 * p[i] + p[i + 1] + 2) >> 2);
}

// Cb and Cr lines come from the same loader, using chroma strides and m samples per side. They are
// written at kIntraRefLineC into their arrays, the base intraPredictUV reads from, and no
// smoothing is applied to chroma.
void CIntraMDFullSearch::IntraPredLoadRefUV(TPredUnit* pu, int avail, int m, int numBelowLeft, int numAboveRight) {
    const int iFunctionIdx = avail;
    assert(g_IntraPredLoadRefFunction[iFunctionIdx] != NULL);
    g_IntraPredLoadRefFunction[iFunctionIdx](pu->apRefTop[1], pu->apRefLeft[1], pu->ucLeftStrideC,
                                             pu->apRefTopLeft[1], m_pCtbCache->aucRefLineCb + kIntraRefLineC, m,
                                             numBelowLeft, numAboveRight);
    g_IntraPredLoadRefFunction[iFunctionIdx](pu->apRefTop[2], pu->apRefLeft[2], pu->ucLeftStrideC,
                                             pu->apRefTopLeft[2], m_pCtbCache->aucRefLineCr + kIntraRefLineC, m,
                                             numBelowLeft, numAboveRight);
}

// Each auiIntraModeCost entry packs a mode's rate in the low 16 bits and its MPM index in the high
// bits, with 3 meaning no MPM. The three candidates get their own entries during the search and
// are reset to the non-MPM entry afterwards. Example: ausMpmCost[1] = 5 gives entry 65541, from
// which evalLumaMode adds 5 to the cost and reads index 1.
void CIntraMDFullSearch::decideBestLumaMode(TCodingUnit* cu, TPredUnit* pu, TTransUnit* tu) {
    m_pBitCounter->UpdateModeIntraCost();
    uint32_t* const modeCost = m_pCtbInfo->auiIntraModeCost;
    for (int k = 0; k < 3; ++k)
        modeCost[pu->acMpm[k]] = uint32_t(m_pCtbInfo->ausMpmCost[k]) | (uint32_t(k) << 16);
    const int log2W = pu->ucLog2Width;
    decideBestLumaModeBySad(cu, pu, g_IntraPredFunction[0][log2W - 2], g_sad_Function_A[log2W - 2]);
    const uint32_t nonMpm = uint32_t(m_pCtbInfo->ausMpmCost[3]) | (3u << 16);
    for (int k = 0; k < 3; ++k) modeCost[pu->acMpm[k]] = nonMpm;
    // The search leaves the winner in the set it moved away from.
    cu->pTmpMdRt->pingpangIdx ^= 1;
    // Only 8x8 CUs take a mode-dependent scan index. The chroma mode simply follows the winning
    // luma mode.
    const uint8_t scan = static_cast<uint8_t>(cu->ucLog2Size == 3 ? g_iIntraModeScanIdx[pu->cLumaMode] : 0);
    tu->aucScanIdx[0][1] = scan;
    tu->aucScanIdx[1][1] = scan;
    pu->cChromaMode = pu->cLumaMode;
}

// The cost is SAD plus the mode's packed rate. Each mode predicts into the current buffer; a
// strictly lower cost flips to the other set, so the winner survives the next mode and ties keep
// the lower mode.
void CIntraMDFullSearch::evalLumaMode(TCodingUnit* cu, TPredUnit* pu, IntraPredFunc* predictors, SadFunc sad,
                                      int mode, uint32_t& best) {
    const int log2W = pu->ucLog2Width;
    uint8_t* const pred = cu->pPredBufToUse[0];
    uint8_t* const ref = m_pCtbCache->apIntraRef[g_intraNeedFilter[log2W - 2][mode]];
    predictors[mode](pred, kCtbSize, ref, mode, log2W, true);
    const uint32_t entry = m_pCtbInfo->auiIntraModeCost[mode];
    const uint32_t cost = sad(pu->pSrc, pred, kCtbSize, kCtbSize, 1 << pu->ucLog2Height) + (entry & 0xFFFF);
    if (cost < best) {
        best = cost;
        pu->cLumaMode = static_cast<int8_t>(mode);
        pu->cMpmIdx = static_cast<int8_t>(entry >> 16);
        pu->bIsMpm = pu->cMpmIdx < 3;
        TMdResult* md = cu->pTmpMdRt;
        md->pingpangIdx ^= 1;
        cu->pPredBufToUse = cu->apPredBuf[md->pingpangIdx];
    }
}

// All 35 modes are tried in order; best starts at kMdCostNone.
uint32_t CIntraMDFullSearch::decideBestLumaModeBySad(TCodingUnit* cu, TPredUnit* pu, IntraPredFunc* predictors,
                                                     SadFunc sad) {
    uint32_t best = kMdCostNone;
    for (int mode = 0; mode < 35; ++mode) evalLumaMode(cu, pu, predictors, sad, mode, best);
    return best;
}

// Computes the residual, transforms and quantises it, and with any nonzero level dequantises and
// inverse-transforms it onto the prediction into dst. Transform kind 0 serves 4x4 and l - 1 the
// larger sizes, so 8x8 uses 2 and 32x32 uses 4.
void CIntraMDFullSearch::intraReconstructY_2Nx2N(TCodingUnit* cu, TTransUnit* tu, uint8_t* dst) {
    const int l = tu->ucLog2Size, n = 1 << l;
    const int kind = l == 2 ? 0 : l - 1;
    uint8_t* const pred = cu->pPredBufToUse[0] + tu->sLumaOffset;
    int16_t* const levels = cu->pResiBufToUse[0] + tu->sCoefOffset;
    int16_t* const resi = m_pCtbCache->asInterpTmp[0];
    int16_t* const tmp0 = reinterpret_cast<int16_t*>(m_pCtbCache->aSubPelPlane[0]);
    int16_t* const tmp1 = reinterpret_cast<int16_t*>(m_pCtbCache->aSubPelPlane[1]);
    const QuantParam& q = m_pCtbInfo->tQuantParamY;

    g_calc_residual_funcs[l - 2](resi, cu->apSrc[0] + tu->sLumaOffset, pred, kCtbSize);
    g_H265_2dDct_Func[kind](resi, levels, n, n, tmp0);
    // With shift iQuantShift - l, the rounding term is iRoundFactor << (shift - 9), i.e.
    // iRoundFactor/512 of one step at every size. For l = 3 the shift is iQuantShift - 3.
    const int nz = g_QuantFuncs[l - 2](levels, levels, n, static_cast<int16_t>(q.iQuantScale),
                                       q.iRoundFactor << (q.iQuantShift - l - 9), q.iQuantShift - l);
    tu->asNumNonZero[0] = static_cast<int16_t>(nz);
    // DC-only means exactly one nonzero level, and that level is the first.
    tu->abDcOnly[0] = nz == 1 && levels[0] != 0;
    tu->abTransSkip[0] = 0;
    if (nz > 0) {
        cu->pTmpMdRt->cbf.cbfY = static_cast<uint16_t>(cu->pTmpMdRt->cbf.cbfY | (1u << tu->ucCbfShift));
        const int shift = l + q.iDeQuantShiftOffset;
        // Dequantisation rounds by half a step, 1 << (shift - 1).
        g_DeQuantFuncs[l - 2](levels, tmp0, n, static_cast<int16_t>(q.iDeQuantScale), 1 << (shift - 1), shift);
        g_H265_2dIDct_Func[kind](tmp0, dst, pred, n, kCtbSize, kCtbSize, tmp1);
    } else if (dst != pred) {
        g_blkcpy_u8_align_funcs[l - 2](dst, pred, kCtbSize, kCtbSize);
    }
}

// Predicts both chroma components with the PU's chroma mode from the lines IntraPredLoadRefUV
// filled.
void CIntraMDFullSearch::intraPredictUV(TCodingUnit* cu, TPredUnit* pu, TTransUnit* tu) {
    const int c = tu->ucLog2SizeC;
    const int mode = pu->cChromaMode;
    uint8_t* const lines[3] = {nullptr, m_pCtbCache->aucRefLineCb + kIntraRefLineC,
                               m_pCtbCache->aucRefLineCr + kIntraRefLineC};
    for (int comp = 1; comp <= 2; ++comp) {
        uint8_t* const pred = cu->pPredBufChromaToUse[comp] + tu->sChromaOffset;
        g_IntraPredFunction[1][c - 2][mode](pred, kCtbSizeC, lines[comp], mode, c, false);
    }
}

// Chroma reconstruction overwrites the prediction in place. Chroma levels sit at a quarter of the
// luma coefficient offset, and a 4x4 chroma block uses transform kind c - 1 = 1 rather than the
// luma 4x4 kind. The caller sets the cbf bits.
void CIntraMDFullSearch::intraReconstructUV_2Nx2N(TCodingUnit* cu, TPredUnit* pu, TTransUnit* tu) {
    const int c = tu->ucLog2SizeC, m = 1 << c;
    int16_t* const resi = m_pCtbCache->asInterpTmp[0];
    int16_t* const tmp0 = reinterpret_cast<int16_t*>(m_pCtbCache->aSubPelPlane[0]);
    int16_t* const tmp1 = reinterpret_cast<int16_t*>(m_pCtbCache->aSubPelPlane[1]);
    const QuantParam& q = m_pCtbInfo->tQuantParamC;
    intraPredictUV(cu, pu, tu);
    for (int comp = 1; comp <= 2; ++comp) {
        uint8_t* const pred = cu->pPredBufChromaToUse[comp] + tu->sChromaOffset;
        int16_t* const levels = cu->pResiBufChromaToUse[comp] + tu->sCoefOffset / 4;
        g_calc_residual_funcs[c - 2](resi, cu->apSrc[comp] + tu->sChromaOffset, pred, kCtbSizeC);
        g_H265_2dDct_Func[c - 1](resi, levels, m, m, tmp0);
        const int nz = g_QuantFuncs[c - 2](levels, levels, m, static_cast<int16_t>(q.iQuantScale),
                                           q.iRoundFactor << (q.iQuantShift - c - 9), q.iQuantShift - c);
        tu->asNumNonZero[comp] = static_cast<int16_t>(nz);
        tu->abDcOnly[comp] = nz == 1 && levels[0] != 0;
        tu->abTransSkip[comp] = 0;
        if (nz > 0) {
            const int shift = c + q.iDeQuantShiftOffset;
            g_DeQuantFuncs[c - 2](levels, tmp0, m, static_cast<int16_t>(q.iDeQuantScale), 1 << (shift - 1), shift);
            g_H265_2dIDct_Func[c - 1](tmp0, pred, pred, m, kCtbSizeC, kCtbSizeC, tmp1);
        }
    }
}

// Runs the 2Nx2N trial in order: MPMs, reference lines, luma mode search, luma then chroma
// reconstruction, then rate and SSE. Cost = dist + lambda * ((b0 + b1 + b2) >> 15), so a total of
// 98304 adds 3 * lambda. On a win the tmp and best result pointers swap, making the loser's
// storage the next scratch, and the rate contexts switch with them.
uint32_t CIntraMDFullSearch::intraCuMd(TCodingUnit* cu) {
    const int log2 = cu->ucLog2Size;
    const bool chroma = !m_pParam->bAlphaPlane;
    m_pBitCounter->LoadRdCtxToUse(log2);
    const uint32_t b0 = m_pBitCounter->GetBitCount();
    fillTmpMdRtForIntra(cu, 0);
    TMdResult* const md = cu->pTmpMdRt;
    TTransUnit* const tu = md->pTuByDepth[0];
    TPredUnit* const pu = cu->pPu2Nx2N;

    deriveMpmList(NborIntraMode(pu->pNborIntraLeft->uiInfo), NborIntraMode(pu->pNborIntraAbove->uiInfo), pu->acMpm);
    const int avail = intraAvailIdx(pu);
    // Luma lines must be loaded before decideBestLumaMode and chroma lines before intraPredictUV;
    // both loads use the same mask.
    IntraPredLoadRefY(pu, avail);
    // Chroma counts of below-left and above-right samples are half the luma counts.
    IntraPredLoadRefUV(pu, avail, 1 << tu->ucLog2SizeC, pu->ucBelowLeftInPic >> 1, pu->ucAboveRightInPic >> 1);

    decideBestLumaMode(cu, pu, tu);
    // Points the buffers at the set holding the winning prediction, which reconstruction then
    // overwrites in place.
    getPingpangBufToUse(cu, md->pingpangIdx);
    tu->abBitsCached[0] = tu->abBitsCached[1] = tu->abBitsCached[2] = 0;
    intraReconstructY_2Nx2N(cu, tu, cu->pPredBufToUse[0]);
    if (chroma) {
        intraReconstructUV_2Nx2N(cu, pu, tu);
        if (tu->asNumNonZero[1]) md->cbf.cbfU = static_cast<uint16_t>(md->cbf.cbfU | (1u << tu->ucCbfShift));
        if (tu->asNumNonZero[2]) md->cbf.cbfV = static_cast<uint16_t>(md->cbf.cbfV | (1u << tu->ucCbfShift));
    } else {
        // Alpha planes code no chroma residual and count no chroma
        // distortion, but the chroma reconstruction must still be the
        // prediction a decoder forms for a CU without chroma levels.
        intraPredictUV(cu, pu, tu);
        tu->asNumNonZero[1] = tu->asNumNonZero[2] = 0;
        tu->abDcOnly[1] = tu->abDcOnly[2] = 0;
        tu->abTransSkip[1] = tu->abTransSkip[2] = 0;
    }

    const uint32_t b1 = m_pBitCounter->CountIntraCuPu(cu);
    const uint32_t b2 = m_pBitCounter->CountTuTreeDepth0(cu);
    // After in-place reconstruction the prediction buffers hold the reconstruction, so these SSE
    // values measure reconstruction error. Chroma uses the next smaller SSE function because its
    // blocks are half as wide.
    uint32_t dist = g_sse_Function[log2 - 2](cu->apSrc[0], cu->pPredBufToUse[0], kCtbSize, kCtbSize);
    if (chroma) {
        dist += g_sse_Function[log2 - 3](cu->apSrc[1], cu->pPredBufChromaToUse[1], kCtbSizeC, kCtbSizeC);
        dist += g_sse_Function[log2 - 3](cu->apSrc[2], cu->pPredBufChromaToUse[2], kCtbSizeC, kCtbSizeC);
    }
    const uint32_t cost = dist + static_cast<uint32_t>(m_pCtbInfo->iLambda) * ((b0 + b1 + b2) >> 15);
    if (cost < cu->uiBestCost) {
        cu->uiBestCost = cost;
        cu->pTmpMdRt = cu->pBestMdRt;
        cu->pBestMdRt = md;
        m_pBitCounter->SwitchRdCtxPingpBuf(log2);
    }
    return cost;
}

}  // namespace h265_codec
