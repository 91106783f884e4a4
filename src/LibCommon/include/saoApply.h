// Sample adaptive offset kernels: band offset and the horizontal (class 0)
// and vertical (class 1) edge offsets, applied in place to one CTB of a
// component.  Every processed sample c becomes clip(c + offset, 0, 255);
// all comparisons use unfiltered values.  The caller reaches them through
// g_fSaoApplyOffsetBo / g_fSaoApplyOffsetEo0 / g_fSaoApplyOffsetEo1
// (commonGlobeVar.h), indexed by log2(width) - 3 (entries 1..3: widths 16,
// 32, 64; entry 0 is null).
//
// Band offset (offsets, pixels, stride, rows, bandPosition): a sample of band
// c >> 3 gets offsets[band - bandPosition] when that index is 0..3, else
// nothing; there is no wrap from band 31 to band 0.  bandPosition 0..28.
//
// Edge tables are the five bytes {o0, o1, 0, o2, o3} indexed by the edge sum
// sign(c - a) + sign(c - b) + 2.
//
// Class 0 (table, pixels, stride, rows, savedColumn): left and right
// neighbours.  The right neighbour of the last column is the picture sample
// just right of the block.  The left neighbour of column 0 is
//   - plain:       the picture sample at column -1;
//   - picL:        none: column 0 is kept (picture's left edge);
//   - reservL:     savedColumn[row] (the left CTB's unfiltered last column).
// savedColumn is read only by the reservL members.
//
// Class 1 (table, pixels, stride, rows, savedRow, useSaved): above and below
// neighbours.  The row above the first row comes from savedRow[0..width-1]
// when useSaved is nonzero, else from the picture row above; the row below
// the last row is the picture row below.  rows <= 0 does nothing.
//
// SIMD preconditions: pixels, stride and savedRow 16-byte aligned; class 0
// reads one byte left of column 0 (picL too) and one right of the last.
#pragma once

#include <cstdint>

namespace h265_codec {

// Byte vectors of the SAO SIMD kernels (application and statistics).
extern const uint8_t g_CONST_DB_0x80[16];
extern const uint8_t g_CONST_DB_2[16];
extern const uint8_t g_CONST_DB_3[16];
extern const uint8_t g_CONST_DB_0x1F[16];

// Portable members of any width (width <= 64 for class 1).
void SaoApplyOffsetBo_c(int8_t* offsets, uint8_t* pixels, int stride, int rows, int bandPosition, int width);
void SaoOffsetEo0_c(int8_t* table, uint8_t* pixels, int stride, int rows, int width);
void SaoOffsetEo0_reservL_c(int8_t* table, uint8_t* pixels, int stride, int rows, const uint8_t* savedColumn,
                            int width);
void SaoApplyOffsetEo1_c(int8_t* table, uint8_t* pixels, int stride, int rows, const uint8_t* savedRow, int useSaved,
                         int width);

// Table members, portable.
void SaoOffsetBo_w16_c(int8_t* offsets, uint8_t* pixels, int stride, int rows, int bandPosition);
void SaoOffsetBo_w32_c(int8_t* offsets, uint8_t* pixels, int stride, int rows, int bandPosition);
void SaoOffsetBo_w64_c(int8_t* offsets, uint8_t* pixels, int stride, int rows, int bandPosition);
void SaoOffsetEo0_w16_c(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedColumn);
void SaoOffsetEo0_w32_c(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedColumn);
void SaoOffsetEo0_w64_c(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedColumn);
void SaoOffsetEo0_w16_picL_c(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedColumn);
void SaoOffsetEo0_w32_picL_c(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedColumn);
void SaoOffsetEo0_w64_picL_c(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedColumn);
void SaoOffsetEo0_w16_reservL_c(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedColumn);
void SaoOffsetEo0_w32_reservL_c(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedColumn);
void SaoOffsetEo0_w64_reservL_c(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedColumn);
void SaoOffsetEo1_w16_c(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedRow, int useSaved);
void SaoOffsetEo1_w32_c(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedRow, int useSaved);
void SaoOffsetEo1_w64_c(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedRow, int useSaved);

// SSSE3 members: band, plain class 0, class 1.
void SaoOffsetBo_w16_ssse3(int8_t* offsets, uint8_t* pixels, int stride, int rows, int bandPosition);
void SaoOffsetBo_w32_ssse3(int8_t* offsets, uint8_t* pixels, int stride, int rows, int bandPosition);
void SaoOffsetBo_w64_ssse3(int8_t* offsets, uint8_t* pixels, int stride, int rows, int bandPosition);
void SaoOffsetEo0_w16_ssse3(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedColumn);
void SaoOffsetEo0_w32_ssse3(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedColumn);
void SaoOffsetEo0_w64_ssse3(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedColumn);
void SaoOffsetEo1_w16_ssse3(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedRow, int useSaved);
void SaoOffsetEo1_w32_ssse3(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedRow, int useSaved);
void SaoOffsetEo1_w64_ssse3(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedRow, int useSaved);

// SSE4.1 members: class 0 at the picture's left edge and with a saved left column.
void SaoOffsetEo0_w16_picL_sse41(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedColumn);
void SaoOffsetEo0_w32_picL_sse41(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedColumn);
void SaoOffsetEo0_w64_picL_sse41(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedColumn);
void SaoOffsetEo0_w16_reservL_sse41(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedColumn);
void SaoOffsetEo0_w32_reservL_sse41(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedColumn);
void SaoOffsetEo0_w64_reservL_sse41(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedColumn);

}  // namespace h265_codec
