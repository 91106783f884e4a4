// SSSE3 SSE kernels: bytes widened to 16 bits, 16-bit differences, pairwise
// multiply-add into 32-bit lanes.
#include <tmmintrin.h>

#include <cstring>

#include "sad.h"

namespace h265_codec {

namespace {

// Differences lie in -255..255, so each square is at most 65025 and a pair sum fits a 32-bit lane.
inline __m128i squareSum(__m128i acc, __m128i a16, __m128i b16) {
    const __m128i d = _mm_sub_epi16(a16, b16);
    return _mm_add_epi32(acc, _mm_madd_epi16(d, d));
}

template <int N>
inline uint32_t sseBlock(const uint8_t* a, const uint8_t* b, int32_t strideA, int32_t strideB) {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
#pragma GCC unroll 4
    for (int y = 0; y < N; ++y, a += strideA, b += strideB) {
        // The 4-wide rows are read with memcpy, which needs no alignment. The zero upper lanes add
        // nothing to the sum.
        if (N == 4) {
            int32_t va, vb;
            std::memcpy(&va, a, 4);
            std::memcpy(&vb, b, 4);
            acc = squareSum(acc, _mm_unpacklo_epi8(_mm_cvtsi32_si128(va), zero),
                            _mm_unpacklo_epi8(_mm_cvtsi32_si128(vb), zero));
        } else if (N == 8) {
            acc = squareSum(acc, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)), zero),
                            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)), zero));
        } else {
#pragma GCC unroll 4
            // Each 16-byte load is widened in two halves, so N must be a multiple of 16 on this
            // path.
            for (int x = 0; x < N; x += 16) {
                const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
                const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
                acc = squareSum(acc, _mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
                acc = squareSum(acc, _mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
            }
        }
    }
    // Folds the four 32-bit lanes into one. A 64x64 block peaks at 4096 * 65025 = 266342400, which
    // fits.
    acc = _mm_add_epi32(acc, _mm_srli_si128(acc, 8));
    acc = _mm_add_epi32(acc, _mm_srli_si128(acc, 4));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
}

}  // namespace

// Strides are in bytes. Each size runs the same template with its own row width and row count.
uint32_t sse_4x4_intrin_SSSE3(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb) { return sseBlock<4>(a, b, sa, sb); }
uint32_t sse_8x8_intrin_SSSE3(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb) { return sseBlock<8>(a, b, sa, sb); }
uint32_t sse_16x16_intrin_SSSE3(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb) { return sseBlock<16>(a, b, sa, sb); }
uint32_t sse_32x32_intrin_SSSE3(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb) { return sseBlock<32>(a, b, sa, sb); }
uint32_t sse_64x64_intrin_SSSE3(const uint8_t* a, const uint8_t* b, int32_t sa, int32_t sb) { return sseBlock<64>(a, b, sa, sb); }

}  // namespace h265_codec
