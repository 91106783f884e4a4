// The records a CTB encoder works on while it codes one 64x64 CTB:
//   TCtbInfo   - QPs, lambdas, quantiser records, thresholds, rate tables, the
//                list of chosen coding units, availability of neighbour CTBs;
//   TCtbCache  - source, reference lines, prediction/residual sets,
//                reconstruction, coefficients, scratch, the neighbour grid;
//   TCodingUnit, TPredUnit, TTransUnit - nodes of the precomputed coding-unit
//                trees (cuTree.h builds them), which point into the cache.
// TCtbInfo, TCtbCache and the motion-search record tME share one block of the
// encoder's memory pool (createCtbInfo).  Positions are in luma samples
// relative to the CTB's top-left; luma buffers have stride 64, chroma 32.
#pragma once

#include <cassert>
#include <cstdint>

#include "mdResult.h"
#include "motionSearchRecord.h"
#include "mvType.h"
#include "nborInfo.h"
#include "quant.h"

namespace h265_codec {

struct TAddr;
struct TEncParam;

constexpr int kCtbSize = 64;
constexpr int kCtbSizeC = 32;
constexpr int kNumPingPong = 12;    // prediction/residual sets per CU
constexpr int kNumCuInTree = 85;    // 1 + 4 + 16 + 64 nodes
constexpr int kNumTuInTree = 21;    // 1 + 4 + 16 TUs of one transform tree
constexpr int kNborRows = 17;       // row 0: above the CTB
constexpr int kNborCols = 18;       // column 0: left of the CTB; 17: above-right

// The valid extent of a tree: the part of the CTB inside the picture.
struct TBlock {
    int32_t width;
    int32_t height;
};

// One transform unit of a CU's transform tree.
struct TTransUnit {
    uint8_t ucTuX, ucTuY;     // position in the CTB
    int8_t ucTuIdx;           // index at its depth, z-order
    int8_t ucLog2Size;        // luma
    int8_t ucLog2SizeC;       // chroma: luma - 1, but 2 for a 4x4 luma TU
    int8_t ucDepth;           // 0, 1 or 2 below the CU
    int8_t ucAlignDepthM1;    // max(0, ucAlignDepth - 1)
    int8_t ucAlignDepth;      // max(0, log2 CU size - GetMaxLog2Size(x, y))
    int8_t aucIdxByDepth[3];  // index of the TU and its ancestors at depths 0..2
    uint8_t ucCbfShift;       // first bit of the TU in the CU's cbf masks
    uint8_t ucZero;           // always 0
    uint8_t ucQuadY, ucQuadX; // row / column bit of the depth-1 quadrant holding the TU
    uint8_t ucQuadIdx;        // that quadrant's index
    uint16_t usCbfMask;       // 0xFFFF depth 0, 0xF depth 1, 0x1 depth 2
    int16_t sLumaOffset;      // from the CU, stride 64
    int16_t sChromaOffset;    // from the CU, stride 32
    int16_t sLumaOffsetCu;    // from the CU in a buffer as wide as the CU
    int16_t sChromaOffsetCu;  // from the CU in a chroma buffer half as wide as the CU
    int16_t sCoefOffset;      // 16 * (z-index of the TU - z-index of the CU)
    int16_t sArea;            // luma samples
    int16_t sAreaC;           // chroma samples of one plane
    union {
        uint16_t usNumNonZeroY;  // luma levels left after quantisation (0: none)
        int16_t asNumNonZero[3]; // nonzero levels per component Y, U, V
    };
    int8_t acPuIdx[4];        // per partition mode, the PU that holds the TU's top-left
    // Decision fields of the mode decision.
    uint8_t abDcOnly[3];         // per component: only the DC level is nonzero
    uint8_t abTransSkip[3];      // per component: transform skipped
    uint8_t aucScanIdx[2][2];    // [luma, chroma][inter, intra]: 0 diag, 1 hor, 2 ver
    uint8_t abBitsCached[3];     // auiCachedBits valid, per component
    uint32_t auiCachedBits[3];   // the bit estimator's residual estimate per component
};

// One prediction unit of a CU.
struct TPredUnit {
    uint8_t ucPuX, ucPuY;     // position in the CTB
    int8_t ucPartIdx;         // index in its partition
    int8_t ucPartMode;        // 0 2Nx2N, 1 2NxN, 2 Nx2N, 3 NxN
    int8_t ucNumPart;         // PUs in the partition: 1, 2, 2, 4
    int8_t ucLog2Width, ucLog2Height;
    int16_t sLumaOffset;      // from the CU, stride 64
    int16_t sChromaOffset;    // from the CU, stride 32
    int16_t sCoefOffset;      // 16 * (z-index of the PU - z-index of the CU)
    // Neighbour records in the cache's grid (the unavailable record where a
    // candidate lies outside the valid extent).
    TNborInfo* pNborIntraLeft;   // (x - 1, y)
    TNborInfo* pNborIntraAbove;  // (x, y - 1)
    TNborInfo* pNborA0;          // (x - 1, y + h)
    TNborInfo* pNborA1;          // (x - 1, y + h - 1)
    TNborInfo* pNborB2;          // (x - 1, y - 1)
    TNborInfo* pNborB1;          // (x + w - 1, y - 1)
    TNborInfo* pNborB0;          // (x + w, y - 1)
    // Intra reference sources Y, U, V: reconstruction inside the CTB, the top
    // line above it, the left column buffer left of it.
    uint8_t* apRefTop[3];        // first sample above the PU
    uint8_t* apRefTopLeft[3];    // the above-left sample
    uint8_t* apRefLeft[3];       // first sample left of the PU
    uint8_t ucLeftStrideY;       // step between left samples: 64, or 1 in the left buffer
    uint8_t ucLeftStrideC;       // 32 or 1
    uint8_t ucBelowLeftInPic;    // below-left luma samples inside the picture, 0..h
    uint8_t ucAboveRightInPic;   // above-right luma samples inside the picture, 0..w
    // Decision fields of the mode decision.
    int32_t iAbsX, iAbsY;        // position in the picture
    uint8_t* pSrc;               // source luma of the PU in the cache, stride 64
    MVType mv, mvL1, mvPred;
    int8_t cRefIdx, cRefIdxL1, cMvpIdx, cMergeIdx, cInterDir, cNumMergeCand;
    uint8_t bPuMergeFlag;
    TMVCand aMergeCand[5];
    MVType aMvpCand[2];
    int8_t cLumaMode, cChromaMode, bIsMpm, cMpmIdx;
    int8_t acMpm[3];
};

// One coding unit of a tree of 85 nodes: depth 0 at index 0, depth 1 at 1..4,
// depth 2 at 5..20, depth 3 at 21..84, each depth in z-order.
struct TCodingUnit {
    uint8_t ucCuX, ucCuY;
    int8_t ucDepth;           // 0 (64x64) .. 3 (8x8)
    int8_t ucMaxLog2Size;     // largest log2 block size aligned at (x, y)
    int8_t ucSplitFlagDepth;  // depth of the first split_cu_flag coded with this CU
    int8_t ucLog2Size;        // 6 .. 3
    bool bCuCorner;           // reaches or crosses both the right and the bottom edge
    bool bCuOutside;          // wholly outside the valid extent
    bool bCuCrossBorder;      // not wholly inside the valid extent
    int8_t ucNumSplitFlags;   // split_cu_flag bins coded right before this CU as a leaf
    uint8_t ucSplitFlagBits;  // their values, first bin highest, last in bit 0
    bool abTuDepthOn[3];      // transform-tree depths 1, 2, 3 allowed
    TNborInfo* apNbor[3];     // own top-left record, the one left of it, the one above it
    uint8_t* apSrc[3];
    uint8_t* apRec[3];
    int16_t* apCoef[3];       // z-order: 16 luma / 4 chroma levels per 4x4 unit before the CU
    uint8_t* apPredBuf[kNumPingPong][3];
    int16_t* apResiBuf[kNumPingPong][3];
    // Decision fields of the mode decision.
    uint8_t** pPredBufToUse;        // an entry of apPredBuf: the chosen luma set
    int16_t** pResiBufToUse;        // an entry of apResiBuf (or apCoef)
    uint8_t** pPredBufChromaToUse;  // the chosen chroma set
    int16_t** pResiBufChromaToUse;
    uint32_t uiBestCost;
    uint32_t uiMergeCost;
    bool bNoIntraCheck;
    bool bSplitBetter;
    int8_t cCuQp;
    bool bCodedInCtb;         // this CU or one listed before it in the CTB codes a residual
    TPredUnit* pPu2Nx2N;
    TPredUnit* apPuSplit[3];  // 2NxN (2), Nx2N (2), NxN (4)
    TMdResult* pTmpMdRt;
    TMdResult* pBestMdRt;
    TCodingUnit* apChildCu[4];  // z-order; null at the depth limit
    TCodingUnit* pNextCu;       // chosen-CU list of the CTB
    TMdResult aMdRt[2];
    // Storage of the PUs and of the two transform trees (one per result).
    TPredUnit tPu2Nx2N;
    TPredUnit atPu2NxN[2];
    TPredUnit atPuNx2N[2];
    TPredUnit atPuNxN[4];
    TTransUnit atTuTree[2][kNumTuInTree];
};

// Points the CU's chosen luma set at ping-pong set idx.
inline void getPingpangBufToUse(TCodingUnit* cu, int pingpangIdx) {
    assert((pingpangIdx>=0) && (pingpangIdx<=11));
    cu->pPredBufToUse = cu->apPredBuf[pingpangIdx];
    cu->pResiBufToUse = cu->apResiBuf[pingpangIdx];
}
// Points the CU's chosen chroma set at ping-pong set idx.
inline void getPingpangBufChromaToUse(TCodingUnit* cu, int pingpangChromaIdx) {
    assert((pingpangChromaIdx>=0) && (pingpangChromaIdx<=11));
    cu->pPredBufChromaToUse = cu->apPredBuf[pingpangChromaIdx];
    cu->pResiBufChromaToUse = cu->apResiBuf[pingpangChromaIdx];
}

// One prediction/residual set: prediction planes in raster order (strides 64
// and 32), residual/level planes in z-order of 4x4 luma units (16 luma and 4
// chroma values per unit).
struct TPingPongSet {
    alignas(32) uint8_t aucPredY[kCtbSize * kCtbSize];
    uint8_t aucPredU[kCtbSizeC * kCtbSizeC];
    uint8_t aucPredV[kCtbSizeC * kCtbSizeC];
    int16_t asResiY[kCtbSize * kCtbSize];
    int16_t asResiU[kCtbSizeC * kCtbSizeC];
    int16_t asResiV[kCtbSizeC * kCtbSizeC];
};

// Offsets of the intra reference arrays' corner samples in their areas.
constexpr int kIntraRefCorner = 128;   // room for 128 samples on either side
constexpr int kIntraRefLineC = 64;

constexpr int kMdScratchBytes = 83200;
constexpr int kSubPelPlaneBytes = 8320;

struct TCtbCache {
    alignas(32) uint8_t aucTopLineY[128];  // row above: 64 above, 64 above-right
    uint8_t aucTopLineU[64];               // 32 above, 32 above-right
    uint8_t aucTopLineV[64];
    uint8_t aucLeftY[96];                  // corner, then the 64 samples left of the CTB
    uint8_t aucLeftU[64];                  // corner, then 32 left samples
    uint8_t aucLeftV[64];
    // Intra reference area (896 bytes): the unfiltered and filtered luma
    // reference arrays (apIntraRef), then the chroma reference lines.
    uint8_t aucIntraRefY[2][288];
    uint8_t aucRefLineCb[160];
    uint8_t aucRefLineCr[160];
    uint8_t aucSrcY[kCtbSize * kCtbSize];
    uint8_t aucSrcU[kCtbSizeC * kCtbSizeC];
    uint8_t aucSrcV[kCtbSizeC * kCtbSizeC];
    TPingPongSet astPingPong[kNumPingPong];
    uint8_t aucRecY[kCtbSize * kCtbSize];  // reconstruction before in-loop filtering
    uint8_t aucRecU[kCtbSizeC * kCtbSizeC];
    uint8_t aucRecV[kCtbSizeC * kCtbSizeC];
    int16_t asCoefY[kCtbSize * kCtbSize];  // levels to code, z-order
    int16_t asCoefU[kCtbSizeC * kCtbSizeC];
    int16_t asCoefV[kCtbSizeC * kCtbSizeC];
    // Mode-decision scratch: sub-sample planes, transform, early-skip and
    // interpolation temporaries.
    uint8_t aSubPelPlane[6][kSubPelPlaneBytes];
    uint8_t aucMdScratch[kMdScratchBytes - 6 * kSubPelPlaneBytes];
    // Work areas (apWork): reconstruction residuals; the luma one also holds
    // the horizontal interpolation rows.
    int16_t asInterpTmp[72][80];
    int16_t asWorkU[kCtbSizeC * kCtbSizeC];
    int16_t asWorkV[kCtbSizeC * kCtbSizeC];
    uint8_t aucBsRight[16];                // deblocking strengths kept for the next CTB
    // Neighbour grid of 4x4 units: row 0 above the CTB, column 0 left of it,
    // rows/columns 1..16 the CTB, column 17 (row 0 only) the first unit of the
    // CTB above-right.  The record of sample (x, y), x and y from -1, is
    // astNbor[(y >> 2) + 1][(x >> 2) + 1].
    TNborInfo astNbor[kNborRows][kNborCols];
    uint8_t* apIntraRef[2];   // corner of the unfiltered (0) and filtered (1) luma arrays
    int16_t* apWork[3];       // work areas Y, U, V
    TNborInfo tNborUnavail;   // stands for a neighbour that does not exist
};

struct TCtbInfo {
    TAddr* pCurAddr;                 // the CTB being encoded
    int32_t iQp;
    int32_t iQpC;                    // g_ucChromaScale[iQp]
    QuantParam tQuantParamY;
    QuantParam tQuantParamC;
    int32_t iSqrtLambda;             // for SAD costs
    int32_t iLambda;                 // for SSE costs
    int32_t aiSkipThresh[9];         // 1..4 luma CUs 8..64, 5..8 chroma 4..32
    uint32_t auiIntraModeCost[35];   // low 16: rate cost; high 16: MPM index, 3 none
    uint16_t ausMpmCost[4];          // MPM index 0, 1, 2, and a mode outside them
    TCodingUnit tCuListHead;         // head of the chosen-CU list (pNextCu, bCodedInCtb)
    TCodingUnit* pCuListTail;
    bool bLeftCtbAvail;
    bool bTopCtbAvail;
    TCodingUnit* pRootCu;            // tree for this CTB: full, right, bottom or corner
    TCtbCache* pCtbCache;
    tME* pMe;
    bool bDQpDone;                   // cu_qp_delta already coded (or counted) in the CTB
    int32_t iDQp;                    // iCodedQp - iPrevQp
    int32_t iPrevQp;                 // QP predictor of the CTB
    int32_t iCodedQp;                // the QP the CTB codes
};

// Takes one block of param's pool holding TCtbInfo, TCtbCache and tME,
// clears it and sets it up (pCtbCache, pMe, tME pMvdBits, InitCtbCacheGlobe).
// Null when the pool has no memory.
TCtbInfo* createCtbInfo(TEncParam* param);
// Returns the block to its pool; null does nothing.
void destroyCtbInfo(TCtbInfo* info);
// Sets the cache's fixed pointers and the unavailable record {1024, 0, 0}.
void InitCtbCacheGlobe(TCtbCache* cache);

}  // namespace h265_codec
