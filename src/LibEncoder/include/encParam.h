// TEncParam: the parameter block of one encoder instance, read by every
// module.  It holds the settings derived from the configuration, picture and
// CTB geometry, coding-tool switches, the per-picture values the picture
// pipeline sets before each picture, and pointers to the shared objects of
// the encoder.  It lives in the encoder's private pool.
#pragma once

#include <cstdint>

#include "ZU265EncDef.h"
#include "memAlloc.h"
#include "sliceType.h"

namespace h265_codec {

typedef uint8_t bool8;  // one byte, 0 or 1

struct TInputPic;
class GopStructure;
struct SRefPicture;
struct TRefListLX;
struct TFrameInfo;
class CEncRCBase;
struct TMvdCostTable;
struct VPS;
struct SPS;
struct PPS;
struct slice_segment_header;

constexpr int kLambdaTabSize = 104;  // 52 sqrt-lambdas, then 52 lambdas, by QP
constexpr int kVpsRecordNum = 5;

struct TEncParam {
    int32_t eAppType;              // ZU265EncAppType of the configuration
    int32_t iNonRefTemporalLayer;  // layer not kept for reference, 0..3
    int32_t iMaxRefNum;
    double dFrameRate;
    int32_t aiPeriod[3];           // [0] == 1: intra-only reference structure
    int32_t iGopSize;              // GOP length for rate control
    bool8 bRcEnable;
    bool8 bRcCtbEstimate;          // per-CTB QP estimate during the picture
    int32_t iBitRate;
    bool8 bAlphaRefStruct;
    int32_t iSrcWidth, iSrcHeight;  // configured size
    int32_t iPicWidth, iPicHeight;  // coded size, multiples of 8
    int32_t iPicWidthbyCtb, iPicHeightbyCtb;
    int32_t iNumCtbInPic;
    int32_t iMinQp, iMaxQp;
    int32_t iQp;                   // picture QP; during a picture the CTB QP
    int32_t iQpSum, iQpCount;      // CTB QP statistics of the current picture
    float fAvgQp;                  // mean CTB QP of the last picture
    int32_t iBaseQp;
    bool8 bReEncode;
    SLICE_TYPE eSliceType;         // of the current picture
    int32_t iPoc;
    int32_t iPrevAnchorPoc;
    int32_t iAnchorPoc;            // latest I picture or frame-type-1 picture
    int32_t iMinRefPoc;            // lowest POC the current P picture may reference
    int32_t iLastCtbWidth, iLastCtbHeight;  // last CTB column / row, 64 when whole
    int32_t iMaxCuDepth;           // 3
    int32_t iLog2MinCuSize;        // 3
    int32_t iLog2MaxTuSize;        // 5
    int32_t iLog2MinTuSize;        // 2
    int32_t iMaxTuDepth;           // 0
    int32_t iPrevQp;               // QP predictor carried from CTB to CTB
    int32_t iMeRange;              // 512 with content search, else 64
    int16_t* pLambdaTabP;          // kLambdaTabSize entries per temporal layer
    int16_t* pLambdaTabI;          // the I table, behind the P tables
    int16_t* pSqrtLambdaRow;       // current picture's 52 sqrt-lambdas
    int16_t* pLambdaRow;           // current picture's 52 lambdas
    uint16_t* pMvdCostSet;
    int32_t iNumMvdCostSets;       // highest temporal layer + 1
    bool8 bDeblock, bSao, bCuQpDelta, bAlphaPlane;
    int32_t iMeMethod;             // 0 diamond, 1 content search
    int32_t bFastSubPelMe;
    bool8 bIntraNxNInP, bIntraNxNInI, bTransSkipTrial, bFastCu;
    int32_t bIntraFullSearch;
    bool8 bWppEnable;
    int32_t iThreadNum;            // at least 1
    int32_t iWppTaskNum;           // iThreadNum clamped to 1..iPicHeightbyCtb
    TInputPic* pCurInputPic;
    GopStructure* pGopStructure;
    SRefPicture* pCurRecPic;
    TRefListLX* pRefPicList;
    TFrameInfo* pFrameInfo;
    CEncRCBase* pRcPlugin;
    TMvdCostTable* pMvdCostTable;
    VPS* pVps[kVpsRecordNum];      // filled alike; the first is written
    SPS* pSps;
    PPS* pPps;
    slice_segment_header* pSliceHeader;
    TMemPool* pMemPool;            // every block of the encoder comes from it
    int32_t iQualityFactor;        // 0..100; above 0 enables adaptive quantisation
    float fQualityQp;
};

}  // namespace h265_codec
