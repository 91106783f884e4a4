// CInterMD: the coding-unit decider of P slices.
//
// Per CU, before its children are decided, earlySkipDecision tries every
// merge candidate as a skip CU (SSE of the three planes plus the skip's
// lambda-weighted bits), keeps the cheapest as the CU's skip result and
// reports whether its residual is small enough in the transform domain to
// stop at once (the early skip, kernels of earlySkip.h).  When the CU is then
// tried unsplit, processCuMd runs one inter trial: a 2Nx2N prediction unit
// whose list-0 vector comes from a search over every list-0 reference
// picture, its residual coded in one transform unit of the CU's size (four
// 32x32 for a 64x64 CU), each transform block's levels kept only when they
// pay for their bits; when the best result then codes a residual, the owned
// intra decider competes too.
//
// Ping-pong sets: 4 + 2d and 5 + 2d hold the skip candidates' predictions of
// a CU at depth d (the winner's survives the children's decisions), set 2 the
// inter prediction, sets 0 and 1 alternately the inter trials'
// reconstruction and levels.  Results move by swapping pTmpMdRt and
// pBestMdRt, never by copying.
//
// The candidate builders, the motion search steps and the motion
// compensation are reached through the function members below, which init()
// and initOnTaskStart() point at the encoder's implementations.
#pragma once

#include <cstdint>

#include "CtbDefine.h"
#include "bitCounterRough.h"
#include "encCuMd.h"
#include "encParam.h"

namespace h265_codec {

// Merge list of a PU (and, with one reference, its AMVP list).
typedef void (*InterMergeCandsFunc)(TPredUnit* pu, TEncParam* param);
// AMVP list of a PU for one list-0 reference (pu, param, refIdx, list).
typedef void (*InterMvpCandsFunc)(TPredUnit* pu, TEncParam* param, int refIdx, int list);
// Start point of the search (param, ctb, pu, me, flag).
typedef void (*InterMeInitPointFunc)(TEncParam* param, TCtbInfo* ctb, TPredUnit* pu, tME* me, bool flag);
// Integer search; leaves mvBest and uiMeCost and returns uiMeCost.
typedef uint32_t (*InterIntegerMeFunc)(TEncParam* param, TCtbInfo* ctb, TPredUnit* pu, tME* me);
// Steps of the fast sub-sample search.
typedef void (*InterSubMeHpelFunc)(TPredUnit* pu, tME* me, TCtbCache* cache, uint32_t out[8]);
typedef void (*InterSubMeQpelFunc)(TPredUnit* pu, tME* me, TCtbCache* cache, int32_t phi, uint32_t out[8]);
typedef void (*InterSubMeSquareFunc)(TPredUnit* pu, tME* me, TCtbCache* cache, InterSubMeHpelFunc hpel,
                                     InterSubMeQpelFunc qpel);
// Motion compensation of a PU into three planes (luma stride 64, chroma 32).
typedef void (*InterPredictPuFunc)(uint8_t** dst, TEncParam* param, TPredUnit* pu, TCtbCache* cache);
// The same, luma copied from where the real-filter sub-sample search left it.
typedef void (*InterPredictPuCopyLumaFunc)(uint8_t** dst, TEncParam* param, TPredUnit* pu, TCtbCache* cache,
                                           tME* me);

// Sets the PU's position in the picture and the full-sample search window
// that keeps the whole block inside the picture; clears bPuMergeFlag.
void initMotionSearch(TEncParam* param, TPredUnit* pu, tME* me, TCtbInfo* ctbInfo);

class CInterMD : public CEncCuMd {
public:
    typedef int32_t (CInterMD::*SkipDecisionHook)(TCodingUnit* cu);

    // Makes the intra decider of P CUs ("bad pointer" when it cannot be
    // made; the intra trial is then left out), then init().
    CInterMD(TEncParam* param, TCtbInfo* ctbInfo, CBitCounterRough* bitCounter);
    ~CInterMD() override;

    // Picks the candidate builders for the number of list-0 references.
    void initOnTaskStart() override;
    // Runs the skip hook: 1 when the CU is taken as a skip CU at once.
    int32_t earlySkipDecision(TCodingUnit* cu) override;
    // The inter 2Nx2N trial, then the intra trial when the best result codes
    // a residual; returns uiBestCost.
    uint32_t processCuMd(TCodingUnit* cu) override;

    // Sets the skip hook, the search steps and the motion compensation.
    virtual void init();
    // Searches the PU's list-0 vector and writes its prediction into set 2.
    virtual void motionSearch(TCodingUnit* cu, TPredUnit* pu);

    // Steps of the decision (public for tests).
    int32_t skipFastDecision(TCodingUnit* cu);
    // Block-wise early-skip test of one plane (comp 0 luma, 1 Cb, 2 Cr) of
    // the prediction at `plane` (the CU's position, stride 64 or 32).
    int32_t earlyskipCheck(TCodingUnit* cu, uint8_t* plane, int comp);
    uint32_t checkInterPu2Nx2N(TCodingUnit* cu);
    uint32_t motionSearchL0(TPredUnit* pu);
    uint32_t tuDecision(TCodingUnit* cu);
    // Transform, quantisation, keep rule and reconstruction of one component
    // of one TU; advances `levels` past the TU's levels and returns the
    // component's SSE after the decision.
    uint32_t reconstruct(TCodingUnit* cu, TTransUnit* tu, int comp, int16_t*& levels);

    CEncCuMd* intraMd() const { return m_pIntraMd; }

protected:
    CEncCuMd* m_pIntraMd = nullptr;
    SkipDecisionHook m_pfnSkipDecision = nullptr;
    InterIntegerMeFunc m_pfnIntegerMe = nullptr;
    InterSubMeSquareFunc m_pfnSubMeSquare = nullptr;
    InterSubMeHpelFunc m_pfnSubMeHpel = nullptr;
    InterSubMeQpelFunc m_pfnSubMeQpel = nullptr;
    InterMergeCandsFunc m_pfnGetMergeCands = nullptr;
    InterMvpCandsFunc m_pfnGetMvpCands = nullptr;
    InterMeInitPointFunc m_pfnMeInitPoint = nullptr;
    InterPredictPuFunc m_pfnPredictPu = nullptr;          // InterpolatePu
    InterPredictPuCopyLumaFunc m_pfnPredictPuCopyLuma = nullptr;  // InterpolatePuCopyLuma
    const InterPredictPuFunc* m_pfnPredictByDir = nullptr;  // by inter direction (g_interpolationPuFuncs)
    uint32_t m_uiHeaderBits = 0;
    uint32_t m_uiBestCost = 0;
    int32_t m_iPartMode = 0;
    int32_t m_iCurPingpang = 0;
    int32_t m_iPredPingpang = 2;
};

}  // namespace h265_codec
