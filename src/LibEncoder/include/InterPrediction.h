// Motion compensation of one prediction unit: the luma block and the two
// chroma blocks its motion vector points at in a list-0 (or list-1)
// reference picture, interpolated at quarter-sample (luma) and
// eighth-sample (chroma) precision with the HEVC filters.
//
// Three levels:
//   PU functions        InterpolatePu, InterpolatePuCopyLuma (luma copied
//                       from the plane the real-filter sub-sample search left
//                       in the CTB cache), InterpolatePuLumaCopyLuma;
//   block interpolators one per combination of fractional components,
//                       reached through the four-entry tables below, index
//                       (horizontal phase != 0) + 2 * (vertical phase != 0);
//   kernels             the block copies of pixel.h and the interpolation
//                       filters of interpolation.h, through their pointers.
// Prediction buffers have fixed strides: 64 for luma, 32 for chroma.  The
// two-dimensional interpolators keep their 16-bit intermediate rows (stride
// 80) in the caller's tmp area, the start of the CTB cache's sub-sample area.
//
// A reference block is read inside the padded planes only: when a vector
// puts the block with its filter support wholly beyond a picture edge (the
// padding replicates that edge), the block is moved back towards the edge
// until its support just stays beyond it.  Every sample it reads is then the
// same edge sample, so the prediction is exactly the one of HEVC's clipped
// reference coordinates, for any vector.
#pragma once

#include <cstdint>

#include "CtbDefine.h"

namespace h265_codec {

struct TEncParam;
struct YUV;

constexpr int kInterpTmpStride = 80;  // int16 elements per intermediate row

// (dst, dstStride, src at the block's integer position, srcStride,
//  log2 size {width, height}, phase {horizontal, vertical}, tmp)
typedef void (*InterpLumaBlockFunc)(uint8_t* dst, int dstStride, uint8_t* src, int srcStride, const TBlock& log2Size,
                                    const TBlock& phase, int16_t* tmp);
typedef void (*InterpChromaBlockFunc)(uint8_t* dstCb, uint8_t* dstCr, int dstStride, uint8_t* srcCb, uint8_t* srcCr,
                                      int srcStride, const TBlock& log2Size, const TBlock& phase, int16_t* tmp);
// Bi-prediction twins: 16-bit intermediates (offset -8192) instead of samples.
typedef void (*InterpLumaBiBlockFunc)(int16_t* dst, int dstStride, uint8_t* src, int srcStride,
                                      const TBlock& log2Size, const TBlock& phase, int16_t* tmp);
typedef void (*InterpChromaBiBlockFunc)(int16_t* dstCb, int16_t* dstCr, int dstStride, uint8_t* srcCb,
                                        uint8_t* srcCr, int srcStride, const TBlock& log2Size, const TBlock& phase,
                                        int16_t* tmp);
typedef void (*InterpolatePuFunc)(uint8_t** dst, TEncParam* param, TPredUnit* pu, TCtbCache* cache);

extern const InterpLumaBlockFunc g_InterpolateLuma_funcs[4];
extern const InterpChromaBlockFunc g_InterpolateChroma_funcs[4];
extern const InterpLumaBiBlockFunc g_InterpolateLumaBi_funcs[4];
extern const InterpChromaBiBlockFunc g_InterpolateChromaBi_funcs[4];
// By inter direction: null, InterpolatePu (list 0), InterpolatePu (list 1), null.
extern const InterpolatePuFunc g_interpolationPuFuncs[4];

// Luma into dst[0] (stride 64), Cb and Cr into dst[1], dst[2] (stride 32),
// from reference cRefIdx (cRefIdxL1 for list 1) of the list cInterDir >> 1
// at the PU's picture position iAbsX, iAbsY moved by its vector.
void InterpolatePu(uint8_t** dst, TEncParam* param, TPredUnit* pu, TCtbCache* cache);
// As InterpolatePu, but a fractional luma block is copied from the sub-sample
// plane me->acSubPelPlane[list] at me->aiSubPelOffset[list] (stride 2 * PU
// width), where the real-filter sub-sample search left it.
void InterpolatePuCopyLuma(uint8_t** dst, TEncParam* param, TPredUnit* pu, TCtbCache* cache, tME* me);
// The luma part of InterpolatePuCopyLuma.
void InterpolatePuLumaCopyLuma(uint8_t* dstY, TEncParam* param, TPredUnit* pu, TCtbCache* cache, tME* me);

// Block interpolators.
void InterpolateLuma_00(uint8_t*, int, uint8_t*, int, const TBlock&, const TBlock&, int16_t*);
void InterpolateLuma_frac_x(uint8_t*, int, uint8_t*, int, const TBlock&, const TBlock&, int16_t*);
void InterpolateLuma_frac_y(uint8_t*, int, uint8_t*, int, const TBlock&, const TBlock&, int16_t*);
void InterpolateLuma_frac_xy(uint8_t*, int, uint8_t*, int, const TBlock&, const TBlock&, int16_t*);
void InterpolateChroma_00(uint8_t*, uint8_t*, int, uint8_t*, uint8_t*, int, const TBlock&, const TBlock&, int16_t*);
void InterpolateChroma_frac_x(uint8_t*, uint8_t*, int, uint8_t*, uint8_t*, int, const TBlock&, const TBlock&,
                              int16_t*);
void InterpolateChroma_frac_y(uint8_t*, uint8_t*, int, uint8_t*, uint8_t*, int, const TBlock&, const TBlock&,
                              int16_t*);
void InterpolateChroma_frac_xy(uint8_t*, uint8_t*, int, uint8_t*, uint8_t*, int, const TBlock&, const TBlock&,
                               int16_t*);
void InterpolateLumaBi_00(int16_t*, int, uint8_t*, int, const TBlock&, const TBlock&, int16_t*);
void InterpolateLumaBi_frac_x(int16_t*, int, uint8_t*, int, const TBlock&, const TBlock&, int16_t*);
void InterpolateLumaBi_frac_y(int16_t*, int, uint8_t*, int, const TBlock&, const TBlock&, int16_t*);
void InterpolateLumaBi_frac_xy(int16_t*, int, uint8_t*, int, const TBlock&, const TBlock&, int16_t*);
void InterpolateChromaBi_00(int16_t*, int16_t*, int, uint8_t*, uint8_t*, int, const TBlock&, const TBlock&, int16_t*);
void InterpolateChromaBi_frac_x(int16_t*, int16_t*, int, uint8_t*, uint8_t*, int, const TBlock&, const TBlock&,
                                int16_t*);
void InterpolateChromaBi_frac_y(int16_t*, int16_t*, int, uint8_t*, uint8_t*, int, const TBlock&, const TBlock&,
                                int16_t*);
void InterpolateChromaBi_frac_xy(int16_t*, int16_t*, int, uint8_t*, uint8_t*, int, const TBlock&, const TBlock&,
                                 int16_t*);

// Integer position of a block (log2 size) moved back towards the picture
// (visible size picW x picH) so that its filter support (`before` samples
// before, `after` after, in each direction) never reaches further beyond an
// edge than needed to read only that edge's samples.  Positions whose
// support touches the picture are returned unchanged.
void ClampRefBlockPos(int& x, int& y, int log2W, int log2H, int picW, int picH, int before, int after);

}  // namespace h265_codec
