// tME: the motion-search record of one CTB encoder.  It lives in the CTB
// encoder's pool block next to TCtbInfo and TCtbCache.
#pragma once

#include <cstdint>

#include "mvType.h"

namespace h265_codec {

struct YUV;
struct TPredUnit;
struct TCtbCache;
struct tME;

// The real-filter sub-sample search.
typedef void (*SubPelMeFunc)(TPredUnit* pu, tME* me, TCtbCache* cache);

struct tME {
    int32_t iRefList;        // list being searched (always 0)
    int32_t iRefIdx;         // reference index being searched
    uint16_t* pMvdCost;      // MVD cost row of the CTB's QP, at MVD 0 (set per CTB)
    uint8_t* pMvdBits;       // MVD bit-length row, at MVD 0 (set once)
    uint8_t* pSrc;           // PU source luma in the CTB cache, stride 64
    uint8_t* pRef;           // reference luma at the current best position
    YUV* pRefYuv;            // the reference picture's padded buffer
    int32_t iRefStride;
    MVType mvStart;          // start point, full samples
    MVType mvBest;           // best vector so far, quarter samples
    int32_t iMvpIdx;         // AMVP predictor the MVD is measured against
    int16_t iMinMvX, iMaxMvX, iMinMvY, iMaxMvY;  // search window, full samples
    int32_t iSqrtLambda;     // the CTB's sqrt-lambda (set per CTB)
    uint32_t uiMeCost;       // cost of mvBest
    uint32_t uiMvpIdxBits[2];      // cost of MVP index 0 and 1 (set per CTB)
    uint32_t uiRefIdxBits[2][16];  // cost of each reference index per list (set per CTB)
    SubPelMeFunc pfSubPelMe;
    int8_t cSubPelPlaneBase;
    int8_t cSubPelList;
    int8_t acSubPelPlane[2];   // per list: sub-sample plane holding the chosen block
    int32_t aiSubPelOffset[2]; // per list: offset of that block in its plane
    uint32_t uiCrossMeThresh;  // threshold of the content search
};

}  // namespace h265_codec
