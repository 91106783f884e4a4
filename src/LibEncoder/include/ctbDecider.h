// The CTB coding-quadtree decider used by the CTB encoder, CEncCtbMD.  When
// the full decision (ctbMd.h) is part of the build it is used; until then a
// plain decider stands in for it: every coding unit of the CTB is an 8x8
// intra unit predicted in DC mode (chroma derived) with its residual coded
// at the CTB's QP, in I and in P slices alike.  The plain decider produces
// exactly the records the full one hands on: the chosen-CU list, results,
// prediction and transform units, levels, reconstruction and neighbour
// records.
#pragma once

#if __has_include("ctbMd.h")
#include "ctbMd.h"
#define H265_CTB_DECIDER_PLAIN 0
#else
#define H265_CTB_DECIDER_PLAIN 1

#include "CtbDefine.h"
#include "bitCounterRough.h"
#include "encParam.h"

namespace h265_codec {

class CEncCtbMD {
public:
    CEncCtbMD(TEncParam* param, TCtbInfo* ctbInfo, CBitCounterRough* bitCounter, int sliceType);
    virtual ~CEncCtbMD();
    CEncCtbMD(const CEncCtbMD&) = delete;
    CEncCtbMD& operator=(const CEncCtbMD&) = delete;

    // Decides, reconstructs and lists the coding units of the CTB at
    // pCurAddr of the CTB state.
    void processCtb();
    void InitOnTaskStart() {}

private:
    void processCu(TCodingUnit* cu);
    void codeCuDc(TCodingUnit* cu);

    TEncParam* m_pParam;
    TCtbInfo* m_pCtbInfo;
    int m_iSliceType;
};

}  // namespace h265_codec
#endif
