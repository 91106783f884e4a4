// Portable intra predictors and the intra dispatch table.  Horizontal
// angular modes are computed as the mirrored vertical mode (columns as rows)
// and transposed in place.
#include "intraPred.h"

#include <algorithm>
#include <cstring>

namespace h265_codec {

// Indexed [table half][size class][mode 0..34]. InitIntraPredFunction fills both halves with the
// same portable kernels, and InstallIntraPredSsse3 may then replace entries, giving half 1 its own
// DC, mode-10 and mode-26 kernels.
IntraPredFunc g_IntraPredFunction[2][4][35];

namespace {

// intraPredAngle by mode; 0 for planar and DC.
const int8_t g_iIntraPredAngle[35] = {0,   0,   32,  26,  21,  17,  13,  9,   5,   2,   0,   -2,
                                      -5,  -9,  -13, -17, -21, -26, -32, -26, -21, -17, -13, -9,
                                      -5,  -2,  0,   2,   5,   9,   13,  17,  21,  26,  32};

// Magnitude of invAngle (8192 / |angle|, rounded) by mode; 0 where unused.
const int16_t g_iIntraPredInvAngle[35] = {0,    0,   256, 315, 390, 482, 630, 910, 1638, 4096, 0,   4096,
                                          1638, 910, 630, 482, 390, 315, 256, 315, 390,  482,  630, 910,
                                          1638, 4096, 0,  4096, 1638, 910, 630, 482, 390, 315,  256};

// Clamps the edge-filter results, whose half-difference term can fall outside 0..255.
inline uint8_t clip8(int v) { return uint8_t(std::min(255, std::max(0, v))); }

// Rows of the vertical angular formula from main reference ref (ref[0] is the
// corner position): out[y][x] = ((32 - f) * ref[x + idx + 1] + f * ref[x + idx + 2] + 16) >> 5.
inline void angularRows(uint8_t* dst, int stride, const uint8_t* ref, int N, int angle) {
    for (int y = 0; y < N; ++y) {
        // idx is pos / 32 rounded down by the arithmetic shift and f is the remainder: for angle
        // -21 at y = 0, idx = -1 and f = 11, so the row starts at ref[0].
        const int pos = (y + 1) * angle;
        const int idx = pos >> 5, f = pos & 31;
        const uint8_t* r = ref + idx + 1;
        uint8_t* d = dst + y * stride;
        // Produces four outputs per step, so N must be a multiple of 4. A row reads ref[idx + 1 ..
        // idx + N + 1], including the last sample even when f is 0.
        for (int x = 0; x < N; x += 4) {
            d[x + 0] = uint8_t(((32 - f) * r[x + 0] + f * r[x + 1] + 16) >> 5);
            d[x + 1] = uint8_t(((32 - f) * r[x + 1] + f * r[x + 2] + 16) >> 5);
            d[x + 2] = uint8_t(((32 - f) * r[x + 2] + f * r[x + 3] + 16) >> 5);
            d[x + 3] = uint8_t(((32 - f) * r[x + 3] + f * r[x + 4] + 16) >> 5);
        }
    }
}

// Swaps only above the diagonal, so each pair is exchanged once; the horizontal angular kernels
// use it to turn computed rows into columns.
inline void transposeInPlace(uint8_t* dst, int stride, int N) {
    for (int i = 0; i < N; ++i)
        for (int j = i + 1; j < N; ++j) std::swap(dst[i * stride + j], dst[j * stride + i]);
}

}  // namespace

void IntraPredPlanar_0_c(uint8_t* dst, int32_t stride, uint8_t* c, int32_t, int32_t log2N, bool) {
    const int N = 1 << log2N;
    // c[0] is the corner, c[1..] the top row and c[-1..] the left column. TR is the sample just
    // past the N top samples and BL the sample just past the N left samples.
    const int tr = c[N + 1], bl = c[-N - 1];
    for (int y = 0; y < N; ++y) {
        const int left = c[-1 - y];
        // Running term: (x + 1) * TR + (y + 1) * BL + N, grown by TR per column.
        int run = tr + (y + 1) * bl + N;
        for (int x = 0; x < N; ++x) {
            // The shift by log2N + 1 divides the weighted sum by 2N.
            dst[y * stride + x] = uint8_t(((N - 1 - x) * left + (N - 1 - y) * c[1 + x] + run) >> (log2N + 1));
            run += tr;
        }
    }
}

void IntraPredChromeDC_1_c(uint8_t* dst, int32_t stride, uint8_t* c, int32_t, int32_t log2N, bool) {
    const int N = 1 << log2N;
    int sum = N;
    // N top samples plus N left samples plus N for rounding, divided by 2N: for N = 4 that is (8
    // samples + 4) >> 3.
    for (int i = 0; i < N; ++i) sum += c[1 + i] + c[-1 - i];
    const uint8_t dc = uint8_t(sum >> (log2N + 1));
    for (int y = 0; y < N; ++y) std::memset(dst + y * stride, dc, size_t(N));
}

void IntraPredDC_1_c(uint8_t* dst, int32_t stride, uint8_t* c, int32_t mode, int32_t log2N, bool filter) {
    IntraPredChromeDC_1_c(dst, stride, c, mode, log2N, filter);
    const int N = 1 << log2N;
    // The edge filter runs only when asked for and below 32x32. dc is read back from dst[0], which
    // the unfiltered fill has just set.
    if (!filter || N >= 32) return;
    const int dc = dst[0];
    dst[0] = uint8_t((c[-1] + 2 * dc + c[1] + 2) >> 2);
    for (int x = 1; x < N; ++x) dst[x] = uint8_t((c[1 + x] + 3 * dc + 2) >> 2);
    for (int y = 1; y < N; ++y) dst[y * stride] = uint8_t((c[-1 - y] + 3 * dc + 2) >> 2);
}

void IntraPredAngVerPlus_34_c(uint8_t* dst, int32_t stride, uint8_t* c, int32_t, int32_t log2N, bool) {
    const int N = 1 << log2N;
    // Angle 32 gives f = 0 and idx = y + 1, so row y is the top reference shifted by y + 1, read
    // up to c[2N].
    for (int y = 0; y < N; ++y) std::memcpy(dst + y * stride, c + y + 2, size_t(N));
}

void IntraPredAngVerPlus_27_33_c(uint8_t* dst, int32_t stride, uint8_t* c, int32_t mode, int32_t log2N, bool) {
    angularRows(dst, stride, c, 1 << log2N, g_iIntraPredAngle[mode]);
}

void IntraPredAngVer0_26_c(uint8_t* dst, int32_t stride, uint8_t* c, int32_t, int32_t log2N, bool filter) {
    const int N = 1 << log2N;
    for (int y = 0; y < N; ++y) std::memcpy(dst + y * stride, c + 1, size_t(N));
    if (!filter || N >= 32) return;
    for (int y = 0; y < N; ++y) dst[y * stride] = clip8(c[1] + ((c[-1 - y] - c[0]) >> 1));
}

void IntraPredAngVerMinus_19_25_c(uint8_t* dst, int32_t stride, uint8_t* c, int32_t mode, int32_t log2N, bool) {
    const int N = 1 << log2N;
    const int angle = g_iIntraPredAngle[mode], invAngle = g_iIntraPredInvAngle[mode];
    uint8_t buf[3 * 32 + 1];
    uint8_t* ref = buf + 32;  // room for up to 31 projected samples on the left
    std::memcpy(ref, c, size_t(N + 1));
    // last is the lowest idx in the block. For mode 19 with N = 8, last = (8 * -26) >> 5 = -7, so
    // ref[-1 .. -6] take c[-((j * 315 + 128) >> 8)]: c[-1] for j = 1 and c[-7] for j = 6. When
    // last is -1 or higher, only ref[0 .. N] is read.
    const int last = (N * angle) >> 5;
    if (last < -1)
        for (int j = 1; j <= -last - 1; ++j) ref[-j] = c[-((j * invAngle + 128) >> 8)];
    angularRows(dst, stride, ref, N, angle);
}

void IntraPredAngVerMinus_18_c(uint8_t* dst, int32_t stride, uint8_t* c, int32_t, int32_t log2N, bool) {
    const int N = 1 << log2N;
    // Row y starts y samples down the left column, at c[-y], and runs through the corner into the
    // top row.
    for (int y = 0; y < N; ++y) std::memcpy(dst + y * stride, c - y, size_t(N));
}

void IntraPredAngHorPlus_2_c(uint8_t* dst, int32_t stride, uint8_t* c, int32_t, int32_t log2N, bool) {
    const int N = 1 << log2N;
    uint8_t refL[2 * 32 + 1];
    // Reversing the left column gives a reference read like a top row. The mode-2 output depends
    // only on x + y, so it needs no transpose.
    for (int i = 0; i <= 2 * N; ++i) refL[i] = c[-i];
    for (int y = 0; y < N; ++y) std::memcpy(dst + y * stride, refL + y + 2, size_t(N));
}

void IntraPredAngHorPlus_3_9_c(uint8_t* dst, int32_t stride, uint8_t* c, int32_t mode, int32_t log2N, bool) {
    const int N = 1 << log2N;
    uint8_t refL[2 * 32 + 1 + 4];
    for (int i = 0; i <= 2 * N; ++i) refL[i] = c[-i];
    // Computes the mirrored vertical mode with refL as the main reference, then transposes the
    // rows into columns.
    angularRows(dst, stride, refL, N, g_iIntraPredAngle[mode]);
    transposeInPlace(dst, stride, N);
}

void IntraPredAngHor0_10_c(uint8_t* dst, int32_t stride, uint8_t* c, int32_t, int32_t log2N, bool filter) {
    const int N = 1 << log2N;
    for (int y = 0; y < N; ++y) std::memset(dst + y * stride, c[-1 - y], size_t(N));
    if (!filter || N >= 32) return;
    // Top-row edge filter: the left sample plus half the difference between the top sample and the
    // corner, clipped.
    for (int x = 0; x < N; ++x) dst[x] = clip8(c[-1] + ((c[1 + x] - c[0]) >> 1));
}

void IntraPredAngHorMinus_11_17_c(uint8_t* dst, int32_t stride, uint8_t* c, int32_t mode, int32_t log2N, bool) {
    const int N = 1 << log2N;
    const int angle = g_iIntraPredAngle[mode], invAngle = g_iIntraPredInvAngle[mode];
    uint8_t buf[3 * 32 + 1];
    uint8_t* refL = buf + 32;
    for (int i = 0; i <= N; ++i) refL[i] = c[-i];
    const int last = (N * angle) >> 5;
    if (last < -1)
        for (int j = 1; j <= -last - 1; ++j) refL[-j] = c[(j * invAngle + 128) >> 8];
    angularRows(dst, stride, refL, N, angle);
    transposeInPlace(dst, stride, N);
}

void InitIntraPredFunction(const CPU_INFO_ALTER& cpu) {
    // All four size classes get the same portable kernels, which take the block size from log2N.
    for (int s = 0; s < 4; ++s) {
        IntraPredFunc* t = g_IntraPredFunction[0][s];
        t[0] = IntraPredPlanar_0_c;
        t[1] = IntraPredDC_1_c;
        t[2] = IntraPredAngHorPlus_2_c;
        for (int m = 3; m <= 9; ++m) t[m] = IntraPredAngHorPlus_3_9_c;
        t[10] = IntraPredAngHor0_10_c;
        for (int m = 11; m <= 17; ++m) t[m] = IntraPredAngHorMinus_11_17_c;
        t[18] = IntraPredAngVerMinus_18_c;
        for (int m = 19; m <= 25; ++m) t[m] = IntraPredAngVerMinus_19_25_c;
        t[26] = IntraPredAngVer0_26_c;
        for (int m = 27; m <= 33; ++m) t[m] = IntraPredAngVerPlus_27_33_c;
        t[34] = IntraPredAngVerPlus_34_c;
    }
    // Half 1 starts as a copy of half 0, so both halves are usable without SSSE3.
    // InstallIntraPredSsse3 overwrites every entry of both halves.
    std::memcpy(g_IntraPredFunction[1], g_IntraPredFunction[0], sizeof(g_IntraPredFunction[0]));
    if (cpu.bSSSE3) InstallIntraPredSsse3(g_IntraPredFunction);
}

}  // namespace h265_codec
