// CEncCuMd: the base of the coding-unit mode deciders.  The coding-quadtree
// decision (CEncCtbMD) sees a decider only through the virtual operations
// below: an early skip before the children are decided, the unsplit trials of
// a CU, and the store that commits a chosen CU into the CTB's reconstruction,
// coefficient buffers and neighbour records.
//
// Competing results of a CU live in its twelve ping-pong buffer sets
// (TCodingUnit apPredBuf / apResiBuf):
//   0, 1             reconstruction and levels of the inter 2Nx2N trials;
//   2                motion-compensated prediction of the inter trial;
//   2, 3             the intra trial's working sets;
//   4 + 2d, 5 + 2d   merge candidates tried as skip by a CU of depth d.
// A result names its sets in TMdResult pingpangIdx / pingpangChromaIdx; -1
// means the decider already wrote that plane group into the CU's own apRec
// and apCoef.
#pragma once

#include <cstdint>

#include "CtbDefine.h"
#include "bitCounterRough.h"
#include "encParam.h"

namespace h265_codec {

class CEncCuMd {
public:
    CEncCuMd(TEncParam* param, TCtbInfo* ctbInfo, CBitCounterRough* bitCounter);
    virtual ~CEncCuMd();
    CEncCuMd(const CEncCuMd&) = delete;
    CEncCuMd& operator=(const CEncCuMd&) = delete;

    // Slice type 2 (I): the intra decider of I slices.  Any other slice
    // type: the decider of P slices.  Null when no object could be made.
    static CEncCuMd* createCuMd(TEncParam* param, TCtbInfo* ctbInfo, CBitCounterRough* bitCounter,
                                int sliceType);
    // Null does nothing.
    static void destroyCuMd(CEncCuMd* md);

    // Called at the start of every task, before its first CTB.
    virtual void initOnTaskStart();
    // Nonzero low 16 bits: the CU is taken as a skip CU at once.  The base
    // clears bMergeFlag of pTmpMdRt and offers no skip.
    virtual int32_t earlySkipDecision(TCodingUnit* cu);
    // Runs the unsplit trials and returns uiBestCost; the base returns 0.
    virtual uint32_t processCuMd(TCodingUnit* cu);
    // Commits the result at pBestMdRt: neighbour records (cCuQp must be set),
    // reconstruction of the sets it names into apRec, and the levels of each
    // component with coded blocks into apCoef.
    virtual void storeCodingParam(TCodingUnit* cu);

protected:
    TEncParam* m_pParam;
    TCtbInfo* m_pCtbInfo;
    TCtbCache* m_pCtbCache;
    CBitCounterRough* m_pBitCounter;
};

}  // namespace h265_codec
