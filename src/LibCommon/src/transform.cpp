// Portable transforms: partial-butterfly DCTs, the 4x4 DST, reconstruction,
// and the transform dispatch tables.
#include "transform.h"

#include <algorithm>

#include "transformMatrix.h"

namespace h265_codec {

// Slot 0 holds the 4x4 DST, slots 1..4 the DCTs of 4, 8, 16 and 32 points. InitDCT_Function fills
// them and must run before any call through them.
H265DctFunc g_H265_2dDct_Func[5];
H265IDctFunc g_H265_2dIDct_Func[5];

namespace {

// Coefficients of the N-point matrix: compile-time constants for 4 to 16
// points, the shared 32x32 table for 32 points.
template <int N>
inline int coef(int k, int n) {
    // The 32-point size reads the shared g_uiTr32 table; smaller sizes use H265TransformCoef
    // directly.
    if constexpr (N == 32) return g_uiTr32[k][n];
    else return H265TransformCoef(N, k, n);
}

// y[k] = sum_n M[k][n] * x[n] by even/odd decomposition: even outputs are
// the N/2-point transform of x[n] + x[N-1-n], odd outputs use x[n] - x[N-1-n].
template <int N, int Full = N>
inline void forwardButterfly(const int32_t* x, int32_t* y) {
    // The 2-point matrix is 64 * [[1, 1], [1, -1]].
    if constexpr (N == 2) {
        y[0] = 64 * (x[0] + x[1]);
        y[1] = 64 * (x[0] - x[1]);
    } else {
        int32_t e[N / 2], o[N / 2], ye[N / 2];
        for (int n = 0; n < N / 2; ++n) {
            e[n] = x[n] + x[N - 1 - n];
            o[n] = x[n] - x[N - 1 - n];
        }
        // Full stays the size of the outermost transform, so a nested level reads row k * (Full /
        // N) of the full matrix. Example: Full = 32, N = 8, k = 3 reads row 12.
        forwardButterfly<N / 2, Full>(e, ye);
        for (int m = 0; m < N / 2; ++m) y[2 * m] = ye[m];
        for (int k = 1; k < N; k += 2) {
            int32_t s = 0;
            // Only the first N/2 columns of each odd row are read, because o already folds x[n]
            // and x[N-1-n] together.
            for (int n = 0; n < N / 2; ++n) s += coef<Full>(k * (Full / N), n) * o[n];
            y[k] = s;
        }
    }
}

// x[n] = sum_k M[k][n] * y[k]: even part from the N/2-point inverse of the
// even coefficients, odd part from the odd ones.
template <int N, int Full = N>
inline void inverseButterfly(const int32_t* y, int32_t* x) {
    if constexpr (N == 2) {
        x[0] = 64 * (y[0] + y[1]);
        x[1] = 64 * (y[0] - y[1]);
    } else {
        int32_t ye[N / 2], e[N / 2];
        for (int m = 0; m < N / 2; ++m) ye[m] = y[2 * m];
        // The even coefficients alone give the half-size inverse e.
        inverseButterfly<N / 2, Full>(ye, e);
        for (int n = 0; n < N / 2; ++n) {
            int32_t o = 0;
            for (int k = 1; k < N; k += 2) o += coef<Full>(k * (Full / N), n) * y[k];
            // Mirrored samples share e and o, with the odd part added on one side and subtracted
            // on the other; N/2 products per odd sum replace N.
            x[n] = e[n] + o;
            x[N - 1 - n] = e[n] - o;
        }
    }
}

// Saturates to the int16 range: 40000 becomes 32767, -40000 becomes -32768.
inline int16_t clip16(int32_t v) { return int16_t(std::min(32767, std::max(-32768, v))); }

// Transforms each of the N rows of src and writes transposed: coefficient k of row i lands at
// dst[k * dstStride + i], so two passes give a 2-D transform in row-major order.
template <int N>
void forward1d(const int16_t* src, int16_t* dst, int srcStride, int dstStride, int shift) {
    // The rounding term is half of 1 << shift, so shift must be at least 1. With shift 2, y = 5
    // gives 7 >> 2 = 1 and y = 6 gives 2. Forward results are cast to int16 without saturation.
    const int32_t round = 1 << (shift - 1);
    for (int i = 0; i < N; ++i) {
        int32_t x[N], y[N];
        for (int n = 0; n < N; ++n) x[n] = src[i * srcStride + n];
        forwardButterfly<N>(x, y);
        for (int k = 0; k < N; ++k) dst[k * dstStride + i] = int16_t((y[k] + round) >> shift);
    }
}

// Reads column j of src (coefficient k at src[k * srcStride + j]) and writes row j of dst,
// transposing like forward1d; outputs are saturated by clip16.
template <int N>
void inverse1d(const int16_t* src, int16_t* dst, int srcStride, int dstStride, int shift) {
    const int32_t round = 1 << (shift - 1);
    for (int j = 0; j < N; ++j) {
        int32_t y[N], x[N];
        for (int k = 0; k < N; ++k) y[k] = src[k * srcStride + j];
        inverseButterfly<N>(y, x);
        for (int n = 0; n < N; ++n) dst[j * dstStride + n] = clip16((x[n] + round) >> shift);
    }
}

// Row k holds the k-th DST basis vector. The forward DST uses kDst[k][n]; the inverse uses the
// transpose, kDst[k][n] summed over k.
constexpr int kDst[4][4] = {{29, 55, 74, 84}, {74, 74, 0, -74}, {84, -29, -74, 55}, {55, -84, 74, -29}};

// Forward first-stage shifts: all but 7 of 2 * log2(N) + 5.
template <int N>
constexpr int forwardShift1() {
    return N == 4 ? 2 : N == 8 ? 4 : N == 16 ? 6 : 8;
}

template <int N>
void forward2d(int16_t* residual, int16_t* coefOut, int residualStride, int coefStride, int16_t* tmp) {
    // The first pass writes tmp with stride N in transposed layout; the second reads it back and
    // transposes again, so coefOut ends up row-major.
    forward1d<N>(residual, tmp, residualStride, N, forwardShift1<N>());
    forward1d<N>(tmp, coefOut, N, coefStride, 7);
}

template <int N>
void inverse2d(int16_t* coefIn, uint8_t* dst, uint8_t* pred, int coefStride, int dstStride, int predStride,
               int16_t* tmp) {
    // The second pass writes into coefIn, so the coefficients are overwritten by the residual
    // before H265_Construction_c adds the prediction.
    inverse1d<N>(coefIn, tmp, coefStride, N, 7);
    inverse1d<N>(tmp, coefIn, N, coefStride, 12);
    H265_Construction_c(coefIn, dst, pred, N, N, coefStride, dstStride, predStride);
}

}  // namespace

// One DST pass with the same transposed output layout and rounding as forward1d.
void H265_Dst4x4_c(int16_t* src, int16_t* dst, int srcStride, int dstStride, int shift) {
    const int32_t round = 1 << (shift - 1);
    for (int i = 0; i < 4; ++i) {
        const int16_t* x = src + i * srcStride;
        for (int k = 0; k < 4; ++k) {
            int32_t s = kDst[k][0] * x[0] + kDst[k][1] * x[1] + kDst[k][2] * x[2] + kDst[k][3] * x[3];
            dst[k * dstStride + i] = int16_t((s + round) >> shift);
        }
    }
}

// Reads four coefficients of column j and writes row j, each sample saturated to int16.
void H265_IDst4x4_c(int16_t* src, int16_t* dst, int srcStride, int dstStride, int shift) {
    const int32_t round = 1 << (shift - 1);
    for (int j = 0; j < 4; ++j) {
        int32_t y0 = src[j], y1 = src[srcStride + j], y2 = src[2 * srcStride + j], y3 = src[3 * srcStride + j];
        for (int n = 0; n < 4; ++n) {
            int32_t s = kDst[0][n] * y0 + kDst[1][n] * y1 + kDst[2][n] * y2 + kDst[3][n] * y3;
            dst[j * dstStride + n] = clip16((s + round) >> shift);
        }
    }
}

// Single-pass 1-D entry points; the shift is the caller's choice.
void H265_Dct4x4_c(int16_t* s, int16_t* d, int ss, int ds, int sh) { forward1d<4>(s, d, ss, ds, sh); }
void H265_Dct8x8_c(int16_t* s, int16_t* d, int ss, int ds, int sh) { forward1d<8>(s, d, ss, ds, sh); }
void H265_Dct16x16_c(int16_t* s, int16_t* d, int ss, int ds, int sh) { forward1d<16>(s, d, ss, ds, sh); }
void H265_Dct32x32_c(int16_t* s, int16_t* d, int ss, int ds, int sh) { forward1d<32>(s, d, ss, ds, sh); }
void H265_IDct4x4_c(int16_t* s, int16_t* d, int ss, int ds, int sh) { inverse1d<4>(s, d, ss, ds, sh); }
void H265_IDct8x8_c(int16_t* s, int16_t* d, int ss, int ds, int sh) { inverse1d<8>(s, d, ss, ds, sh); }
void H265_IDct16x16_c(int16_t* s, int16_t* d, int ss, int ds, int sh) { inverse1d<16>(s, d, ss, ds, sh); }
void H265_IDct32x32_c(int16_t* s, int16_t* d, int ss, int ds, int sh) { inverse1d<32>(s, d, ss, ds, sh); }

// Adds each residual to the prediction and clamps to 0..255: pred 250 with residual 10 gives 255,
// pred 4 with residual -9 gives 0.
void H265_Construction_c(int16_t* residual, uint8_t* dst, uint8_t* pred, int width, int height,
                         int residualStride, int dstStride, int predStride) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int v = pred[y * predStride + x] + residual[y * residualStride + x];
            dst[y * dstStride + x] = uint8_t(std::min(255, std::max(0, v)));
        }
}

// The same shifts (2, then 7) as the 4-point DCT.
void H265_2dDst4x4_c(int16_t* residual, int16_t* coefOut, int residualStride, int coefStride, int16_t* tmp) {
    H265_Dst4x4_c(residual, tmp, residualStride, 4, 2);
    H265_Dst4x4_c(tmp, coefOut, 4, coefStride, 7);
}
void H265_2dDct4x4_c(int16_t* r, int16_t* c, int rs, int cs, int16_t* t) { forward2d<4>(r, c, rs, cs, t); }
void H265_2dDct8x8_c(int16_t* r, int16_t* c, int rs, int cs, int16_t* t) { forward2d<8>(r, c, rs, cs, t); }
void H265_2dDct16x16_c(int16_t* r, int16_t* c, int rs, int cs, int16_t* t) { forward2d<16>(r, c, rs, cs, t); }
void H265_2dDct32x32_c(int16_t* r, int16_t* c, int rs, int cs, int16_t* t) { forward2d<32>(r, c, rs, cs, t); }

// Like the DCT inverse, this overwrites coefIn with the residual before reconstruction.
void H265_2dIDst4x4_c(int16_t* coefIn, uint8_t* dst, uint8_t* pred, int coefStride, int dstStride, int predStride,
                      int16_t* tmp) {
    H265_IDst4x4_c(coefIn, tmp, coefStride, 4, 7);
    H265_IDst4x4_c(tmp, coefIn, 4, coefStride, 12);
    H265_Construction_c(coefIn, dst, pred, 4, 4, coefStride, dstStride, predStride);
}
void H265_2dIDct4x4_c(int16_t* c, uint8_t* d, uint8_t* p, int cs, int ds, int ps, int16_t* t) {
    inverse2d<4>(c, d, p, cs, ds, ps, t);
}
void H265_2dIDct8x8_c(int16_t* c, uint8_t* d, uint8_t* p, int cs, int ds, int ps, int16_t* t) {
    inverse2d<8>(c, d, p, cs, ds, ps, t);
}
void H265_2dIDct16x16_c(int16_t* c, uint8_t* d, uint8_t* p, int cs, int ds, int ps, int16_t* t) {
    inverse2d<16>(c, d, p, cs, ds, ps, t);
}
void H265_2dIDct32x32_c(int16_t* c, uint8_t* d, uint8_t* p, int cs, int ds, int ps, int16_t* t) {
    inverse2d<32>(c, d, p, cs, ds, ps, t);
}

// Every slot is first reset to the portable kernel, so repeated calls follow the current flags.
// Slot 0 (DST) is always portable.
uint32_t InitDCT_Function(const CPU_INFO_ALTER& cpu) {
    g_H265_2dDct_Func[0] = H265_2dDst4x4_c;
    g_H265_2dDct_Func[1] = H265_2dDct4x4_c;
    g_H265_2dDct_Func[2] = H265_2dDct8x8_c;
    g_H265_2dDct_Func[3] = H265_2dDct16x16_c;
    g_H265_2dDct_Func[4] = H265_2dDct32x32_c;
    g_H265_2dIDct_Func[0] = H265_2dIDst4x4_c;
    g_H265_2dIDct_Func[1] = H265_2dIDct4x4_c;
    g_H265_2dIDct_Func[2] = H265_2dIDct8x8_c;
    g_H265_2dIDct_Func[3] = H265_2dIDct16x16_c;
    g_H265_2dIDct_Func[4] = H265_2dIDct32x32_c;
    // SSE2 replaces all four forward DCTs but only the 4- and 8-point inverses.
    if (cpu.bSSE2) {
        g_H265_2dDct_Func[1] = H265_2dDct4x4_sse2;
        g_H265_2dDct_Func[2] = H265_2dDct8x8_sse2;
        g_H265_2dDct_Func[3] = H265_2dDct16x16_sse2;
        g_H265_2dDct_Func[4] = H265_2dDct32x32_sse2;
        g_H265_2dIDct_Func[1] = H265_2dIDct4x4_sse2;
        g_H265_2dIDct_Func[2] = H265_2dIDct8x8_sse2;
    }
    // SSSE3 fills the 16- and 32-point inverse slots, which the SSE2 block leaves portable, so the
    // two blocks never touch the same slot.
    if (cpu.bSSSE3) {
        g_H265_2dIDct_Func[3] = H265_2dIDct16x16_ssse3;
        g_H265_2dIDct_Func[4] = H265_2dIDct32x32_ssse3;
    }
    // Always returns 0.
    return 0;
}

}  // namespace h265_codec
