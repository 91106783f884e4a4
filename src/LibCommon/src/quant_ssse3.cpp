// SSSE3 quantisers and dequantisers: eight coefficients per step, products
// widened to 32 bits, shifted and packed back with signed saturation.
#include <tmmintrin.h>

#include "quant.h"

namespace h265_codec {

namespace {

// Loads rows y, y+1 of a 4-wide block into one register (N == 4) or eight
// values of row y at column x.
template <int N>
inline __m128i load8(const int16_t* p, int stride, int y, int x) {
    // For N 4, two 4-sample rows of 8 bytes share one register: row y in the low half and row y +
    // 1 in the high half. The high half is loaded through the double-typed load, which moves bits
    // without conversion.
    if constexpr (N == 4) {
        __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + y * stride));
        return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(p + (y + 1) * stride)));
    } else {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + y * stride + x));
    }
}
template <int N>
inline void store8(int16_t* p, int stride, int y, int x, __m128i v) {
    // Mirrors load8: the low half goes to row y and the high half to row y + 1.
    if constexpr (N == 4) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + y * stride), v);
        _mm_storeh_pd(reinterpret_cast<double*>(p + (y + 1) * stride), _mm_castsi128_pd(v));
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + y * stride + x), v);
    }
}

template <int N>
inline int32_t quantBlock(int16_t* coef, int16_t* out, int stride, int16_t scale, int add, int shift) {
    // Each lane's 32-bit |c| * scale is rebuilt by interleaving the low and high 16-bit product
    // halves. add is then applied and the sum shifted logically, and _mm_packs_epi32 caps levels
    // at 32767.
    const __m128i vScale = _mm_set1_epi16(scale);
    const __m128i vAdd = _mm_set1_epi32(add);
    const __m128i vShift = _mm_cvtsi32_si128(shift);
    const __m128i zero = _mm_setzero_si128();
    __m128i zeros = zero;  // per-lane count of zero levels
    // For N 4 each step holds two rows, so y takes 0 and 2 with x only 0: two steps cover the 16
    // coefficients. Larger N take eight values of one row per step.
    constexpr int rowStep = N == 4 ? 2 : 1;
    constexpr int colStep = N == 4 ? 4 : 8;
    for (int y = 0; y < N; y += rowStep)
        for (int x = 0; x < N; x += colStep) {
            __m128i c = load8<N>(coef, stride, y, x);
            // |c| as unsigned 16-bit (|-32768| = 32768), multiplied unsigned.
            __m128i a = _mm_abs_epi16(c);
            __m128i pl = _mm_mullo_epi16(a, vScale);
            __m128i ph = _mm_mulhi_epu16(a, vScale);
            __m128i lo = _mm_srl_epi32(_mm_add_epi32(_mm_unpacklo_epi16(pl, ph), vAdd), vShift);
            __m128i hi = _mm_srl_epi32(_mm_add_epi32(_mm_unpackhi_epi16(pl, ph), vAdd), vShift);
            __m128i level = _mm_packs_epi32(lo, hi);
            // _mm_cmpeq_epi16 yields -1 for a zero level, so subtracting it adds 1 to that lane's
            // count. A lane reaches at most 128, for 32×32.
            zeros = _mm_sub_epi16(zeros, _mm_cmpeq_epi16(level, zero));
            // neg is all ones where c was negative, and (level xor neg) - neg negates exactly
            // those lanes, restoring the sign.
            __m128i neg = _mm_cmpgt_epi16(zero, c);
            store8<N>(out, stride, y, x, _mm_sub_epi16(_mm_xor_si128(level, neg), neg));
        }
    // Horizontal sum of the eight 16-bit zero counts.
    __m128i s = _mm_madd_epi16(zeros, _mm_set1_epi16(1));
    s = _mm_hadd_epi32(s, s);
    s = _mm_hadd_epi32(s, s);
    return N * N - _mm_cvtsi128_si32(s);
}

template <int N>
inline void dequantBlock(int16_t* levels, int16_t* out, int stride, int16_t scale, int add, int shift) {
    // The signed high-half multiply gives correct 32-bit products for negative levels. The
    // arithmetic shift and signed packing match the portable shift and saturate16.
    const __m128i vScale = _mm_set1_epi16(scale);
    const __m128i vAdd = _mm_set1_epi32(add);
    const __m128i vShift = _mm_cvtsi32_si128(shift);
    constexpr int rowStep = N == 4 ? 2 : 1;
    constexpr int colStep = N == 4 ? 4 : 8;
    for (int y = 0; y < N; y += rowStep)
        for (int x = 0; x < N; x += colStep) {
            __m128i l = load8<N>(levels, stride, y, x);
            __m128i pl = _mm_mullo_epi16(l, vScale);
            __m128i ph = _mm_mulhi_epi16(l, vScale);
            __m128i lo = _mm_sra_epi32(_mm_add_epi32(_mm_unpacklo_epi16(pl, ph), vAdd), vShift);
            __m128i hi = _mm_sra_epi32(_mm_add_epi32(_mm_unpackhi_epi16(pl, ph), vAdd), vShift);
            store8<N>(out, stride, y, x, _mm_packs_epi32(lo, hi));
        }
}

}  // namespace

// Fixed-size entry points stored in g_QuantFuncs by InitQuantFunction.
int32_t H265Quant4x4_ssse3(int16_t* c, int16_t* o, int s, int16_t sc, int a, int sh) { return quantBlock<4>(c, o, s, sc, a, sh); }
int32_t H265Quant8x8_ssse3(int16_t* c, int16_t* o, int s, int16_t sc, int a, int sh) { return quantBlock<8>(c, o, s, sc, a, sh); }
int32_t H265Quant16x16_ssse3(int16_t* c, int16_t* o, int s, int16_t sc, int a, int sh) { return quantBlock<16>(c, o, s, sc, a, sh); }
int32_t H265Quant32x32_ssse3(int16_t* c, int16_t* o, int s, int16_t sc, int a, int sh) { return quantBlock<32>(c, o, s, sc, a, sh); }

// Fixed-size entry points stored in g_DeQuantFuncs by InitDeQuantFunction.
void H265DeQuant4x4_ssse3(int16_t* l, int16_t* o, int s, int16_t sc, int a, int sh) { dequantBlock<4>(l, o, s, sc, a, sh); }
void H265DeQuant8x8_ssse3(int16_t* l, int16_t* o, int s, int16_t sc, int a, int sh) { dequantBlock<8>(l, o, s, sc, a, sh); }
void H265DeQuant16x16_ssse3(int16_t* l, int16_t* o, int s, int16_t sc, int a, int sh) { dequantBlock<16>(l, o, s, sc, a, sh); }
void H265DeQuant32x32_ssse3(int16_t* l, int16_t* o, int s, int16_t sc, int a, int sh) { dequantBlock<32>(l, o, s, sc, a, sh); }

}  // namespace h265_codec
