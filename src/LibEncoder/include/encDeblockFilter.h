// Deblocking of one CTB in place in the reconstructed picture.  The edges of
// the CTB's chosen coding, transform and prediction blocks on the 8x8 luma
// grid get a boundary strength (2 next to an intra block; 1 across a
// transform edge with coded luma coefficients on either side or between
// blocks of different motion; 0 otherwise) and thresholds from the QPs on
// both sides, and are handed to the sample filters of deblockFilter.h.
// Neighbours outside the CU are read from the CTB cache's neighbour grid.
//
// Called per CTB in raster order: first all vertical edges of the CTB, then
// its horizontal edges.  The result equals deblocking the whole picture with
// all vertical edges before all horizontal ones, because a CTB that is not
// the last of its row leaves the horizontal edges over its last four luma
// columns (two chroma columns) to the next CTB, whose left edge still reads
// and changes those columns; their strengths wait in TCtbCache aucBsRight
// (byte k: the edge at luma row 4k).
//
// Streams are 8-bit 4:2:0, one slice, chroma QP offsets 0, P slices with one
// reference list: reference pictures are compared by list-0 index.
// Luma and chroma pointers point at the first sample right of (below) the
// edge; strides are in samples.
#pragma once

#include <cstdint>

#include "CtbDefine.h"

namespace h265_codec {

struct TEncParam;
struct slice_segment_header;

// The threshold tables beta' (Q 0..51) and tC' (Q 0..53) for 8-bit samples.
extern const uint8_t uiBetaTable[52];
extern const uint8_t uiTCTable[54];

// Vertical edges of the current CTB (TCtbInfo pCurAddr).
void CtbDeblockFilterVer(TEncParam* param, TCtbInfo* ctbInfo);
// The left CTB's deferred columns, then the horizontal edges of the current CTB.
void CtbDeblockFilterHor(TEncParam* param, TCtbInfo* ctbInfo);

template <int RefCompare> void CtbDeblockFilterVerT(TEncParam* param, TCtbInfo* ctbInfo);
template <int RefCompare> void CtbDeblockFilterHorT(TEncParam* param, TCtbInfo* ctbInfo);

// Outer left / top edge of an intra CU: strength 2 along the whole edge, one
// segment per neighbouring CU (at most the CU's size).
void DeblockOnCuEdgeIntraVer(TCodingUnit* cu, TCtbCache* cache, uint8_t* y, uint8_t* u, uint8_t* v, int strideY,
                             int strideC, const slice_segment_header* sh);
void DeblockOnCuEdgeIntraHor(TCodingUnit* cu, TCtbCache* cache, uint8_t* y, uint8_t* u, uint8_t* v, int strideY,
                             int strideC, const slice_segment_header* sh, int defer);

// The part of an inter CU's outer left / top edge beside transform block tu;
// the pointers are at the transform block's first sample on the edge.
template <int RefCompare>
void DeblockOnCuEdgeVer(TCodingUnit* cu, TTransUnit* tu, TCtbCache* cache, uint8_t* y, uint8_t* u, uint8_t* v,
                        int strideY, int strideC, const slice_segment_header* sh);
template <int RefCompare>
void DeblockOnCuEdgeHor(TCodingUnit* cu, TTransUnit* tu, TCtbCache* cache, uint8_t* y, uint8_t* u, uint8_t* v,
                        int strideY, int strideC, const slice_segment_header* sh, int defer);

// Edge between two prediction blocks of one CU at transform depth 0 (luma
// only, strength 1 when their motion differs); y points at the second
// block's first sample on the edge.
template <int RefCompare>
void DeblockPuEdgeVer(TCodingUnit* cu, TPredUnit* left, TPredUnit* right, uint8_t* y, int strideY,
                      const slice_segment_header* sh);
template <int RefCompare>
void DeblockPuEdgeHor(TCodingUnit* cu, TPredUnit* upper, TPredUnit* lower, TCtbCache* cache, uint8_t* y,
                      int strideY, const slice_segment_header* sh, int defer);

}  // namespace h265_codec
