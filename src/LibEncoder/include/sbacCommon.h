// CSbacCommon: the parts of the CTB syntax shared by the CABAC writer and
// the rough bit estimator - split flags, skip flag, merge index, QP delta,
// Exp-Golomb bypass codes and the walk over a CU's transform tree with its
// split_transform_flag, cbf flags and residual blocks.
//
// It is a template over the engine that receives the bins:
//   EncodeBin(int ctx, uint32_t bin), EncodeBinBypass(uint32_t mask),
//   EncodeBinsBypass(uint32_t bins, int count).
// With CEncCabacEngine the bins are coded; with CCabacCounterRough
// (bitCounterRough.h) their cost is added up.  Residual blocks go to the
// sink's EncodeCoeffNxN.
#pragma once

#include <cassert>
#include <cstdint>

#include "CtbDefine.h"
#include "cabacContexts.h"
#include "encParam.h"
#include "refManager.h"
#include "sbacSink.h"

namespace h265_codec {

// Pictures in reference list 0 (1 when there are no lists).
inline int NumRefIdxL0(const TEncParam* p) { return p->pRefPicList ? p->pRefPicList->aiNumRefIdx[0] : 1; }

// Whether the TU's part of a CU-wide coded-block-flag mask is set.
inline bool TuCbf(uint16_t cuMask, const TTransUnit* tu) {
    return ((cuMask >> tu->ucCbfShift) & tu->usCbfMask) != 0;
}

// Scan index of a component of a TU in a CU (intra CUs use the intra one).
inline int TuScanIdx(const TTransUnit* tu, int comp, bool intra) {
    return tu->aucScanIdx[comp > 0 ? 1 : 0][intra ? 1 : 0];
}

template <class TEngine>
class CSbacCommon : public TEngine {
public:
    CSbacCommon(TEncParam* pEncParam, CSbacSink* pSink, TCtbInfo* pCtbInfo)
        : m_pEncParam(pEncParam), m_pSink(pSink), m_pCtbInfo(pCtbInfo) {}
    ~CSbacCommon() override = default;

    // Coefficient planes (z-order of 4x4 luma units) of the CU whose
    // transform tree is walked next: the CU's final levels for the writer,
    // a trial's levels for the estimator.
    void SetCoefSets(int16_t* pCoefY, int16_t* pCoefU, int16_t* pCoefV) {
        m_apCoef[0] = pCoefY;
        m_apCoef[1] = pCoefU;
        m_apCoef[2] = pCoefV;
    }

    // The split_cu_flag bins coded in front of a CU (its ancestors' flags that
    // it is the first to reach, then its own 0 when it could split further).
    // Context: how many of the left and above CUs are deeper than the flag.
    void EncodeSplitFlags(const TCodingUnit* cu) {
        const int n = cu->ucNumSplitFlags;
        const int left = NborDepth(cu->apNbor[1]->uiInfo), above = NborDepth(cu->apNbor[2]->uiInfo);
        for (int i = n - 1; i >= 0; --i) {
            const int d = cu->ucSplitFlagDepth + n - 1 - i;
            this->EncodeBin(CTX_SPLIT_CU_FLAG + (d < left) + (d < above), (cu->ucSplitFlagBits >> i) & 1);
        }
    }

    // One split_cu_flag at the CU's own depth.
    void EncodeSplitFlag(const TCodingUnit* cu, uint32_t bin) {
        const int d = cu->ucDepth;
        this->EncodeBin(CTX_SPLIT_CU_FLAG + (d < NborDepth(cu->apNbor[1]->uiInfo)) +
                            (d < NborDepth(cu->apNbor[2]->uiInfo)),
                        bin);
    }

    // cu_skip_flag; the context counts skipped CUs left and above.
    void EncodeSkipFlag(const TCodingUnit* cu, uint32_t bin) {
        this->EncodeBin(CTX_CU_SKIP_FLAG + NborIsSkip(cu->apNbor[1]->uiInfo) + NborIsSkip(cu->apNbor[2]->uiInfo),
                        bin);
    }

    // merge_idx of five candidates: truncated unary, first bin with a context.
    void EncodeMergeIdx(int idx) {
        assert(idx >= 0 && idx <= 4);
        this->EncodeBin(CTX_MERGE_IDX, idx > 0);
        if (idx == 0) return;
        const int ones = idx - 1;
        const int count = ones + (idx < 4 ? 1 : 0);
        if (count > 0) this->EncodeBinsBypass(((1u << ones) - 1) << (count - ones), count);
    }

    // Exp-Golomb code of order k in bypass bins: a prefix of ones, a 0, then
    // k suffix bits (k grows with every prefix one).
    void WriteEpExGolomb(uint32_t value, int k) {
        uint32_t bins = 0;
        int numBins = 0;
        while (value >= (1u << k)) {
            value -= 1u << k;
            bins = (bins << 1) | 1;
            ++numBins;
            ++k;
        }
        bins <<= 1;
        ++numBins;
        bins = (bins << k) | value;
        numBins += k;
        assert(numBins <= 32 && "numBins <= 32");
        this->EncodeBinsBypass(bins, numBins);
    }

    // cu_qp_delta_abs and its sign for the CTB's iDQp; marks it done.
    void EncodeQpDelta() {
        const int dqp = m_pCtbInfo->iDQp;
        const uint32_t v = static_cast<uint32_t>(dqp < 0 ? -dqp : dqp);
        if (v == 0) {
            this->EncodeBin(CTX_CU_QP_DELTA_ABS, 0);
        } else {
            const uint32_t prefix = v < 5 ? v : 5;
            this->EncodeBin(CTX_CU_QP_DELTA_ABS, 1);
            for (uint32_t i = 1; i < prefix; ++i) this->EncodeBin(CTX_CU_QP_DELTA_ABS + 1, 1);
            if (v < 5) {
                this->EncodeBin(CTX_CU_QP_DELTA_ABS + 1, 0);
            } else {
                WriteEpExGolomb(v - 5, 0);
            }
            this->EncodeBinBypass(dqp < 0 ? 0xFFFFFFFFu : 0u);
        }
        m_pCtbInfo->bDQpDone = true;
    }

    // The transform tree of a CU result: split_transform_flag where the CU
    // allows a choice, cbf_cb/cbf_cr/cbf_luma, the QP delta with the first
    // residual of the CTB, and the residual blocks through the sink.  The
    // tree is split uniformly down to the result's TU size.
    void EncodeTransformTree(TCodingUnit* cu, TMdResult* md) {
        const int a = cu->ucLog2Size, b = md->ucTuLog2Size;
        assert(b <= a && a - b <= 2);
        if (b == 2) {
            EncodeTu4x4(cu, md);
            return;
        }
        EncodeTuNode(cu, md, 0, 0, a - b, true, true);
    }

    // The transform tree of a CU whose TUs are 4x4: 8x8 groups, each with
    // four luma blocks and one 4x4 block per chroma component coded after
    // the fourth luma block.
    void EncodeTu4x4(TCodingUnit* cu, TMdResult* md) {
        const int d = cu->ucLog2Size - 2;
        assert(d == 1 || d == 2);
        if (d == 2) {
            const TTransUnit* top = md->pTuByDepth[0];
            EncodeSplitTransform(cu, md, 0, 1);
            const bool u = TuCbf(md->cbf.cbfU, top), v = TuCbf(md->cbf.cbfV, top);
            this->EncodeBin(CTX_CBF_CHROMA, u);
            this->EncodeBin(CTX_CBF_CHROMA, v);
            for (int g = 0; g < 4; ++g) EncodeGroup4x4(cu, md, 1, g, u, v);
        } else {
            EncodeGroup4x4(cu, md, 0, 0, true, true);
        }
    }

    TEncParam* m_pEncParam;
    CSbacSink* m_pSink;
    TCtbInfo* m_pCtbInfo;

protected:
    bool IsIntraNxN(const TMdResult* md) const { return !md->bInterFlag && md->ucPartMode == 3; }

    // split_transform_flag at a depth of the tree, when the CU offers a
    // choice there; the first split of an intra NxN CU is implied.
    void EncodeSplitTransform(const TCodingUnit* cu, const TMdResult* md, int depth, uint32_t bin) {
        if (!cu->abTuDepthOn[depth] || (depth == 0 && IsIntraNxN(md))) return;
        this->EncodeBin(CTX_SPLIT_TRANSFORM_FLAG + 5 - (cu->ucLog2Size - depth), bin);
    }

    void EncodeTuNode(TCodingUnit* cu, TMdResult* md, int depth, int idx, int leafDepth, bool parentU,
                      bool parentV) {
        TTransUnit* tu = md->pTuByDepth[depth] + idx;
        EncodeSplitTransform(cu, md, depth, depth < leafDepth);
        bool u = false, v = false;
        if (depth == 0 || parentU) {
            u = TuCbf(md->cbf.cbfU, tu);
            this->EncodeBin(CTX_CBF_CHROMA + depth, u);
        }
        if (depth == 0 || parentV) {
            v = TuCbf(md->cbf.cbfV, tu);
            this->EncodeBin(CTX_CBF_CHROMA + depth, v);
        }
        if (depth < leafDepth) {
            for (int k = 0; k < 4; ++k) EncodeTuNode(cu, md, depth + 1, idx * 4 + k, leafDepth, u, v);
            return;
        }
        const bool intra = !md->bInterFlag;
        bool y = TuCbf(md->cbf.cbfY, tu);
        if (intra || depth > 0 || u || v) {
            this->EncodeBin(CTX_CBF_LUMA + (depth == 0 ? 1 : 0), y);
        } else {
            y = true;  // implied: an inter tree without chroma codes luma
        }
        if ((y || u || v) && !m_pCtbInfo->bDQpDone) EncodeQpDelta();
        const int log2 = tu->ucLog2Size, log2C = tu->ucLog2SizeC;
        if (y) m_pSink->EncodeCoeffNxN(m_apCoef[0] + tu->sCoefOffset, tu, TuScanIdx(tu, 0, intra), log2, 0);
        if (u) m_pSink->EncodeCoeffNxN(m_apCoef[1] + tu->sCoefOffset / 4, tu, TuScanIdx(tu, 1, intra), log2C, 1);
        if (v) m_pSink->EncodeCoeffNxN(m_apCoef[2] + tu->sCoefOffset / 4, tu, TuScanIdx(tu, 2, intra), log2C, 2);
    }

    // One 8x8 node at `depth` whose children are 4x4 luma TUs.
    void EncodeGroup4x4(TCodingUnit* cu, TMdResult* md, int depth, int idx, bool parentU, bool parentV) {
        TTransUnit* group = md->pTuByDepth[depth] + idx;
        EncodeSplitTransform(cu, md, depth, 1);
        bool u = false, v = false;
        if (depth == 0 || parentU) {
            u = TuCbf(md->cbf.cbfU, group);
            this->EncodeBin(CTX_CBF_CHROMA + depth, u);
        }
        if (depth == 0 || parentV) {
            v = TuCbf(md->cbf.cbfV, group);
            this->EncodeBin(CTX_CBF_CHROMA + depth, v);
        }
        const bool intra = !md->bInterFlag;
        TTransUnit* first = md->pTuByDepth[depth + 1] + idx * 4;
        for (int k = 0; k < 4; ++k) {
            TTransUnit* tu = first + k;
            const bool y = TuCbf(md->cbf.cbfY, tu);
            this->EncodeBin(CTX_CBF_LUMA, y);
            // The chroma flags of the group count for every one of its blocks.
            if ((y || u || v) && !m_pCtbInfo->bDQpDone) EncodeQpDelta();
            if (y) m_pSink->EncodeCoeffNxN(m_apCoef[0] + tu->sCoefOffset, tu, TuScanIdx(tu, 0, intra), 2, 0);
        }
        const int scanC = TuScanIdx(first, 1, intra);
        if (u) m_pSink->EncodeCoeffNxN(m_apCoef[1] + first->sCoefOffset / 4, first, scanC, 2, 1);
        if (v) m_pSink->EncodeCoeffNxN(m_apCoef[2] + first->sCoefOffset / 4, first, scanC, 2, 2);
    }

    int16_t* m_apCoef[3] = {nullptr, nullptr, nullptr};
};

}  // namespace h265_codec
