// Intra CU deciders.  For a CU of 8x8, 16x16 or 32x32 luma samples they
// choose the partition (2Nx2N, or NxN for 8x8 CUs when switched on), the luma
// mode of each prediction unit and the chroma mode (always the derived mode),
// reconstruct the CU and leave levels, reconstruction and coded-block flags
// in the CU's result record and ping-pong sets.
//
// A luma mode is chosen in two stages: a pre-selection by SAD plus the mode's
// signalling cost (decideBestLumaModeBySad: all 35 modes in
// CIntraMDFullSearch, a coarse-to-fine search of at most 13 in CIntraMDFast),
// then one reconstruction of the winner with a rate-distortion cost.  The
// pre-selection alternates its predictions between sets 2 and 3, so no
// prediction is ever copied; chroma works in set 2 (and 3 as scratch).
//
// 64x64 CUs are never coded intra.
#pragma once

#include <cstdint>

#include "CtbDefine.h"
#include "encCuMd.h"
#include "intraPred.h"
#include "sad.h"

namespace h265_codec {

class CIntraMDFullSearch : public CEncCuMd {
public:
    // NxN of 8x8 CUs is tried when bIntraNxNInI (bIntraSlice) or
    // bIntraNxNInP (otherwise) is set.
    CIntraMDFullSearch(TEncParam* param, TCtbInfo* ctbInfo, CBitCounterRough* bitCounter, bool bIntraSlice);
    ~CIntraMDFullSearch() override;

    // A CIntraMDFullSearch when bIntraFullSearch is set, else a CIntraMDFast;
    // null when no object could be made.
    static CIntraMDFullSearch* createIntraMd(TEncParam* param, TCtbInfo* ctbInfo, CBitCounterRough* bitCounter,
                                             bool bIntraSlice);

    // 0xFFFFFFF (nothing touched) for a 64x64 CU; the NxN decision for an 8x8
    // CU when NxN is on; the 2Nx2N trial otherwise.  Returns the trial's cost;
    // the CU's best result is replaced only when the trial is cheaper.
    uint32_t processCuMd(TCodingUnit* cu) override;

    // Pre-selection of a PU's luma mode: leaves cLumaMode, cMpmIdx, bIsMpm,
    // the winner's prediction in the set other than pingpangIdx of pTmpMdRt,
    // and returns the winner's SAD plus mode cost.  Tries modes 0..34.
    virtual uint32_t decideBestLumaModeBySad(TCodingUnit* cu, TPredUnit* pu, IntraPredFunc* predictors,
                                             SadFunc sad);

    // Steps shared by the trials (public for tests).
    uint32_t intraCuMd(TCodingUnit* cu);
    uint32_t intraCuMdWith4x4(TCodingUnit* cu);
    uint32_t intraCuMd4x4(TCodingUnit* cu, uint32_t& chromaDist, uint32_t& chromaBits, CbfType& cbf);
    // One component of a 4x4 TU, with the transform-skip trial; adds its SSE
    // to dist and returns its bits (1/32768-bit units).
    uint32_t intraReconstruct_4x4(TCodingUnit* cu, TTransUnit* tu, int comp, uint8_t* dst, uint32_t& dist);
    void decideBestLumaMode(TCodingUnit* cu, TPredUnit* pu, TTransUnit* tu);
    void intraReconstructY_2Nx2N(TCodingUnit* cu, TTransUnit* tu, uint8_t* dst);
    void intraReconstructUV_2Nx2N(TCodingUnit* cu, TPredUnit* pu, TTransUnit* tu);
    // Cb and Cr prediction of the TU with the PU's chroma mode into the chroma
    // set in use.
    void intraPredictUV(TCodingUnit* cu, TPredUnit* pu, TTransUnit* tu);
    void fillTmpMdRtForIntra(TCodingUnit* cu, int partMode);

    // The three most probable modes of a PU from left candidate a and above
    // candidate b.
    static void deriveMpmList(int a, int b, int8_t mpm[3]);
    // Loads the unfiltered and smoothed luma reference lines of pu (N-wide)
    // for availability index avail (bits: 1 below-left, 2 left, 4 top,
    // 8 above-right).
    void IntraPredLoadRefY(TPredUnit* pu, int avail);
    // Loads the Cb and Cr lines of an M-wide chroma block of pu.
    void IntraPredLoadRefUV(TPredUnit* pu, int avail, int M, int numBelowLeft, int numAboveRight);
    // Availability index of a PU from its neighbour records.
    int intraAvailIdx(const TPredUnit* pu) const;

protected:
    // Evaluates one mode in the pre-selection (see decideBestLumaModeBySad).
    void evalLumaMode(TCodingUnit* cu, TPredUnit* pu, IntraPredFunc* predictors, SadFunc sad, int mode,
                      uint32_t& best);

    bool m_bTryNxN;
};

class CIntraMDFast : public CIntraMDFullSearch {
public:
    CIntraMDFast(TEncParam* param, TCtbInfo* ctbInfo, CBitCounterRough* bitCounter, bool bIntraSlice)
        : CIntraMDFullSearch(param, ctbInfo, bitCounter, bIntraSlice) {}
    ~CIntraMDFast() override;

    // Planar, DC and five angular anchors (moved onto the angular MPMs of
    // their group), then, when an angular mode leads, its neighbours at
    // distances 4, 2 and 1: at most 13 evaluations.
    uint32_t decideBestLumaModeBySad(TCodingUnit* cu, TPredUnit* pu, IntraPredFunc* predictors,
                                     SadFunc sad) override;

    // The five anchors for the PU's MPM list (public for tests).
    static void fastAnchors(const int8_t mpm[3], int anchors[5]);
};

}  // namespace h265_codec
