// CEncCtbMD: the coding-quadtree decision of one 64x64 CTB.  It walks the
// CTB's precomputed CU tree (TCtbInfo pRootCu) bottom-up: each node is
// offered an early skip, then its four children are decided, then the node is
// tried unsplit, and the cheaper of split and unsplit wins (ties go to
// unsplit).  Per-CU trials belong to the CU decider (CEncCuMd).  A chosen CU
// gets its QP and is committed at once; the chosen leaves form the CTB's list
// (TCtbInfo tCuListHead / pCuListTail, linked by pNextCu) in coding order,
// which the syntax writer and the deblocking read.
//
// Costs are unsigned 32-bit: distortion plus lambda times whole bits;
// 0xFFFFFFF marks a cost that was not evaluated.
#pragma once

#include <cstdint>

#include "CtbDefine.h"
#include "bitCounterRough.h"
#include "encCuMd.h"
#include "encParam.h"

namespace h265_codec {

constexpr uint32_t kMdCostNone = 0xFFFFFFF;

class CEncCtbMD {
public:
    // sliceType 2 (I) or 1 (P).  Reports "bad pointer" and keeps no decider
    // when none could be made.
    CEncCtbMD(TEncParam* param, TCtbInfo* ctbInfo, CBitCounterRough* bitCounter, int sliceType);
    virtual ~CEncCtbMD();
    CEncCtbMD(const CEncCtbMD&) = delete;
    CEncCtbMD& operator=(const CEncCtbMD&) = delete;

    bool isValid() const { return m_pCuMd != nullptr; }
    CEncCuMd* cuMd() const { return m_pCuMd; }

    // Called at the start of every task before its first CTB.
    void InitOnTaskStart();
    // Decides the CTB of pRootCu and builds its chosen-CU list.
    void processCtb();

    // One node; returns its cost (internal, public for tests).
    uint32_t processTree(TCodingUnit* cu);
    // QP of a chosen CU: the CTB's QP once it or a CU listed before it
    // (prev) codes a residual, else the QP predictor.
    void calcCuQP(TCodingUnit* cu, TCodingUnit* prev);

protected:
    TEncParam* m_pParam;
    TCtbInfo* m_pCtbInfo;
    CEncCuMd* m_pCuMd;
    CBitCounterRough* m_pBitCounter;
    int32_t m_iNoSplitBias;  // factor of lambda added to every unsplit cost
};

}  // namespace h265_codec
