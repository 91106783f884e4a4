// SIMD transforms.  Each 1-D stage runs "vertically": eight columns at a
// time, one 16-bit lane per column, so that a row of the block is one
// register.  Row stages are done as a transposition followed by a vertical
// stage.  The even/odd butterflies run on 16-bit lanes in the forward
// direction (exact for residuals within +-255, whose stage values stay within
// +-32640) and on 32-bit lanes in the inverse direction; products are formed
// by pmaddwd on interleaved row pairs.
//
// The 16x16 and 32x32 inverse kernels carry the _ssse3 name of their table
// slot (installed with the SSSE3 flag); they need SSE2 only.
#include <emmintrin.h>

#include "transform.h"
#include "transformMatrix.h"

namespace h265_codec {

namespace {

// Four 32-bit lanes, 16-byte aligned so pairConst can use an aligned load.
struct alignas(16) Pair4 {
    int32_t v[4];
};

// a goes in the low 16 bits and b in the high 16 bits. pmaddwd on a lane holding interleaved (x,
// y) then yields a * x + b * y; packPair(64, -64) holds 0x0040 low and 0xFFC0 high.
constexpr int32_t packPair(int a, int b) { return int32_t((uint32_t(uint16_t(int16_t(b))) << 16) | uint16_t(int16_t(a))); }

// Forward odd outputs of the N-point transform: for odd k = 2i + 1 and input
// pair j, the coefficients (M[k][2j], M[k][2j + 1]) broadcast to 4 lanes.
template <int N>
struct ForwardPairs {
    // The N / 4 > 0 test keeps the array extent non-zero for N = 2, where N / 4 is 0.
    Pair4 p[N / 2][N / 4 > 0 ? N / 4 : 1];
};
template <int N>
constexpr ForwardPairs<N> makeForwardPairs() {
    ForwardPairs<N> t{};
    for (int i = 0; i < N / 2; ++i)
        for (int j = 0; j < N / 4; ++j) {
            int k = 2 * i + 1;
            // Pair j multiplies the odd inputs o[2j] and o[2j+1], matching the interleave in
            // forwardVertical.
            int32_t v = packPair(H265TransformCoef(N, k, 2 * j), H265TransformCoef(N, k, 2 * j + 1));
            for (int l = 0; l < 4; ++l) t.p[i][j].v[l] = v;
        }
    return t;
}

// Inverse odd part of the N-point transform: for output sample n and pair j
// of odd coefficients (k = 4j + 1, 4j + 3), (M[k][n], M[k + 2][n]).
template <int N>
struct InversePairs {
    Pair4 p[N / 2][N / 4 > 0 ? N / 4 : 1];
};
template <int N>
constexpr InversePairs<N> makeInversePairs() {
    InversePairs<N> t{};
    for (int n = 0; n < N / 2; ++n)
        for (int j = 0; j < N / 4; ++j) {
            // Pairs j = 0..N/4-1 cover the odd rows 1, 3, ..., N-1 exactly once, matching the row
            // interleave in inverseVertical.
            int32_t v = packPair(H265TransformCoef(N, 4 * j + 1, n), H265TransformCoef(N, 4 * j + 3, n));
            for (int l = 0; l < 4; ++l) t.p[n][j].v[l] = v;
        }
    return t;
}

template <int N>
struct Tables {
    // Static constexpr members are computed at compile time, with one copy per N shared by all
    // calls.
    static constexpr ForwardPairs<N> fwd = makeForwardPairs<N>();
    static constexpr InversePairs<N> inv = makeInversePairs<N>();
};

inline __m128i pairConst(const Pair4& p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p.v)); }

// Forward: out[k] (32-bit, lanes lo = columns 0..3, hi = columns 4..7) =
// sum_n M_N[k][n] * in[n].
template <int N, bool Hi>
inline void forwardVertical(const __m128i* in, __m128i* lo, __m128i* hi) {
    // Interleaving two rows and applying pmaddwd with (64, 64) and (64, -64) gives 64 * (a + b)
    // and 64 * (a - b) as 32-bit values. lo covers columns 0..3; hi (columns 4..7) only when Hi is
    // set.
    if constexpr (N == 2) {
        const __m128i cPlus = _mm_set1_epi32(packPair(64, 64));
        const __m128i cMinus = _mm_set1_epi32(packPair(64, -64));
        __m128i pl = _mm_unpacklo_epi16(in[0], in[1]);
        lo[0] = _mm_madd_epi16(pl, cPlus);
        lo[1] = _mm_madd_epi16(pl, cMinus);
        if constexpr (Hi) {
            __m128i ph = _mm_unpackhi_epi16(in[0], in[1]);
            hi[0] = _mm_madd_epi16(ph, cPlus);
            hi[1] = _mm_madd_epi16(ph, cMinus);
        }
    } else {
        __m128i e[N / 2], o[N / 2];
        for (int n = 0; n < N / 2; ++n) {
            // Sums and differences stay 16-bit so they can feed pmaddwd; they wrap rather than
            // saturate if the inputs leave the range given in the header comment.
            e[n] = _mm_add_epi16(in[n], in[N - 1 - n]);
            o[n] = _mm_sub_epi16(in[n], in[N - 1 - n]);
        }
        __m128i elo[N / 2], ehi[N / 2];
        // The even outputs come from the half-size transform of e, at even indexes 2m.
        forwardVertical<N / 2, Hi>(e, elo, ehi);
        for (int m = 0; m < N / 2; ++m) {
            lo[2 * m] = elo[m];
            if constexpr (Hi) hi[2 * m] = ehi[m];
        }
        __m128i opl[N / 4], oph[N / 4];
        for (int j = 0; j < N / 4; ++j) {
            // Each 32-bit lane now holds (o[2j], o[2j+1]) of one column, ready for a pairwise
            // multiply-add.
            opl[j] = _mm_unpacklo_epi16(o[2 * j], o[2 * j + 1]);
            if constexpr (Hi) oph[j] = _mm_unpackhi_epi16(o[2 * j], o[2 * j + 1]);
        }
        const auto& t = Tables<N>::fwd;
        for (int i = 0; i < N / 2; ++i) {
            __m128i c = pairConst(t.p[i][0]);
            __m128i sl = _mm_madd_epi16(opl[0], c);
            // When Hi is false, sh is only a placeholder and is never stored.
            __m128i sh = Hi ? _mm_madd_epi16(oph[0], c) : sl;
            for (int j = 1; j < N / 4; ++j) {
                c = pairConst(t.p[i][j]);
                sl = _mm_add_epi32(sl, _mm_madd_epi16(opl[j], c));
                if constexpr (Hi) sh = _mm_add_epi32(sh, _mm_madd_epi16(oph[j], c));
            }
            lo[2 * i + 1] = sl;
            if constexpr (Hi) hi[2 * i + 1] = sh;
        }
    }
}

// Inverse: out[n] (32-bit lo/hi) = sum_k M_N[k][n] * in[k].
template <int N, bool Hi>
inline void inverseVertical(const __m128i* in, __m128i* lo, __m128i* hi) {
    if constexpr (N == 2) {
        const __m128i cPlus = _mm_set1_epi32(packPair(64, 64));
        const __m128i cMinus = _mm_set1_epi32(packPair(64, -64));
        __m128i pl = _mm_unpacklo_epi16(in[0], in[1]);
        lo[0] = _mm_madd_epi16(pl, cPlus);
        lo[1] = _mm_madd_epi16(pl, cMinus);
        if constexpr (Hi) {
            __m128i ph = _mm_unpackhi_epi16(in[0], in[1]);
            hi[0] = _mm_madd_epi16(ph, cPlus);
            hi[1] = _mm_madd_epi16(ph, cMinus);
        }
    } else {
        __m128i ev[N / 2];
        // The even coefficient rows form the input of the half-size inverse.
        for (int m = 0; m < N / 2; ++m) ev[m] = in[2 * m];
        __m128i elo[N / 2], ehi[N / 2];
        inverseVertical<N / 2, Hi>(ev, elo, ehi);
        // Interleave the odd coefficient rows in pairs (k = 4j + 1, 4j + 3).
        __m128i opl[N / 4], oph[N / 4];
        for (int j = 0; j < N / 4; ++j) {
            opl[j] = _mm_unpacklo_epi16(in[4 * j + 1], in[4 * j + 3]);
            if constexpr (Hi) oph[j] = _mm_unpackhi_epi16(in[4 * j + 1], in[4 * j + 3]);
        }
        const auto& t = Tables<N>::inv;
        for (int n = 0; n < N / 2; ++n) {
            __m128i c = pairConst(t.p[n][0]);
            __m128i sl = _mm_madd_epi16(opl[0], c);
            __m128i sh = Hi ? _mm_madd_epi16(oph[0], c) : sl;
            for (int j = 1; j < N / 4; ++j) {
                c = pairConst(t.p[n][j]);
                sl = _mm_add_epi32(sl, _mm_madd_epi16(opl[j], c));
                if constexpr (Hi) sh = _mm_add_epi32(sh, _mm_madd_epi16(oph[j], c));
            }
            // Output n takes even part plus odd part and output N-1-n takes their difference, all
            // in 32-bit lanes.
            lo[n] = _mm_add_epi32(elo[n], sl);
            lo[N - 1 - n] = _mm_sub_epi32(elo[n], sl);
            if constexpr (Hi) {
                hi[n] = _mm_add_epi32(ehi[n], sh);
                hi[N - 1 - n] = _mm_sub_epi32(ehi[n], sh);
            }
        }
    }
}

template <int W>
inline __m128i loadRow(const int16_t* p) {
    // A 4-wide row is 4 int16 (8 bytes) loaded with movq. Wider rows take 8 int16 through an
    // unaligned load, so the stride needs no alignment.
    if constexpr (W == 4) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    else return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
template <int W>
inline void storeRow(int16_t* p, __m128i v) {
    if constexpr (W == 4) _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    else _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Rounds, shifts and packs (with signed saturation) one output row.
template <int W>
inline __m128i roundPack(__m128i lo, __m128i hi, __m128i round, int shift) {
    // Arithmetic shift keeps the sign, and packs saturates to int16: 40000 after shifting becomes
    // 32767.
    __m128i cnt = _mm_cvtsi32_si128(shift);
    lo = _mm_sra_epi32(_mm_add_epi32(lo, round), cnt);
    // For W = 4 only lo holds data; packing it with itself puts the row in the low 8 bytes, which
    // storeRow<4> writes.
    if constexpr (W == 4) return _mm_packs_epi32(lo, lo);
    hi = _mm_sra_epi32(_mm_add_epi32(hi, round), cnt);
    return _mm_packs_epi32(lo, hi);
}

// One vertical stage over an N x N block, strip by strip.
template <int N, bool Forward>
inline void verticalStage(const int16_t* src, int srcStride, int16_t* dst, int dstStride, int shift) {
    // Strips are 4 columns wide for the 4x4 block and 8 columns otherwise, giving N / 8 strips for
    // larger sizes.
    constexpr int W = N == 4 ? 4 : 8;
    // The round term needs shift of at least 1.
    const __m128i round = _mm_set1_epi32(1 << (shift - 1));
    for (int x = 0; x < N; x += W) {
        __m128i in[N], lo[N], hi[N];
        // All N rows of a strip are loaded before the transform, since every output row depends on
        // every input row of its column.
        for (int r = 0; r < N; ++r) in[r] = loadRow<W>(src + r * srcStride + x);
        if constexpr (Forward) forwardVertical<N, W == 8>(in, lo, hi);
        else inverseVertical<N, W == 8>(in, lo, hi);
        for (int r = 0; r < N; ++r) storeRow<W>(dst + r * dstStride + x, roundPack<W>(lo[r], hi[r], round, shift));
    }
}

// Transposes an N x N int16 block.
template <int N>
inline void transpose(const int16_t* src, int srcStride, int16_t* dst, int dstStride) {
    // Two unpack levels give the 4x4 transpose; the comments list source (row, column) per lane.
    if constexpr (N == 4) {
        __m128i r0 = loadRow<4>(src), r1 = loadRow<4>(src + srcStride);
        __m128i r2 = loadRow<4>(src + 2 * srcStride), r3 = loadRow<4>(src + 3 * srcStride);
        __m128i a = _mm_unpacklo_epi16(r0, r1);  // 00 10 01 11 02 12 03 13
        __m128i b = _mm_unpacklo_epi16(r2, r3);  // 20 30 21 31 ...
        __m128i c0 = _mm_unpacklo_epi32(a, b);   // 00 10 20 30 01 11 21 31
        __m128i c1 = _mm_unpackhi_epi32(a, b);   // 02 12 22 32 03 13 23 33
        storeRow<4>(dst, c0);
        storeRow<4>(dst + dstStride, _mm_srli_si128(c0, 8));
        storeRow<4>(dst + 2 * dstStride, c1);
        storeRow<4>(dst + 3 * dstStride, _mm_srli_si128(c1, 8));
    } else {
        // Larger blocks go through 8x8 tiles with three unpack levels (16-, 32- and 64-bit). The
        // tile at (by, bx) is written at (bx, by).
        for (int by = 0; by < N; by += 8)
            for (int bx = 0; bx < N; bx += 8) {
                const int16_t* s = src + by * srcStride + bx;
                __m128i r[8];
                for (int i = 0; i < 8; ++i) r[i] = loadRow<8>(s + i * srcStride);
                __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
                __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
                __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
                __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
                __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
                __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
                __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
                __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
                int16_t* d = dst + bx * dstStride + by;
                storeRow<8>(d, _mm_unpacklo_epi64(b0, b4));
                storeRow<8>(d + dstStride, _mm_unpackhi_epi64(b0, b4));
                storeRow<8>(d + 2 * dstStride, _mm_unpacklo_epi64(b1, b5));
                storeRow<8>(d + 3 * dstStride, _mm_unpackhi_epi64(b1, b5));
                storeRow<8>(d + 4 * dstStride, _mm_unpacklo_epi64(b2, b6));
                storeRow<8>(d + 5 * dstStride, _mm_unpackhi_epi64(b2, b6));
                storeRow<8>(d + 6 * dstStride, _mm_unpacklo_epi64(b3, b7));
                storeRow<8>(d + 7 * dstStride, _mm_unpackhi_epi64(b3, b7));
            }
    }
}

template <int N>
constexpr int firstForwardShift() {
    return N == 4 ? 2 : N == 8 ? 4 : N == 16 ? 6 : 8;
}

// Rows with the first shift into tmp (transposed), then columns with shift 7.
template <int N>
inline void forward2d(int16_t* residual, int16_t* coef, int residualStride, int coefStride, int16_t* tmp) {
    // Transposing first turns the row transform into a column stage: tmp gets coefficient k of row
    // i at row k, column i. The second transpose then makes the column stage produce row-major
    // coefficients. work takes N * N int16 on the stack (2048 bytes for N = 32), and tmp needs N *
    // N entries.
    alignas(16) int16_t work[N * N];
    transpose<N>(residual, residualStride, work, N);
    verticalStage<N, true>(work, N, tmp, N, firstForwardShift<N>());
    transpose<N>(tmp, N, work, N);
    verticalStage<N, true>(work, N, coef, coefStride, 7);
}

// Columns with shift 7, rows with shift 12, then prediction added and
// clipped to 8 bits.  The coefficient buffer is not written.
template <int N>
inline void inverse2d(int16_t* coef, uint8_t* dst, uint8_t* pred, int coefStride, int dstStride, int predStride,
                      int16_t* tmp) {
    alignas(16) int16_t work[N * N];
    // The column stage reads coef directly, and the result lands in tmp and work, so coef is left
    // intact, unlike the portable inverse that overwrites it. The final transpose leaves the
    // residual row-major in work.
    verticalStage<N, false>(coef, coefStride, tmp, N, 7);
    transpose<N>(tmp, N, work, N);
    verticalStage<N, false>(work, N, tmp, N, 12);
    transpose<N>(tmp, N, work, N);
    const __m128i zero = _mm_setzero_si128();
    // Prediction bytes are widened to 16 bits, added to the residual and packed with unsigned
    // saturation, which clips to 0..255.
    for (int y = 0; y < N; ++y) {
        const int16_t* r = work + y * N;
        if constexpr (N == 4) {
            int32_t p;
            // A 4x4 row is 4 bytes, moved through memcpy so pred and dst need no alignment.
            __builtin_memcpy(&p, pred + y * predStride, 4);
            __m128i pv = _mm_unpacklo_epi8(_mm_cvtsi32_si128(p), zero);
            __m128i s = _mm_add_epi16(pv, loadRow<4>(r));
            int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(s, s));
            __builtin_memcpy(dst + y * dstStride, &out, 4);
        } else {
            for (int x = 0; x < N; x += 16) {
                // For N = 8 the x loop runs once, handling 8 samples. For larger N each pass
                // handles 16 samples with two 8-lane residual loads.
                if (N == 8) {
                    __m128i pv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + y * predStride)), zero);
                    __m128i s = _mm_add_epi16(pv, loadRow<8>(r));
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstStride), _mm_packus_epi16(s, s));
                } else {
                    __m128i pv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pred + y * predStride + x));
                    __m128i s0 = _mm_add_epi16(_mm_unpacklo_epi8(pv, zero), loadRow<8>(r + x));
                    __m128i s1 = _mm_add_epi16(_mm_unpackhi_epi8(pv, zero), loadRow<8>(r + x + 8));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * dstStride + x), _mm_packus_epi16(s0, s1));
                }
            }
        }
    }
}

}  // namespace

// The forward entry points share the signature of the portable kernels so they fit the same
// dispatch slots.
void H265_2dDct4x4_sse2(int16_t* r, int16_t* c, int rs, int cs, int16_t* t) { forward2d<4>(r, c, rs, cs, t); }
void H265_2dDct8x8_sse2(int16_t* r, int16_t* c, int rs, int cs, int16_t* t) { forward2d<8>(r, c, rs, cs, t); }
void H265_2dDct16x16_sse2(int16_t* r, int16_t* c, int rs, int cs, int16_t* t) { forward2d<16>(r, c, rs, cs, t); }
void H265_2dDct32x32_sse2(int16_t* r, int16_t* c, int rs, int cs, int16_t* t) { forward2d<32>(r, c, rs, cs, t); }

void H265_2dIDct4x4_sse2(int16_t* c, uint8_t* d, uint8_t* p, int cs, int ds, int ps, int16_t* t) {
    inverse2d<4>(c, d, p, cs, ds, ps, t);
}
void H265_2dIDct8x8_sse2(int16_t* c, uint8_t* d, uint8_t* p, int cs, int ds, int ps, int16_t* t) {
    inverse2d<8>(c, d, p, cs, ds, ps, t);
}
// The 16- and 32-point inverse entry points; InitDCT_Function installs them in slots 3 and 4.
void H265_2dIDct16x16_ssse3(int16_t* c, uint8_t* d, uint8_t* p, int cs, int ds, int ps, int16_t* t) {
    inverse2d<16>(c, d, p, cs, ds, ps, t);
}
void H265_2dIDct32x32_ssse3(int16_t* c, uint8_t* d, uint8_t* p, int cs, int ds, int ps, int16_t* t) {
    inverse2d<32>(c, d, p, cs, ds, ps, t);
}

}  // namespace h265_codec
