// Intra decision of 8x8 CUs with the NxN partition: the NxN trial (four 4x4
// luma PUs, one 4x4 TU per chroma component), then a 2Nx2N trial that takes
// over the NxN chroma when both pick the same chroma mode.  Every 4x4 TU goes
// through intraReconstruct_4x4, which can also try transform skip and keep
// the cheaper variant.
#include <cstdint>

#include "IntraMD.h"
#include "ctbMd.h"
#include "encGlobeVar.h"
#include "intraRef.h"
#include "pixel.h"
#include "quant.h"
#include "transform.h"

namespace h265_codec {

namespace {

// Sets one TU's bit in the luma, Cb or Cr mask, chosen by comp 0, 1 or 2.
inline void setCbfBit(CbfType& cbf, int comp, int bit) {
    uint16_t* mask = comp == 0 ? &cbf.cbfY : comp == 1 ? &cbf.cbfU : &cbf.cbfV;
    *mask = static_cast<uint16_t>(*mask | (1u << bit));
}

}  // namespace

// Reconstructs one 4x4 TU of component comp into dst, adds its SSE to dist and returns its rate.
// With bTransSkipTrial and a coded transform result it also tries transform skip. It keeps the
// cheaper variant in dst, levels and the TU flags, and rewinds the bit counter to that variant's
// count.
uint32_t CIntraMDFullSearch::intraReconstruct_4x4(TCodingUnit* cu, TTransUnit* tu, int comp, uint8_t* dst,
                                                  uint32_t& dist) {
    const int stride = comp ? kCtbSizeC : kCtbSize;
    uint8_t* const pred = comp ? cu->pPredBufChromaToUse[comp] : cu->pPredBufToUse[0];
    const uint8_t* const src = cu->apSrc[comp] + (comp ? tu->sChromaOffset : tu->sLumaOffset);
    int16_t* const levels =
        comp ? cu->pResiBufChromaToUse[comp] + tu->sCoefOffset / 4 : cu->pResiBufToUse[0] + tu->sCoefOffset;
    const QuantParam& q = comp ? m_pCtbInfo->tQuantParamC : m_pCtbInfo->tQuantParamY;
    int16_t* const resi = m_pCtbCache->asInterpTmp[0];
    int16_t* const tmp0 = reinterpret_cast<int16_t*>(m_pCtbCache->aSubPelPlane[0]);
    int16_t* const tmp1 = reinterpret_cast<int16_t*>(m_pCtbCache->aSubPelPlane[1]);
    const uint32_t lambda = static_cast<uint32_t>(m_pCtbInfo->iLambda);
    const int kind = comp ? 1 : 0;  // the DST for luma, the DCT for chroma

    g_calc_residual_funcs[0](resi, src, pred, stride);
    g_H265_2dDct_Func[kind](resi, levels, 4, 4, tmp0);
    // Quantises as the 2Nx2N path does with l = 2: shift iQuantShift - 2 and rounding iRoundFactor
    // << (shift - 9).
    const int nz = g_QuantFuncs[0](levels, levels, 4, static_cast<int16_t>(q.iQuantScale),
                                   q.iRoundFactor << (q.iQuantShift - 11), q.iQuantShift - 2);
    tu->asNumNonZero[comp] = static_cast<int16_t>(nz);
    tu->abDcOnly[comp] = nz == 1 && levels[0] != 0;
    bool cbf = nz > 0;
    if (cbf) {
        // The dequantisation shift is iDeQuantShiftOffset + 2, with half-step rounding.
        g_DeQuantFuncs[0](levels, tmp0, 4, static_cast<int16_t>(q.iDeQuantScale), 1 << (q.iDeQuantShiftOffset + 1),
                          q.iDeQuantShiftOffset + 2);
        g_H265_2dIDct_Func[kind](tmp0, dst, pred, 4, stride, stride, tmp1);
    } else {
        g_blkcpy_u8_align_funcs[0](dst, pred, stride, stride);
    }
    tu->abTransSkip[comp] = 0;
    tu->abBitsCached[comp] = 0;

    // Both counts add to the running counter; before lets the trial reset it to just the kept
    // variant's rate.
    const uint32_t before = m_pBitCounter->GetBitCount();
    uint32_t bits = m_pBitCounter->CountOneTu_size4or8(cu, levels, tu, cbf, comp);
    uint32_t d = g_sse_Function[0](src, dst, stride, stride);

    if (m_pParam->bTransSkipTrial && cbf) {
        const int16_t keepNz = tu->asNumNonZero[comp];
        const uint8_t keepDc = tu->abDcOnly[comp];
        // The transform variant's cached rate is saved because the second count replaces it.
        const uint32_t keepBits = tu->auiCachedBits[comp];
        // The residual is still in the scratch area: quantise it untransformed.
        const int nzTs = H265TransSkipQuant4x4_c(resi, resi, 4, q.iQuantScale, q.iQuantShift, q.iRoundFactor);
        tu->asNumNonZero[comp] = static_cast<int16_t>(nzTs);
        tu->abTransSkip[comp] = 1;
        tu->abDcOnly[comp] = nzTs == 1 && resi[0] != 0;
        if (nzTs > 0)
            H265DeQuantITransSkip4x4_c(resi, pred, pred, 4, stride, stride, tmp0, q.iDeQuantScale,
                                       q.iDeQuantShiftOffset);
        tu->abBitsCached[comp] = 0;
        const uint32_t bitsTs = m_pBitCounter->CountOneTu_size4or8(cu, resi, tu, nzTs > 0, comp);
        const uint32_t dTs = g_sse_Function[0](src, pred, stride, stride);
        // Ties keep the transform.
        const uint32_t costT = d + lambda * (bits >> 15);
        const uint32_t costTs = dTs + lambda * (bitsTs >> 15);
        if (costTs < costT) {
            g_blkcpy_u8_align_funcs[0](dst, pred, stride, stride);
            g_blkcpy_i16_funcs[0](levels, resi);
            cbf = nzTs > 0;
            d = dTs;
            bits = bitsTs;
        } else {
            tu->asNumNonZero[comp] = keepNz;
            tu->abDcOnly[comp] = keepDc;
            tu->auiCachedBits[comp] = keepBits;
            tu->abTransSkip[comp] = 0;
        }
        m_pBitCounter->SetBitCount(before + bits);
    }
    // The cbf bit follows the final choice, so it is set only after the trial.
    if (cbf) setCbfBit(cu->pTmpMdRt->cbf, comp, tu->ucCbfShift);
    dist += d;
    return bits;
}

// Runs the NxN trial of an 8x8 CU. Luma PUs go in raster order, each reconstructed into apRec[0]
// before the next is predicted, since later PUs take earlier ones as neighbours. Chroma is one 4x4
// block per component, predicted with PU 0's mode. Chroma distortion, rate and cbf go back to the
// caller for the 2Nx2N trial.
uint32_t CIntraMDFullSearch::intraCuMd4x4(TCodingUnit* cu, uint32_t& chromaDist, uint32_t& chromaBits,
                                          CbfType& cbf) {
    m_pBitCounter->LoadRdCtxToUse(3);
    const uint32_t b0 = m_pBitCounter->GetBitCount();
    fillTmpMdRtForIntra(cu, 3);
    TMdResult* const md = cu->pTmpMdRt;
    // Luma levels go straight into the CU's coefficient storage rather than a ping-pong set.
    cu->pResiBufToUse = cu->apCoef;

    TPredUnit* const u = cu->apPuSplit[2];
    TTransUnit* const t = md->pTuByDepth[1];
    const bool left = u[0].ucPuX > 0 || m_pCtbInfo->bLeftCtbAvail;
    const bool top = u[0].ucPuY > 0 || m_pCtbInfo->bTopCtbAvail;
    const int belowLeftU2 = NborIsCoded(u[2].pNborA0->uiInfo) ? INTRA_AVAIL_BELOW_LEFT : 0;
    const int aboveRightU1 = NborIsCoded(u[1].pNborB0->uiInfo) ? INTRA_AVAIL_ABOVE_RIGHT : 0;
    const int leftBits = left ? INTRA_AVAIL_LEFT : 0;
    const int topBits = top ? INTRA_AVAIL_TOP : 0;

    // Reference availability and MPM candidates of the four PUs: neighbours
    // inside the CU are the PUs coded before.
    const int avail[4] = {
        (left ? INTRA_AVAIL_BELOW_LEFT | INTRA_AVAIL_LEFT : 0) | (top ? INTRA_AVAIL_TOP | INTRA_AVAIL_ABOVE_RIGHT : 0),
        INTRA_AVAIL_LEFT | topBits | aboveRightU1,
        belowLeftU2 | leftBits | INTRA_AVAIL_TOP | INTRA_AVAIL_ABOVE_RIGHT,
        INTRA_AVAIL_LEFT | INTRA_AVAIL_TOP,
    };
    uint32_t lumaDist = 0, lumaBits = 0;
    for (int k = 0; k < 4; ++k) {
        TPredUnit* const pu = &u[k];
        int a, b;
        // PU 0 uses only neighbours outside the CU; PU 3, for example, takes PU 2 as its left and
        // PU 1 as its above candidate.
        switch (k) {
            case 0: a = NborIntraMode(pu->pNborIntraLeft->uiInfo), b = NborIntraMode(pu->pNborIntraAbove->uiInfo); break;
            case 1: a = u[0].cLumaMode, b = NborIntraMode(pu->pNborIntraAbove->uiInfo); break;
            case 2: a = NborIntraMode(pu->pNborIntraLeft->uiInfo), b = u[0].cLumaMode; break;
            default: a = u[2].cLumaMode, b = u[1].cLumaMode; break;
        }
        IntraPredLoadRefY(pu, avail[k]);
        deriveMpmList(a, b, pu->acMpm);
        decideBestLumaMode(cu, pu, t + k);
        // decideBestLumaMode left pingpangIdx at the winner's set, so the prediction buffer must
        // point there before reconstruction reads it.
        cu->pPredBufToUse = cu->apPredBuf[md->pingpangIdx];
        lumaBits += intraReconstruct_4x4(cu, t + k, 0, cu->apRec[0] + t[k].sLumaOffset, lumaDist);
    }

    // Chroma: one 4x4 block per component on the first TU, with U0's mode.
    IntraPredLoadRefUV(&u[0], belowLeftU2 | leftBits | topBits | aboveRightU1, 4, u[0].ucBelowLeftInPic,
                       u[0].ucAboveRightInPic);
    // Chroma levels also go into apCoef.
    cu->pResiBufChromaToUse = cu->apCoef;
    // PU 0's chroma mode, which decideBestLumaMode copied from its luma mode.
    const int mode = u[0].cChromaMode;
    g_IntraPredFunction[1][0][mode](cu->pPredBufChromaToUse[1], kCtbSizeC,
                                    m_pCtbCache->aucRefLineCb + kIntraRefLineC, mode, 2, false);
    g_IntraPredFunction[1][0][mode](cu->pPredBufChromaToUse[2], kCtbSizeC,
                                    m_pCtbCache->aucRefLineCr + kIntraRefLineC, mode, 2, false);
    // chromaBits is the counter's growth over both chroma TUs.
    const uint32_t cb = m_pBitCounter->GetBitCount();
    intraReconstruct_4x4(cu, t, 1, cu->apRec[1], chromaDist);
    intraReconstruct_4x4(cu, t, 2, cu->apRec[2], chromaDist);
    chromaBits = m_pBitCounter->GetBitCount() - cb;
    // Returned so that the 2Nx2N trial can take over the chroma cbf bits.
    cbf = md->cbf;

    const uint32_t b1 = m_pBitCounter->CountIntraCuPu(cu);
    const uint32_t cost = lumaDist + chromaDist +
                          static_cast<uint32_t>(m_pCtbInfo->iLambda) * ((b0 + chromaBits + lumaBits + b1) >> 15);
    if (cost < cu->uiBestCost) {
        // -1 marks that no ping-pong set holds this result: the reconstruction is in apRec and the
        // levels in apCoef.
        md->pingpangIdx = -1;
        md->pingpangChromaIdx = -1;
        cu->uiBestCost = cost;
        cu->pTmpMdRt = cu->pBestMdRt;
        cu->pBestMdRt = md;
        m_pBitCounter->SwitchRdCtxPingpBuf(3);
    }
    return cost;
}

// Runs the NxN trial, then 2Nx2N, whose chroma block is also 4x4. When both choose the same chroma
// mode, 2Nx2N reuses the NxN chroma rate, distortion and reconstruction instead of coding chroma
// again. If 2Nx2N loses, the NxN cost is returned.
uint32_t CIntraMDFullSearch::intraCuMdWith4x4(TCodingUnit* cu) {
    uint32_t chromaDist = 0, chromaBits = 0;
    // Taken before the NxN trial, whose win swaps pTmpMdRt, so d1 keeps addressing the NxN trial's
    // depth-1 TUs.
    TTransUnit* const d1 = cu->pTmpMdRt->pTuByDepth[1];
    CbfType cbfNxN;
    const uint32_t nxn = intraCuMd4x4(cu, chromaDist, chromaBits, cbfNxN);

    // Rate contexts are reloaded so the 2Nx2N count starts from the same state as the NxN one.
    m_pBitCounter->LoadRdCtxToUse(3);
    fillTmpMdRtForIntra(cu, 0);
    TMdResult* const md = cu->pTmpMdRt;
    TTransUnit* const t = md->pTuByDepth[0];
    TPredUnit* const pu = cu->pPu2Nx2N;
    deriveMpmList(NborIntraMode(pu->pNborIntraLeft->uiInfo), NborIntraMode(pu->pNborIntraAbove->uiInfo), pu->acMpm);
    IntraPredLoadRefY(pu, intraAvailIdx(pu));  // the NxN trial's chroma lines stand
    decideBestLumaMode(cu, pu, t);
    getPingpangBufToUse(cu, md->pingpangIdx);
    intraReconstructY_2Nx2N(cu, t, cu->pPredBufToUse[0]);
    const bool same = pu->cChromaMode == cu->apPuSplit[2][0].cChromaMode;

    t->abBitsCached[0] = t->abBitsCached[1] = t->abBitsCached[2] = 0;
    // The counter is reset, so only this CU's PU, luma and chroma rates enter the cost.
    m_pBitCounter->ResetBitCount();
    uint32_t bits = m_pBitCounter->GetBitCount();
    bits += m_pBitCounter->CountIntraCuPu(cu);
    bits += m_pBitCounter->CountOneTu_size4or8(cu, cu->pResiBufToUse[0], t, t->asNumNonZero[0] > 0, 0);
    uint32_t cDist;
    if (same) {
        bits += chromaBits;
        cDist = chromaDist;
    } else {
        // Example set = 2: chroma is predicted into apPredBuf[3] and reconstructed into
        // apPredBuf[2], leaving the NxN chroma in apRec untouched.
        const int set = md->pingpangChromaIdx;
        cu->pResiBufChromaToUse = cu->apResiBuf[set];
        cu->pPredBufChromaToUse = cu->apPredBuf[set ^ 1];
        const int mode = pu->cChromaMode;
        g_IntraPredFunction[1][0][mode](cu->pPredBufChromaToUse[1], kCtbSizeC,
                                        m_pCtbCache->aucRefLineCb + kIntraRefLineC, mode, 2, false);
        g_IntraPredFunction[1][0][mode](cu->pPredBufChromaToUse[2], kCtbSizeC,
                                        m_pCtbCache->aucRefLineCr + kIntraRefLineC, mode, 2, false);
        cDist = 0;
        bits += intraReconstruct_4x4(cu, t, 1, cu->apPredBuf[set][1], cDist);
        bits += intraReconstruct_4x4(cu, t, 2, cu->apPredBuf[set][2], cDist);
    }
    // SSE entry 1 covers the 8x8 luma block and reads the in-place reconstruction.
    const uint32_t cost = g_sse_Function[1](cu->apSrc[0], cu->pPredBufToUse[0], kCtbSize, kCtbSize) + cDist +
                          static_cast<uint32_t>(m_pCtbInfo->iLambda) * (bits >> 15);
    // 2Nx2N wins on a strictly lower cost, or on a tie with a best cost equal to the NxN cost;
    // both at 500 keeps 2Nx2N. Otherwise nothing changes and the NxN cost is returned.
    if (!(cost < cu->uiBestCost || (cost == cu->uiBestCost && cu->uiBestCost == nxn))) return nxn;

    // With shared chroma, the NxN chroma already sits in apRec and apCoef. Luma is copied there
    // too, the chroma flags and contexts are taken from the NxN trial, and the result is marked -1
    // like NxN's.
    if (same) {
        for (int c = 1; c <= 2; ++c) {
            t->asNumNonZero[c] = d1->asNumNonZero[c];
            t->abDcOnly[c] = d1->abDcOnly[c];
            t->abTransSkip[c] = d1->abTransSkip[c];
        }
        m_pBitCounter->CopyIntra4x4ChromaCtx();
        md->cbf.cbfU = cbfNxN.cbfU;
        md->cbf.cbfV = cbfNxN.cbfV;
        g_blkcpy_u8_align_funcs[1](cu->apRec[0], cu->pPredBufToUse[0], kCtbSize, kCtbSize);
        g_blkcpy_i16_funcs[1](cu->apCoef[0], cu->pResiBufToUse[0]);
        md->pingpangIdx = -1;
        md->pingpangChromaIdx = -1;
    }
    // The same result swap and context switch as in the other trials.
    cu->uiBestCost = cost;
    cu->pTmpMdRt = cu->pBestMdRt;
    cu->pBestMdRt = md;
    m_pBitCounter->SwitchRdCtxPingpBuf(3);
    return cost;
}

}  // namespace h265_codec
