// SAO statistics of one CTB component for the SAO decision: per band and per
// horizontal/vertical edge pattern, the number of pixels and the sum of
// (source - reconstruction), gathered in one pass over the region.
//
// Accumulators (int32, cleared by the caller, added to by the kernels):
//   bo[32]  indexed by the band rec >> 3;
//   eo[64]  indexed by (sV + 2) * 8 + (sH + 2), where
//           sH = sign(r - left) + sign(r - right) and
//           sV = sign(r - above) + sign(r - below), all from the
//           reconstruction; only the 25 entries with both sums in -2..2 are
//           touched.
// Each pixel adds d * 4096 + 1 to one bo and one eo entry: the low 12 bits
// count pixels, the upper 20 bits (arithmetic shift by 12) sum d.  d is
// source - reconstruction modulo 256 read as a signed byte (-128..127), so
// differences beyond 127 wrap.  Callers keep regions below 4096 pixels.
//
// The region starts at src / rec (row 1, column 1 of the CTB component); the
// kernels read the reconstruction from one row above to one row below and
// one column left to one column right of it.
#pragma once

#include <cstdint>

#include "cpuDetect.h"

namespace h265_codec {

// (eo, bo, src, rec, recStride, rows): the fixed regions of the table
// entries, 60 columns with source stride 64 (luma, entry 0) and 28 columns
// with source stride 32 (chroma, entry 1).
typedef void (*SaoStatBoEo01Func)(int32_t* eo, int32_t* bo, const uint8_t* src, const uint8_t* rec, int recStride,
                                  int rows);
extern SaoStatBoEo01Func g_statBoEo01_funcs[2];

// Portable entries, then SSE4.1 entries when cpu.bSSE41 is set.
void InitSaoEncFunction(const CPU_INFO_ALTER& cpu);

// Any width; nothing happens for width <= 0 or rows <= 0.
void statSaoBoEo01_c(int32_t* eo, int32_t* bo, const uint8_t* src, const uint8_t* rec, int recStride, int srcStride,
                     int width, int rows);
void statSaoBoEo01_luma_c(int32_t* eo, int32_t* bo, const uint8_t* src, const uint8_t* rec, int recStride, int rows);
void statSaoBoEo01_chroma_c(int32_t* eo, int32_t* bo, const uint8_t* src, const uint8_t* rec, int recStride, int rows);

// SSE4.1 strips of 16 and 12 columns.  Both load 16 bytes per position: the
// 12-column strip reads the reconstruction up to 5 bytes past its last
// column (in the rows above and below too) and the source up to 4; those
// bytes must be readable.  rows <= 0 does nothing.
void statSaoBoEo01_w16_sse41(int32_t* eo, int32_t* bo, const uint8_t* src, const uint8_t* rec, int recStride,
                             int srcStride, int rows);
void statSaoBoEo01_w12_sse41(int32_t* eo, int32_t* bo, const uint8_t* src, const uint8_t* rec, int recStride,
                             int srcStride, int rows);
// Luma: three 16-column strips and one of 12; chroma: 16 + 12.
void statSaoBoEo01_luma_sse41(int32_t* eo, int32_t* bo, const uint8_t* src, const uint8_t* rec, int recStride,
                              int rows);
void statSaoBoEo01_chroma_sse41(int32_t* eo, int32_t* bo, const uint8_t* src, const uint8_t* rec, int recStride,
                                int rows);

}  // namespace h265_codec
