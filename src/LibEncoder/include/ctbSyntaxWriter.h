// CCtbSbac: writes the CABAC syntax of one decided CTB - SAO parameters,
// split flags, coding units (skip, merge, prediction mode, partition, intra
// modes, motion vector differences), transform trees and residual blocks -
// into the substream buffer of the CTB encoder's current task.
//
// The syntax is that of I and P slices with 4:2:0 chroma, no PCM, no
// transquant bypass, no sign data hiding and no asymmetric partitions.  The
// CTB encoder makes one writer, starts its engine at every task
// (GetEngine()->initSlice / initSliceWPP on the substream buffer) and calls
// processCtbSbac once per CTB after the mode decision and the SAO decision.
#pragma once

#include <cstdint>

#include "CtbDefine.h"
#include "EncCabac.h"
#include "encParam.h"
#include "frameInfo.h"
#include "memAlloc.h"
#include "sbacCommon.h"
#include "sbacSink.h"

namespace h265_codec {

// Bytes that must be left in a substream buffer before a CTB is coded.
constexpr int kBsBufCtbMargin = 16384;

// The arithmetic coder with the shared syntax steps, plus access to its
// output position so that the substream buffer can move.
class CCtbSbacEngine : public CSbacCommon<CEncCabacEngine> {
public:
    CCtbSbacEngine(TEncParam* pEncParam, CSbacSink* pSink, TCtbInfo* pCtbInfo, uint8_t* pCtx)
        : CSbacCommon<CEncCabacEngine>(pEncParam, pSink, pCtbInfo) {
        m_pCtx = pCtx;
        m_uiRange = 510;
    }
    uint8_t*& WritePos() { return m_pCur; }
    // The output moved from oldBase to newBase (same offsets), now ending at newEnd.
    void MoveOutput(uint8_t* oldBase, uint8_t* newBase, uint8_t* newEnd) {
        m_pBufStart = newBase + (m_pBufStart - oldBase);
        m_pBufEnd = newEnd;
    }
};

class CCtbSbac : public CSbacSink {
public:
    // Takes the 185 context bytes from the parameters' pool and makes the
    // engine; isValid() tells whether both could be had.
    CCtbSbac(TEncParam* pEncParam, TCtbInfo* pCtbInfo, TCabacBsBuf* pBsBuf);
    ~CCtbSbac() override;
    CCtbSbac(const CCtbSbac&) = delete;
    CCtbSbac& operator=(const CCtbSbac&) = delete;

    bool isValid() const { return m_pCtxBuf != nullptr && m_pEngine != nullptr; }
    CCtbSbacEngine* GetEngine() { return m_pEngine; }
    const uint8_t* GetContexts() const { return m_pCtxBuf; }
    // The substream buffer of the task that codes the next CTBs.
    void SetBsBuf(TCabacBsBuf* pBsBuf) { m_pBsBuf = pBsBuf; }
    TCabacBsBuf* GetBsBuf() const { return m_pBsBuf; }

    // Codes the CTB named by pCurAddr of the CTB state: SAO, every chosen CU
    // of its list and end_of_slice_segment_flag.  H265_OK, or
    // H265_ERR_BUF_GROW when the substream buffer could not grow or the
    // coder ran out of room (the picture then fails).
    uint32_t processCtbSbac();

    // residual_coding of one block; returns 0.
    uint32_t EncodeCoeffNxN(int16_t* pCoef, TTransUnit* pTu, int iScanIdx, int iLog2Size, int iComp) override;

    // Steps of processCtbSbac, in their order.
    bool CheckBsBufEnough();
    void EncodeSaoParam();
    void InitCuSbac(TCodingUnit* cu);
    void EncodeSplitFlags(TCodingUnit* cu);
    void EncodeCodingUnitInter(TCodingUnit* cu);
    void EncodeCodingUnitIntra(TCodingUnit* cu);
    void EncodeTransformTree(TCodingUnit* cu);
    void EncodeMvd(int dx, int dy);
    void EncodeRefIdx(int idx, int numRef);
    // last_sig_coeff prefixes and suffixes; chromaMask 0 luma, ~0u chroma.
    void EncodeLastSigPos(int x, int y, int log2Size, uint32_t chromaMask);
    // coeff_abs_level_remaining of value with Rice parameter rice.
    void EncodeAbsLevelRemain(uint32_t value, int& rice);

private:
    TEncParam* m_pEncParam;
    TCtbInfo* m_pCtbInfo;
    uint8_t* m_pCtxBuf;
    CCtbSbacEngine* m_pEngine;
    TCabacBsBuf* m_pBsBuf;
};

// When 16383 bytes or fewer are left between writePos and the buffer's end:
// moves the written bytes into a pool block of twice the capacity, releases
// the old block, updates the record and writePos and prints
// "bs buffer size not enough, realloc <old capacity>"; true then.  False when
// enough room is left, or (after "ERROR: bad pointer") when no block could
// be had - pGrowFailed tells the two apart.
bool CheckBsBufReallocOnCtb(TCabacBsBuf* pBsBuf, uint8_t*& writePos, TMemPool* pMemPool,
                            bool* pGrowFailed = nullptr);

}  // namespace h265_codec
