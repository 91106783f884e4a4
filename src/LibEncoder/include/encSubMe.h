// Sub-sample refinement of the full-sample vector the integer search left in
// tME (mvBest, uiMeCost, pRef): a half-sample step over the eight
// half-sample neighbours, then, when the eight half-sample SADs spread by
// more than one per sample, a quarter-sample step over the eight
// quarter-sample neighbours of the better position.  A candidate costs its
// luma SAD plus the MVD cost against aMvpCand[iMvpIdx] and replaces the best
// only when strictly cheaper.  At the end the MVD is measured against the
// other predictor too, and the predictor switches when that is cheaper.
//
// Two forms of the same search:
//   SubMeSquare  measures on bilinear sub-sample values with the
//                eight-neighbour kernels (subMeSad.h); motion compensation
//                then interpolates the PU (InterpolatePu).
//   subMeSquare  measures on the HEVC 8-tap interpolation and keeps the best
//                candidate's block in the CTB cache's sub-sample planes
//                (planes cSubPelPlaneBase and cSubPelPlaneBase ^ 1, stride
//                2 * PU width), recorded in acSubPelPlane / aiSubPelOffset
//                of list cSubPelList for InterpolatePuCopyLuma.
//
// Neighbour numbering (also the eight-neighbour kernels' output order):
// 0 up-left, 1 up, 2 up-right, 3 left, 4 right, 5 down-left, 6 down,
// 7 down-right.  The centre of the quarter step has phase index
// phi = |hy| + |hx| / 2 (0 "00", 1 "02", 2 "20", 3 "22") for the chosen
// half-sample offset (hx, hy); pRef then moves to the base sample (one
// column left when hx < 0, one row up when hy < 0).
#pragma once

#include <cstdint>

#include "CtbDefine.h"

namespace h265_codec {

extern const int8_t hpel_x[8];
extern const int8_t hpel_y[8];
extern const int8_t qpel_x[8];
extern const int8_t qpel_y[8];

typedef void (*SubMeHpelStepFunc)(TPredUnit* pu, tME* me, TCtbCache* cache, uint32_t out[8]);
typedef void (*SubMeQpelStepFunc)(TPredUnit* pu, tME* me, TCtbCache* cache, int32_t phi, uint32_t out[8]);
typedef void (*SubMeQpelRealFunc)(TPredUnit* pu, tME* me, TCtbCache* cache, uint32_t cost[8], uint32_t& best,
                                  int32_t& pos);

// ---- fast (bilinear) search -------------------------------------------------------

// Updates mvBest, uiMeCost and iMvpIdx.  uiMeCost carries no MVP-index cost
// unless the predictor switched (then it changes by the difference of the
// two rates).
void SubMeSquare(TPredUnit* pu, tME* me, TCtbCache* cache, SubMeHpelStepFunc hpelStep, SubMeQpelStepFunc qpelStep);
// out (zero on entry) receives the SADs of the eight half-sample neighbours
// of pRef, one kernel call per 8- or 16-column strip.  cache is not used.
void SubMeHpel_Fast(TPredUnit* pu, tME* me, TCtbCache* cache, uint32_t out[8]);
// The same for the quarter-sample neighbours of the centre of phase phi,
// pRef at the base sample.
void SubMeQpel(TPredUnit* pu, tME* me, TCtbCache* cache, int32_t phi, uint32_t out[8]);

// ---- real-filter search -------------------------------------------------------------

// Updates mvBest, iMvpIdx, acSubPelPlane and aiSubPelOffset; uiMeCost
// always includes the MVP-index cost of the final predictor.
void subMeSquare(TPredUnit* pu, tME* me, TCtbCache* cache);
// cost[k]: MVD cost of half-sample neighbour k.  best: the cost to beat on
// entry, the best on return; pos: the winner's index, untouched when none
// won.  Evaluation order 0, 2, 5, 7, 3, 4, 1, 6.  Returns whether the
// quarter step should run.
bool subMeHpel_RealInterp(TPredUnit* pu, tME* me, TCtbCache* cache, uint32_t cost[8], uint32_t& best, int32_t& pos);
// Hands its arguments to g_SubMeQpel_8Sad_RealInterpFunc[phi].
void subMeQpel_RealInterp(TPredUnit* pu, tME* me, TCtbCache* cache, int32_t phi, uint32_t cost[8], uint32_t& best,
                          int32_t& pos);
// Quarter-sample steps around centres of phase 00, 02, 20 and 22; evaluation
// order 0, 3, 5, 1, 6, 2, 4, 7.
void subMeQpel_8Sad_v0h0_RealInterp(TPredUnit*, tME*, TCtbCache*, uint32_t cost[8], uint32_t& best, int32_t& pos);
void subMeQpel_8Sad_v0h2_RealInterp(TPredUnit*, tME*, TCtbCache*, uint32_t cost[8], uint32_t& best, int32_t& pos);
void subMeQpel_8Sad_v2h0_RealInterp(TPredUnit*, tME*, TCtbCache*, uint32_t cost[8], uint32_t& best, int32_t& pos);
void subMeQpel_8Sad_v2h2_RealInterp(TPredUnit*, tME*, TCtbCache*, uint32_t cost[8], uint32_t& best, int32_t& pos);
extern const SubMeQpelRealFunc g_SubMeQpel_8Sad_RealInterpFunc[4];

}  // namespace h265_codec
