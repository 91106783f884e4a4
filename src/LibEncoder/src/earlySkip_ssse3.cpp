// SSSE3 early-skip kernels.  The 2x2 means are formed with a byte-pair
// multiply-add against ones (sum of two horizontal neighbours), the sum of
// two rows, +2 and a shift by 2: the portable (a + b + c + d + 2) >> 2.  The
// reduced residual goes through the SSE2 forward transforms, which give the
// portable transforms' coefficients, and magnitudes are compared as signed
// 16-bit values (no coefficient of an 8-bit residual reaches 2^15).
#include <tmmintrin.h>

#include <algorithm>
#include <cstring>

#include "earlySkip.h"
#include "transform.h"

namespace h265_codec {

namespace {

inline __m128i thresholdVector(int32_t threshold) {
    return _mm_set1_epi16(int16_t(std::clamp(threshold, -1, 32767)));
}

// 1 when no |coef[i]| exceeds the threshold; count is a multiple of 8.
inline int32_t allWithin(const int16_t* coef, int count, __m128i thr) {
    __m128i over = _mm_setzero_si128();
    for (int i = 0; i < count; i += 8) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + i));
        over = _mm_or_si128(over, _mm_cmpgt_epi16(_mm_abs_epi16(c), thr));
    }
    return _mm_movemask_epi8(over) == 0 ? 1 : 0;
}

// Means of the 2x2 groups of one pair of 16-sample rows (8 values).
inline __m128i pairMeans16(__m128i row0, __m128i row1) {
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i sum = _mm_add_epi16(_mm_maddubs_epi16(row0, ones), _mm_maddubs_epi16(row1, ones));
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2)), 2);
}

inline __m128i loadA(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// Reduced residual of a B x B block, B = 16 or 32, rows aligned: B/2 rows of
// B/2 values at stride B/2.
template <int B>
void reducedResidualAligned(const uint8_t* src, const uint8_t* pred, int32_t srcStride, int32_t predStride,
                            int16_t* resi) {
    constexpr int H = B / 2;
    for (int y = 0; y < H; ++y) {
        const uint8_t* s = src + 2 * y * srcStride;
        const uint8_t* p = pred + 2 * y * predStride;
        for (int x = 0; x < B; x += 16) {
            const __m128i ms = pairMeans16(loadA(s + x), loadA(s + srcStride + x));
            const __m128i mp = pairMeans16(loadA(p + x), loadA(p + predStride + x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(resi + y * H + x / 2), _mm_sub_epi16(ms, mp));
        }
    }
}

}  // namespace

int32_t EarlySkipCheck4x4_ssse3(const uint8_t* src, const uint8_t* pred, int32_t srcStride, int32_t predStride,
                                int32_t threshold, int16_t* /*scratch*/) {
    alignas(16) int16_t resi[16];
    alignas(16) int16_t coef[16];
    alignas(16) int16_t tmp[16];
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 4; ++y) {
        int32_t s, p;
        std::memcpy(&s, src + y * srcStride, 4);
        std::memcpy(&p, pred + y * predStride, 4);
        const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(s), zero),
                                        _mm_unpacklo_epi8(_mm_cvtsi32_si128(p), zero));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(resi + 4 * y), d);
    }
    H265_2dDct4x4_sse2(resi, coef, 4, 4, tmp);
    return allWithin(coef, 16, thresholdVector(threshold));
}

int32_t EarlySkipCheck8x8_ssse3(const uint8_t* src, const uint8_t* pred, int32_t srcStride, int32_t predStride,
                                int32_t threshold, int16_t* /*scratch*/) {
    alignas(16) int16_t resi[16];
    alignas(16) int16_t coef[16];
    alignas(16) int16_t tmp[16];
    for (int y = 0; y < 4; ++y) {
        const uint8_t* s = src + 2 * y * srcStride;
        const uint8_t* p = pred + 2 * y * predStride;
        const __m128i ms = pairMeans16(load8(s), load8(s + srcStride));
        const __m128i mp = pairMeans16(load8(p), load8(p + predStride));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(resi + 4 * y), _mm_sub_epi16(ms, mp));
    }
    H265_2dDct4x4_sse2(resi, coef, 4, 4, tmp);
    return allWithin(coef, 16, thresholdVector(threshold));
}

int32_t EarlySkipCheck16x16_ssse3(const uint8_t* src, const uint8_t* pred, int32_t srcStride, int32_t predStride,
                                  int32_t threshold, int16_t* scratch) {
    int16_t* resi = scratch;
    int16_t* coef = scratch + 64;
    reducedResidualAligned<16>(src, pred, srcStride, predStride, resi);
    H265_2dDct8x8_sse2(resi, coef, 8, 8, scratch + 128);
    return allWithin(coef, 64, thresholdVector(threshold));
}

int32_t EarlySkipCheck32x32_ssse3(const uint8_t* src, const uint8_t* pred, int32_t srcStride, int32_t predStride,
                                  int32_t threshold, int16_t* scratch) {
    int16_t* resi = scratch;
    int16_t* coef = scratch + 256;
    reducedResidualAligned<32>(src, pred, srcStride, predStride, resi);
    H265_2dDct16x16_sse2(resi, coef, 16, 16, scratch + 512);
    return allWithin(coef, 256, thresholdVector(threshold));
}

}  // namespace h265_codec
