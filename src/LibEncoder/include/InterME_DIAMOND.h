// Full-sample motion search of a 2Nx2N PU against one list-0 reference.
//
//   InterMeDia  descent over the four full-sample neighbours from mvStart:
//               each step takes the cheapest of up, down, left and right
//               (SAD + MVD cost against aMvpCand[iMvpIdx]; ties in that
//               order) while it is strictly cheaper than the centre, at most
//               iMeRange steps.  A step that would take the block beyond the
//               picture by more than kMeBorderReach samples, or a vector
//               beyond +-kMeMaxFullMv, is not taken (GetMeLimits).
//   ContentMe   InterMeDia, then CrossMe when the cost is still above
//               (w * h * qstep(QP)) >> 9.
//   CrossMe     every position of the vertical line through mvStart, then,
//               unless that got below the threshold, the horizontal line up
//               to its first position below the threshold; both lines stay
//               inside the window and -iMeRange..iMeRange - 1.
//   InterMeDiaRC the descent without MVD cost on a 32-wide block, for the
//               rate control's complexity analysis.
//
// The searches read me->iRefList, iRefIdx, iMvpIdx, mvStart, the window,
// pMvdCost and iSqrtLambda, and the PU's pSrc, iAbsX, iAbsY and aMvpCand.
// They set pRefYuv, pSrc, pRef (reference luma at mvBest), iRefStride,
// mvBest (quarter samples) and uiMeCost, and return uiMeCost.
#pragma once

#include <cstdint>

#include "CtbDefine.h"

namespace h265_codec {

struct TEncParam;

typedef uint32_t (*IntegerMeFunc)(TEncParam* param, TCtbInfo* ctb, TPredUnit* pu, tME* me);

uint32_t InterMeDia(TEncParam* param, TCtbInfo* ctb, TPredUnit* pu, tME* me);
uint32_t ContentMe(TEncParam* param, TCtbInfo* ctb, TPredUnit* pu, tME* me);
uint32_t CrossMe(TEncParam* param, TCtbInfo* ctb, TPredUnit* pu, tME* me);

// Searches the 32 x rows block src (srcStride) in the picture whose origin
// is ref (refStride) from position (x, y), at most 64 moves; each move adds
// its step (-1 or +1) to mvX or mvY.  Returns the best SAD.
int32_t InterMeDiaRC(uint8_t* ref, int32_t refStride, uint8_t* src, int32_t srcStride, int32_t rows, int32_t x,
                     int32_t y, int32_t& mvX, int32_t& mvY);

}  // namespace h265_codec
