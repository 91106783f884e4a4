// CLoopFilterCtb: the in-loop filters of the CTB its CTB encoder has just
// decided and stored into the reconstructed picture.  It deblocks the CTB
// (vertical, then horizontal edges, with the last four luma columns of the
// left CTB), chooses the CTB's SAO parameters from the deblocked samples and
// applies SAO to the earlier CTBs whose samples can no longer change:
// deblocking CTB (x, y) still changes the bottom rows of CTB (x, y - 1), the
// right columns of CTB (x - 1, y) and, through the left CTB's deferred
// columns, the bottom of CTB (x - 1, y - 1).  So CTB (x - 1, y - 1) is
// filtered after CTB (x, y), the last CTB of a row after the CTB below it,
// and the whole last row at its last CTB.  Every CTB is filtered exactly
// once, its left and upper neighbours before it.
//
// One driver per CTB encoder, used on one thread at a time.  The SAO
// objects exist only when SAO was on at construction.
#pragma once

#include "encSao.h"
#include "saoApplyOffset.h"

namespace h265_codec {

struct TEncParam;
struct TCtbInfo;

class CLoopFilterCtb {
public:
    // With bSao set, makes the SAO decider and applicator for the frame's
    // SAO records; prints "ERROR: bad pointer" when the applicator cannot
    // get its memory (isValid() then tells the caller).
    CLoopFilterCtb(TEncParam* param, TCtbInfo* ctbInfo);
    ~CLoopFilterCtb();

    // Filters the CTB at pCurAddr of the CTB info; returns 0.
    int Execute();
    // Takes over the picture this task reconstructs into.
    void InitOnTaskStart();
    // Takes over a changed picture geometry.
    void reconfig();
    // Both SAO objects exist, or SAO was off at construction.
    bool isValid() const { return m_bValid; }

    // Applies SAO to the CTBs whose deblocked samples became final.
    void applySaoOffset();

    TEncParam* m_pEncParam;
    TCtbInfo* m_pCtbInfo;
    CEncSao* m_pEncSao;
    CSaoApplyOffset* m_pSaoApply;
    bool m_bValid;  // false when SAO was on but its objects could not be made

    CLoopFilterCtb(const CLoopFilterCtb&) = delete;
    CLoopFilterCtb& operator=(const CLoopFilterCtb&) = delete;
};

}  // namespace h265_codec
