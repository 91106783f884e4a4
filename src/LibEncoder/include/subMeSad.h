// Sub-sample SAD kernels of the fast sub-sample motion search.  The reference
// values between integer samples are cheap bilinear values (subSampleRule.h),
// formed inside the kernels and never stored.  Source blocks come from the
// CTB cache and have a fixed stride of 64 bytes.
//
// Result order of the eight-neighbour kernels: up-left, up, up-right, left,
// right, down-left, down, down-right.  A row count <= 0 stores eight zeros
// and reads nothing.
#pragma once

#include <cstdint>

namespace h265_codec {

// (reference, reference stride, source (stride 64), rows, out[8] or out[4])
typedef void (*SubMeMultiSadFunc)(const uint8_t* ref, int32_t refStride, const uint8_t* src, int32_t rows,
                                  uint32_t* out);
// (reference, reference stride, source (stride 64), rows) -> SAD at one phase
typedef uint32_t (*SubMeSadFunc)(const uint8_t* ref, int32_t refStride, const uint8_t* src, int32_t rows);

// Eight-neighbour kernels.  Half-sample displacements around the integer sample under `ref`.  Reads
// reference rows -1..rows and columns -1..W.
void SubMeHpel_8Sad_w8_c(const uint8_t* ref, int32_t refStride, const uint8_t* src, int32_t rows, uint32_t* out);
void SubMeHpel_8Sad_w16_c(const uint8_t* ref, int32_t refStride, const uint8_t* src, int32_t rows, uint32_t* out);
void SubMeHpel_8Sad_w8_ssse3(const uint8_t* ref, int32_t refStride, const uint8_t* src, int32_t rows, uint32_t* out);
void SubMeHpel_8Sad_w16_ssse3(const uint8_t* ref, int32_t refStride, const uint8_t* src, int32_t rows, uint32_t* out);

// Quarter-sample displacements around a centre at half-sample phase "vh"
// (vertical then horizontal digit, quarter samples): 00 the sample under
// `ref`, 02 half a sample right of it, 20 half a sample below, 22 both.
// Reads reference columns (h ? 0 : -1)..W and rows (v ? 0 : -1)..rows.
#define SUBME_QPEL_DECL(W, P)                                                                             \
    void SubMeQpel_8Sad_w##W##_##P##_c(const uint8_t* ref, int32_t refStride, const uint8_t* src, int32_t rows, \
                                       uint32_t* out);                                                    \
    void SubMeQpel_8Sad_w##W##_##P##_ssse3(const uint8_t* ref, int32_t refStride, const uint8_t* src,       \
                                           int32_t rows, uint32_t* out);
SUBME_QPEL_DECL(8, 00)
SUBME_QPEL_DECL(8, 02)
SUBME_QPEL_DECL(8, 20)
SUBME_QPEL_DECL(8, 22)
SUBME_QPEL_DECL(16, 00)
SUBME_QPEL_DECL(16, 02)
SUBME_QPEL_DECL(16, 20)
SUBME_QPEL_DECL(16, 22)
#undef SUBME_QPEL_DECL

// Four quarter-sample displacements (left, right, up, down; plain SADs, no
// shift) around a centre at half-sample phase "vh" as above, same footprint.
#define SUBME_QPEL4_DECL(W, P)                                                                            \
    void SubMeQpel_4Sad_w##W##_##P##_c(const uint8_t* ref, int32_t refStride, const uint8_t* src, int32_t rows, \
                                       uint32_t* out);                                                    \
    void SubMeQpel_4Sad_w##W##_##P##_ssse3(const uint8_t* ref, int32_t refStride, const uint8_t* src,       \
                                           int32_t rows, uint32_t* out);
SUBME_QPEL4_DECL(8, 00)
SUBME_QPEL4_DECL(8, 02)
SUBME_QPEL4_DECL(8, 20)
SUBME_QPEL4_DECL(8, 22)
SUBME_QPEL4_DECL(16, 00)
SUBME_QPEL4_DECL(16, 02)
SUBME_QPEL4_DECL(16, 20)
SUBME_QPEL4_DECL(16, 22)
#undef SUBME_QPEL4_DECL

// Single-phase SAD at quarter-sample phase "vh" (v down, h right, 0..3, not
// both 0).  Reads reference rows 0..rows-1 (0..rows when v != 0) and columns
// 0..W-1 (0..W when h != 0); rows <= 0 gives 0.  Corners of the 2x2 square
// at P(c, r): 0 = P(c, r), 1 = P(c+1, r), 2 = P(c, r+1), 3 = P(c+1, r+1).
// Portable members, instantiated for W = 8 and 16:
//   SubMeSad_01_03_c<W, k>   phases 01 (k = 0), 03 (k = 1)
//   SubMeSad02_c<W>          phase 02
//   SubMeSad_10_30_c<W, k>   phases 10 (k = 0), 30 (k = 1)
//   SubMeSad20_c<W>          phase 20
//   SubMeSad22_c<W>          phase 22
//   SubMeSad11_c<W, k>       phases 11, 13, 31, 33 (corner k = 0..3)
//   SubMeSad12_c<W, a, b>    phases 12 (0, 1), 21 (0, 2), 23 (1, 3), 32 (2, 3)
#define SUBME_SAD_ARGS const uint8_t* ref, int32_t refStride, const uint8_t* src, int32_t rows
template <int W, int K> uint32_t SubMeSad_01_03_c(SUBME_SAD_ARGS);
template <int W> uint32_t SubMeSad02_c(SUBME_SAD_ARGS);
template <int W, int K> uint32_t SubMeSad_10_30_c(SUBME_SAD_ARGS);
template <int W> uint32_t SubMeSad20_c(SUBME_SAD_ARGS);
template <int W> uint32_t SubMeSad22_c(SUBME_SAD_ARGS);
template <int W, int K> uint32_t SubMeSad11_c(SUBME_SAD_ARGS);
template <int W, int A, int B> uint32_t SubMeSad12_c(SUBME_SAD_ARGS);

#define SUBME_SAD_SSSE3_DECL(P) \
    uint32_t SubMeSad##P##_w8_ssse3(SUBME_SAD_ARGS); \
    uint32_t SubMeSad##P##_w16_ssse3(SUBME_SAD_ARGS);
SUBME_SAD_SSSE3_DECL(01)
SUBME_SAD_SSSE3_DECL(02)
SUBME_SAD_SSSE3_DECL(03)
SUBME_SAD_SSSE3_DECL(10)
SUBME_SAD_SSSE3_DECL(11)
SUBME_SAD_SSSE3_DECL(12)
SUBME_SAD_SSSE3_DECL(13)
SUBME_SAD_SSSE3_DECL(20)
SUBME_SAD_SSSE3_DECL(21)
SUBME_SAD_SSSE3_DECL(22)
SUBME_SAD_SSSE3_DECL(23)
SUBME_SAD_SSSE3_DECL(30)
SUBME_SAD_SSSE3_DECL(31)
SUBME_SAD_SSSE3_DECL(32)
SUBME_SAD_SSSE3_DECL(33)
#undef SUBME_SAD_SSSE3_DECL
#undef SUBME_SAD_ARGS

}  // namespace h265_codec
