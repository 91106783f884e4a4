/*
 * Fixes the 32x32 transform matrix g_uiTr32 at compile time. makeTr32 fills a constexpr Tr32Matrix
 * with H265TransformCoef32(k, n) for each row k and column n. ROW copies each row into the
 * exported array, which the portable 32-point transform reads through coef<32>.
 */
#include "transformMatrix.h"

namespace h265_codec {

namespace {
// Wrapping the array in a struct lets a constexpr function return and copy it whole.
struct Tr32Matrix {
    int8_t m[32][32];
};
constexpr Tr32Matrix makeTr32() {
    Tr32Matrix t{};
    for (int k = 0; k < 32; ++k)
        for (int n = 0; n < 32; ++n) t.m[k][n] = H265TransformCoef32(k, n);
    return t;
}
constexpr Tr32Matrix kTr32 = makeTr32();
}  // namespace

// Spelled out through the constexpr generator so the table is fixed at
// compile time and equals the generator used by the SIMD kernels.
#define ROW(k)                                                                                             \
    {kTr32.m[k][0],  kTr32.m[k][1],  kTr32.m[k][2],  kTr32.m[k][3],  kTr32.m[k][4],  kTr32.m[k][5],       \
     kTr32.m[k][6],  kTr32.m[k][7],  kTr32.m[k][8],  kTr32.m[k][9],  kTr32.m[k][10], kTr32.m[k][11],      \
     kTr32.m[k][12], kTr32.m[k][13], kTr32.m[k][14], kTr32.m[k][15], kTr32.m[k][16], kTr32.m[k][17],      \
     kTr32.m[k][18], kTr32.m[k][19], kTr32.m[k][20], kTr32.m[k][21], kTr32.m[k][22], kTr32.m[k][23],      \
     kTr32.m[k][24], kTr32.m[k][25], kTr32.m[k][26], kTr32.m[k][27], kTr32.m[k][28], kTr32.m[k][29],      \
     kTr32.m[k][30], kTr32.m[k][31]}
// Indexed [k][n]: basis row first, then sample column.
const int8_t g_uiTr32[32][32] = {
    ROW(0),  ROW(1),  ROW(2),  ROW(3),  ROW(4),  ROW(5),  ROW(6),  ROW(7),  ROW(8),  ROW(9),  ROW(10),
    ROW(11), ROW(12), ROW(13), ROW(14), ROW(15), ROW(16), ROW(17), ROW(18), ROW(19), ROW(20), ROW(21),
    ROW(22), ROW(23), ROW(24), ROW(25), ROW(26), ROW(27), ROW(28), ROW(29), ROW(30), ROW(31)};
#undef ROW

}  // namespace h265_codec
