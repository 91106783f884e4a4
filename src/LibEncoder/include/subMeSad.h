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

// Half-sample displacements around the integer sample under `ref`.  Reads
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

}  // namespace h265_codec
