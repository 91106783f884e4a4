// Merge and AMVP candidate lists of a P-slice prediction unit, built from
// the five spatial neighbours (A0 below-left, A1 left, B2 above-left, B1
// above, B0 above-right; TPredUnit pNborA0 .. pNborB0) as an HEVC decoder
// derives them: no temporal candidate, list 0 only.  A neighbour is usable
// when its record is coded and inter; its reference index and vector are
// those of its record.
//
// Two builders per list: one for pictures with a single list-0 reference
// (no reference comparison, no scaling, both lists in one pass) and one for
// several references.  The merge list stops after the first zero candidate
// that adds something (single reference: none when a spatial candidate
// already has the zero vector), so it is a prefix of the decoder's
// five-entry list.
#pragma once

#include "CtbDefine.h"
#include "mvType.h"

namespace h265_codec {

struct TEncParam;

// (pu, param, reference index, list)
typedef void (*MvpCandsFunc)(TPredUnit* pu, TEncParam* param, int refIdx, int list);
typedef void (*MergeCandsFunc)(TPredUnit* pu, TEncParam* param);

// cand = {mv, reference refIdx, list 0 only}.
void GetMvCandP(TMVCand& cand, MVType mv, int refIdx);

// Merge list (aMergeCand, cNumMergeCand) and the AMVP list of reference 0
// (aMvpCand), for one list-0 reference.
void GetMergeMvpCandsForP_SingleRef(TPredUnit* pu, TEncParam* param);
// Merge list with several list-0 references (param->pRefPicList).
void GetMergeCandsForP(TPredUnit* pu, TEncParam* param);
// AMVP list (aMvpCand) for list-0 reference refIdx; vectors of neighbours
// that use another reference are scaled by picture-order distance (current
// POC param->iPoc, reference POCs from the list).  `list` is not read.
void GetMvpCandsForP(TPredUnit* pu, TEncParam* param, int refIdx, int list);
// Does nothing: with one reference the merge builder has filled aMvpCand.
void GetMvpCandsForP_null(TPredUnit* pu, TEncParam* param, int refIdx, int list);

// A neighbour vector taken from a reference picture at POC distance td
// (current - neighbour's reference) to the target at distance tb.
MVType ScaleMvByPocDistance(MVType mv, int tb, int td);

}  // namespace h265_codec
