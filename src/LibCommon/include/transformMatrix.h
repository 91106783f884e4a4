// The 32-point integer DCT matrix of H.265, indexed [basis function][sample
// position].  The 16-, 8- and 4-point matrices are its rows 2k, 4k and 8k
// restricted to the first 16, 8 and 4 columns.
#pragma once

#include <cstdint>

namespace h265_codec {

extern const int8_t g_uiTr32[32][32];

namespace transform_detail {
// Integer approximations of 64 * sqrt(2) * cos(m * pi / 64) for m = 0..32 as
// the standard's matrix uses them (entry 0 is never reached for k > 0).
constexpr int8_t kCosTable[33] = {90, 90, 90, 90, 89, 88, 87, 85, 83, 82, 80, 78, 75, 73, 70, 67, 64,
                                  61, 57, 54, 50, 46, 43, 38, 36, 31, 25, 22, 18, 13, 9,  4,  0};
}  // namespace transform_detail

// Entry [k][n] of the 32-point matrix: 64 on row 0, otherwise the cosine of
// angle (2n + 1) * k * pi / 64 folded into the first quadrant with its sign.
constexpr int8_t H265TransformCoef32(int k, int n) {
    if (k == 0) return 64;
    int m = ((2 * n + 1) * k) % 128;
    if (m > 64) m = 128 - m;
    if (m > 32) return int8_t(-transform_detail::kCosTable[64 - m]);
    return transform_detail::kCosTable[m];
}

// Entry [k][n] of the N-point DCT matrix (N = 4, 8, 16, 32).
constexpr int H265TransformCoef(int N, int k, int n) { return H265TransformCoef32(k * (32 / N), n); }

}  // namespace h265_codec
