// Fractional-sample interpolation: the 8-tap luma filter at quarter-sample
// phases and the 4-tap chroma filter at eighth-sample phases, one direction
// per call.  Six kinds per component, named by direction and by the precision
// of input and output; 16-bit intermediates carry an offset of -8192 (an
// integer-position sample s becomes 64 * s - 8192).
//
// Every kernel takes (dst, dstStride, src, srcStride, width, height, phase).
// Strides count elements of their own buffer.  `src` addresses the block's
// top-left integer sample; luma reads 3 samples (rows) before and 4 after it
// in the filtered direction, chroma 1 before and 2 after.  The SSSE3 kernels
// may read up to 7 bytes beyond that support at the right end of a row and
// need luma widths that are multiples of 4 and chroma widths multiples of 2.
#pragma once

#include <cstdint>

namespace h265_codec {

extern const int16_t g_iLumaFilterCoeff[4][8];
extern const int16_t g_iChromaFilterCoeff[8][4];

typedef void (*InterpFunc8to8)(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width, int height,
                               int phase);
typedef void (*InterpFunc8to16)(int16_t* dst, int dstStride, const uint8_t* src, int srcStride, int width, int height,
                                int phase);
typedef void (*InterpFunc16to8)(uint8_t* dst, int dstStride, const int16_t* src, int srcStride, int width, int height,
                                int phase);
typedef void (*InterpFunc16to16)(int16_t* dst, int dstStride, const int16_t* src, int srcStride, int width,
                                 int height, int phase);

// Dispatch pointers, filled by initCommonGlobeVar.
extern InterpFunc8to8 g_InterpolateLumaHor8to8_func;
extern InterpFunc8to16 g_InterpolateLumaHor8to16_func;
extern InterpFunc8to8 g_InterpolateLumaVer8to8_func;
extern InterpFunc8to16 g_InterpolateLumaVer8to16_func;
extern InterpFunc16to8 g_InterpolateLumaVer16to8_func;
extern InterpFunc16to16 g_InterpolateLumaVer16to16_func;
extern InterpFunc8to8 g_InterpolateChromaHor8to8_func;
extern InterpFunc8to16 g_InterpolateChromaHor8to16_func;
extern InterpFunc8to8 g_InterpolateChromaVer8to8_func;
extern InterpFunc8to16 g_InterpolateChromaVer8to16_func;
extern InterpFunc16to8 g_InterpolateChromaVer16to8_func;
extern InterpFunc16to16 g_InterpolateChromaVer16to16_func;

// Portable kernels (any width and height; nothing happens for sizes <= 0).
//   Hor/Ver8to8:  clip((sum + 32) >> 6)         Hor/Ver8to16: sum - 8192
//   Ver16to8:     clip((sum + 0x80800) >> 12)   Ver16to16:    sum >> 6
void InterpolateLumaHor8to8_c(uint8_t*, int, const uint8_t*, int, int, int, int);
void InterpolateLumaHor8to16_c(int16_t*, int, const uint8_t*, int, int, int, int);
void InterpolateLumaVer8to8_c(uint8_t*, int, const uint8_t*, int, int, int, int);
void InterpolateLumaVer8to16_c(int16_t*, int, const uint8_t*, int, int, int, int);
void InterpolateLumaVer16to8_c(uint8_t*, int, const int16_t*, int, int, int, int);
void InterpolateLumaVer16to16_c(int16_t*, int, const int16_t*, int, int, int, int);
void InterpolateChromaHor8to8_c(uint8_t*, int, const uint8_t*, int, int, int, int);
void InterpolateChromaHor8to16_c(int16_t*, int, const uint8_t*, int, int, int, int);
void InterpolateChromaVer8to8_c(uint8_t*, int, const uint8_t*, int, int, int, int);
void InterpolateChromaVer8to16_c(int16_t*, int, const uint8_t*, int, int, int, int);
void InterpolateChromaVer16to8_c(uint8_t*, int, const int16_t*, int, int, int, int);
void InterpolateChromaVer16to16_c(int16_t*, int, const int16_t*, int, int, int, int);

// SSSE3 dispatchers: cut the block into fixed-width strips (luma 8-bit input
// 16/8/4, luma 16-bit input 8/4, chroma 8/4/2) and run one strip kernel each.
void InterpolateLumaHor8to8_ssse3(uint8_t*, int, const uint8_t*, int, int, int, int);
void InterpolateLumaHor8to16_ssse3(int16_t*, int, const uint8_t*, int, int, int, int);
void InterpolateLumaVer8to8_ssse3(uint8_t*, int, const uint8_t*, int, int, int, int);
void InterpolateLumaVer8to16_ssse3(int16_t*, int, const uint8_t*, int, int, int, int);
void InterpolateLumaVer16to8_ssse3(uint8_t*, int, const int16_t*, int, int, int, int);
void InterpolateLumaVer16to16_ssse3(int16_t*, int, const int16_t*, int, int, int, int);
void InterpolateChromaHor8to8_ssse3(uint8_t*, int, const uint8_t*, int, int, int, int);
void InterpolateChromaHor8to16_ssse3(int16_t*, int, const uint8_t*, int, int, int, int);
void InterpolateChromaVer8to8_ssse3(uint8_t*, int, const uint8_t*, int, int, int, int);
void InterpolateChromaVer8to16_ssse3(int16_t*, int, const uint8_t*, int, int, int, int);
void InterpolateChromaVer16to8_ssse3(uint8_t*, int, const int16_t*, int, int, int, int);
void InterpolateChromaVer16to16_ssse3(int16_t*, int, const int16_t*, int, int, int, int);

}  // namespace h265_codec
