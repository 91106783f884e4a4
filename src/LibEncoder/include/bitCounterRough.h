// CBitCounterRough: the rough bit estimator of the mode decision.  It reads
// the context states that the CTB's syntax writer holds at the start of the
// CTB and never updates them while counting; every bypass bin, and every bin
// of the last-position and significance syntax, counts as exactly one bit;
// the residual estimate of a TU component is cached in the TU.
//
// Units: the accumulator counts 1/32768 bit (0x8000 per bit).  An operation
// that returns a cost starts the accumulator at 0x4000 (half a bit, so that
// the shift rounds), adds the bits and returns (accumulator >> 15) times a
// lambda of the CTB.
#pragma once

#include <cstdint>

#include "CtbDefine.h"
#include "cabacTables.h"
#include "encParam.h"
#include "sbacCommon.h"
#include "sbacSink.h"

namespace h265_codec {

constexpr uint32_t kBitOne = 0x8000;   // one bit in accumulator units
constexpr uint32_t kBitHalf = 0x4000;  // rounding start of a cost

// Engine of the estimator: adds the cost of bins without changing contexts.
class CCabacCounterRough {
public:
    CCabacCounterRough() : m_uiBitCount(0), m_pCtx(nullptr) {}
    virtual ~CCabacCounterRough() = default;

    inline void EncodeBin(int iCtx, uint32_t uiBin) { m_uiBitCount += g_iEntroyBits[m_pCtx[iCtx] ^ uiBin]; }
    inline void EncodeBinBypass(uint32_t) { m_uiBitCount += kBitOne; }
    inline void EncodeBinsBypass(uint32_t, int32_t iNumBins) { m_uiBitCount += kBitOne * static_cast<uint32_t>(iNumBins); }

    uint32_t m_uiBitCount;
    const uint8_t* m_pCtx;  // the syntax writer's context bytes, read only
};

// The shared syntax walk over the counting engine, plus the transform-tree
// count of a CU's current trial.
class CBitCounterCommon : public CSbacCommon<CCabacCounterRough> {
public:
    CBitCounterCommon(TEncParam* pEncParam, CSbacSink* pSink, TCtbInfo* pCtbInfo, const uint8_t* pCtx)
        : CSbacCommon<CCabacCounterRough>(pEncParam, pSink, pCtbInfo) {
        m_pCtx = pCtx;
    }
    // rqt_root_cbf where an inter CU codes it, then the transform tree of the
    // CU's trial result pTmpMdRt; adds to the accumulator and returns the
    // amount added.
    uint32_t ComCountTuTree(TCodingUnit* cu);
    // The unsplit transform tree of the trial result alone.
    uint32_t ComCountTuTreeDepth0(TCodingUnit* cu);
    // Points the coefficient sets at the trial result's levels.
    void UseTrialCoefs(TCodingUnit* cu, const TMdResult* md);
};

class CBitCounterRough : public CSbacSink {
public:
    // pCtx: the context bytes of the CTB's syntax writer.
    CBitCounterRough(TEncParam* pEncParam, TCtbInfo* pCtbInfo, const uint8_t* pCtx);
    ~CBitCounterRough() override;
    CBitCounterRough(const CBitCounterRough&) = delete;
    CBitCounterRough& operator=(const CBitCounterRough&) = delete;

    bool isValid() const { return m_pCounter != nullptr; }

    // Rough residual estimate of one block, served from the TU's cache when
    // valid; added to the accumulator and returned.
    uint32_t EncodeCoeffNxN(int16_t* pCoef, TTransUnit* pTu, int iScanIdx, int iLog2Size, int iComp) override;
    virtual uint32_t GetBitCount();
    virtual void ResetBitCount();
    virtual void SetBitCount(uint32_t uiBits);
    virtual void InitRdCtxOnCtb();
    virtual void LoadRdCtxToUse(int iDepth);
    virtual void StoreRdCtx(int, int);
    virtual void StoreRdCtxSplit(int);
    virtual void CopyIntra4x4ChromaCtx();
    virtual void SwitchRdCtxPingpBuf(int);
    virtual void ReservRdCtx(int);
    virtual void RestoreRdCtx(int);
    // Whole bits (rounded) of prev_intra_luma_pred_flag.
    virtual uint32_t CountPrevIntraPredFlag(int iFlag);
    // Cost of split_cu_flag at the CU's depth, times iLambda.
    virtual uint32_t CountSplitFlag(TCodingUnit* cu, int iFlag);
    // Cost of cu_skip_flag 1 and the merge index, times iLambda plus a
    // bias that favours skipping at very low QPs.
    virtual uint32_t CountSkipMode(TCodingUnit* cu);
    // Adds the intra CU header of the trial: skip and prediction-mode flags
    // in P slices, part_mode, luma and chroma modes.
    virtual uint32_t CountIntraCuPu(TCodingUnit* cu);
    // Adds intra_chroma_pred_mode for chroma mode iChromaMode of the CU's
    // first PU.
    virtual uint32_t CountIntraDirChroma(TCodingUnit* cu, int iChromaMode);
    virtual uint32_t CountIntraSubdivCbfChroma(TCodingUnit* cu, TTransUnit* tu, int iCbfCb, int iCbfCr);
    // Restarts the accumulator with the inter CU header of the trial and
    // returns the accumulator.
    virtual uint32_t CountInterCuPu(TCodingUnit* cu);
    virtual uint32_t CountTuTree(TCodingUnit* cu);
    virtual uint32_t CountTuTreeDepth0(TCodingUnit* cu);
    // One luma or chroma TU of 4x4 or 8x8: its flags and, with cbf, its
    // residual estimate.
    virtual uint32_t CountOneTu_size4or8(TCodingUnit* cu, int16_t* pCoef, TTransUnit* tu, int iCbf, int iComp);
    virtual uint32_t CountCbfFlag(TTransUnit* tu, int iCbf, int iChroma);
    virtual void InitModeIntraCostOnCtbStart();
    virtual void UpdateModeIntraCost();

    // Cost of mvp_l0_flag, times iSqrtLambda.
    uint32_t CountMvp(int iMvpIdx);
    // Cost of ref_idx_l0 among iNumRef pictures (at least 2), times iSqrtLambda.
    uint32_t CountRefIdx(int iRefIdx, int iNumRef);
    // Adds one bit per last-position prefix bin and the suffix bits.
    uint32_t EncodeLastSigPos(int x, int y, int iLog2Size);

    TEncParam* m_pEncParam;
    TCtbInfo* m_pCtbInfo;
    CBitCounterCommon* m_pCounter;

private:
    uint32_t CountRefIdxBits(int iRefIdx, int iNumRef);
    uint32_t CountMvdComponent(int d);
    uint32_t CountChromaMode(const TPredUnit* pu, int iChromaMode);
};

// Rate costs of the intra luma modes for the CTB: n and m are the whole bits
// of prev_intra_luma_pred_flag 0 and 1.  Every mode is first marked as not
// most probable; the intra decision fills in the MPMs.
void RenewModeIntraCost(TCtbInfo* pCtbInfo, uint32_t n, uint32_t m);

// Bias added to the lambda of a skip cost at the picture QP.
int SkipModeBias(int iQp);

}  // namespace h265_codec
