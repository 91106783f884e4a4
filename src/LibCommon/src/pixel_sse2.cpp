// SSE2 pixel kernels.  Each equals its portable twin in pixel.cpp; unaligned
// loads and stores are used throughout, so no buffer alignment is assumed.
#include <emmintrin.h>

#include <cstring>

#include "pixel.h"

namespace h265_codec {

namespace {

// Eight int16 of -8192: the offset of the 16-bit interpolation intermediates.
alignas(16) const int16_t g_iInterpolationOffset[8] = {-8192, -8192, -8192, -8192, -8192, -8192, -8192, -8192};
// Four int32 of 16448 = 2 * 8192 + 64: removes both intermediates' offsets and
// adds the rounding of the shift by 7.
alignas(16) const int32_t g_iInterpWeightOffset[4] = {16448, 16448, 16448, 16448};

// load8 fills the low 64 bits and zeroes the rest. store8 writes only the low 8 bytes, so neither
// touches memory beyond those 8 bytes.
inline __m128i load8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline __m128i load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void store8(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }
inline void store16(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
// Moves four bytes through memcpy, so no aligned 4-byte access is needed. The value lands in the
// lowest lane and the other lanes are zero.
inline __m128i load4(const void* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
inline void store4(void* p, __m128i v) {
    int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}

// Zero-extends bytes to int16 before subtracting, so the differences are exact. N 8 handles one
// 8-sample row per register. Other N go 16 bytes per step, each step making 16 int16 in two
// stores, so N must be a multiple of 16 on that path.
template <int N>
inline void residualRows(int16_t* residual, const uint8_t* picture, const uint8_t* prediction, int stride) {
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < N; ++y) {
        if (N == 8) {
            __m128i a = _mm_unpacklo_epi8(load8(picture), zero);
            __m128i b = _mm_unpacklo_epi8(load8(prediction), zero);
            store16(residual, _mm_sub_epi16(a, b));
        } else {
            for (int x = 0; x < N; x += 16) {
                __m128i a = load16(picture + x);
                __m128i b = load16(prediction + x);
                store16(residual + x, _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)));
                store16(residual + x + 8, _mm_sub_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)));
            }
        }
        residual += N;
        picture += stride;
        prediction += stride;
    }
}

// One row of 16, 32 or 64 bytes, fully unrolled (a loop over the 16-byte
// parts is not unrolled at -O2).
template <int W>
inline void copyRow(uint8_t* dst, const uint8_t* src) {
    store16(dst, load16(src));
    if constexpr (W >= 32) store16(dst + 16, load16(src + 16));
    if constexpr (W == 64) {
        store16(dst + 32, load16(src + 32));
        store16(dst + 48, load16(src + 48));
    }
}

// Rows per step: 8- and 16-byte rows four, 32- and 64-byte rows two
// (heights are multiples of those).
template <int W>
inline void copyRows(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride, int height) {
    // An 8-byte row fits in a low half, so four rows are loaded and then stored per step. The loop
    // copies whole steps, so heights must be multiples of the step: width 8 with height 6 would
    // move 8 rows.
    if constexpr (W == 8) {
        for (int y = 0; y < height; y += 4, dst += 4 * dstStride, src += 4 * srcStride) {
            const __m128i a = load8(src), b = load8(src + srcStride);
            const __m128i c = load8(src + 2 * srcStride), d = load8(src + 3 * srcStride);
            store8(dst, a);
            store8(dst + dstStride, b);
            store8(dst + 2 * dstStride, c);
            store8(dst + 3 * dstStride, d);
        }
    } else {
        // 16-byte rows go four per step, 32- and 64-byte rows two per step. Example: the 32×32
        // copy runs 16 steps.
        constexpr int kRows = W == 16 ? 4 : 2;
        for (int y = 0; y < height; y += kRows, dst += kRows * dstStride, src += kRows * srcStride) {
            copyRow<W>(dst, src);
            copyRow<W>(dst + dstStride, src + srcStride);
            if constexpr (kRows == 4) {
                copyRow<W>(dst + 2 * dstStride, src + 2 * srcStride);
                copyRow<W>(dst + 3 * dstStride, src + 3 * srcStride);
            }
        }
    }
}

template <int W>
inline void copy8to16Rows(int16_t* dst, const uint8_t* src, int dstStride, int srcStride, int height) {
    const __m128i zero = _mm_setzero_si128();
    // The aligned load is valid because g_iInterpolationOffset is declared alignas(16).
    const __m128i offset = _mm_load_si128(reinterpret_cast<const __m128i*>(g_iInterpolationOffset));
    for (int y = 0; y < height; ++y) {
        // Shifting left by 6 multiplies by 64, and adding the offset gives the portable sample *
        // 64 - 8192. Width 4 loads four bytes and stores four int16 (8 bytes), width 8 stores
        // eight, and wider blocks go 16 samples per step.
        if (W == 4) {
            __m128i v = _mm_unpacklo_epi8(load4(src), zero);
            store8(dst, _mm_add_epi16(_mm_slli_epi16(v, 6), offset));
        } else if (W == 8) {
            __m128i v = _mm_unpacklo_epi8(load8(src), zero);
            store16(dst, _mm_add_epi16(_mm_slli_epi16(v, 6), offset));
        } else {
            for (int x = 0; x < W; x += 16) {
                __m128i v = load16(src + x);
                store16(dst + x, _mm_add_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(v, zero), 6), offset));
                store16(dst + x + 8, _mm_add_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(v, zero), 6), offset));
            }
        }
        dst += dstStride;
        src += srcStride;
    }
}

// Eight bi-prediction outputs as int16 (sums widened to 32 bits first).
inline __m128i biAverage8(__m128i a, __m128i b, __m128i weightOffset) {
    // Unpacking a with itself places each value in both halves of a 32-bit lane. The arithmetic
    // shift right by 16 then leaves it sign-extended, since SSE2 has no direct 16-to-32-bit sign
    // extension.
    __m128i aLo = _mm_srai_epi32(_mm_unpacklo_epi16(a, a), 16);
    __m128i aHi = _mm_srai_epi32(_mm_unpackhi_epi16(a, a), 16);
    __m128i bLo = _mm_srai_epi32(_mm_unpacklo_epi16(b, b), 16);
    __m128i bHi = _mm_srai_epi32(_mm_unpackhi_epi16(b, b), 16);
    // The arithmetic shift matches the portable >> 7 for negative sums, and _mm_packs_epi32
    // narrows the results back to int16. Example: two lanes of 8128 give (16256 + 16448) >> 7 =
    // 255.
    __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(aLo, bLo), weightOffset), 7);
    __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(aHi, bHi), weightOffset), 7);
    return _mm_packs_epi32(lo, hi);
}

template <int W>
inline void biRows(uint8_t* dst, const int16_t* src0, const int16_t* src1, int dstStride, int srcStride, int height) {
    // This aligned load is valid because g_iInterpWeightOffset is declared alignas(16).
    const __m128i weightOffset = _mm_load_si128(reinterpret_cast<const __m128i*>(g_iInterpWeightOffset));
    for (int y = 0; y < height; ++y) {
        // Width 4 averages eight lanes but keeps four: load8 zeroes the upper four inputs, and
        // store4 writes only four bytes.
        if (W == 4) {
            __m128i v = biAverage8(load8(src0), load8(src1), weightOffset);
            // _mm_packus_epi16 saturates each int16 to 0..255, which gives the same clamp as the
            // portable kernel.
            store4(dst, _mm_packus_epi16(v, v));
        } else if (W == 8) {
            __m128i v = biAverage8(load16(src0), load16(src1), weightOffset);
            store8(dst, _mm_packus_epi16(v, v));
        } else {
            for (int x = 0; x < W; x += 16) {
                __m128i lo = biAverage8(load16(src0 + x), load16(src1 + x), weightOffset);
                __m128i hi = biAverage8(load16(src0 + x + 8), load16(src1 + x + 8), weightOffset);
                // Two eight-lane averages pack into one 16-byte row of output samples.
                store16(dst + x, _mm_packus_epi16(lo, hi));
            }
        }
        dst += dstStride;
        src0 += srcStride;
        src1 += srcStride;
    }
}

}  // namespace

void calc_residual_8x8_sse2(int16_t* r, const uint8_t* p, const uint8_t* q, int s) { residualRows<8>(r, p, q, s); }
void calc_residual_16x16_sse2(int16_t* r, const uint8_t* p, const uint8_t* q, int s) { residualRows<16>(r, p, q, s); }
void calc_residual_32x32_sse2(int16_t* r, const uint8_t* p, const uint8_t* q, int s) { residualRows<32>(r, p, q, s); }
void calc_residual_64x64_sse2(int16_t* r, const uint8_t* p, const uint8_t* q, int s) { residualRows<64>(r, p, q, s); }

// Square copies pass a height equal to the width. Example: 16×16 runs four steps of four rows.
void blockcpy_16x16_u8_sse2_T(uint8_t* d, const uint8_t* s, int ds, int ss) { copyRows<16>(d, s, ds, ss, 16); }
void blockcpy_32x32_u8_sse2_T(uint8_t* d, const uint8_t* s, int ds, int ss) { copyRows<32>(d, s, ds, ss, 32); }
void blockcpy_64x64_u8_sse2_T(uint8_t* d, const uint8_t* s, int ds, int ss) { copyRows<64>(d, s, ds, ss, 64); }

// A 4×4 int16 block is 32 contiguous bytes, moved as two 16-byte registers.
void blockcpy_4x4_i16_sse2(int16_t* dst, const int16_t* src) {
    const __m128i a = load16(src), b = load16(src + 8);
    store16(dst, a);
    store16(dst + 8, b);
}

// Blocks8x8 blocks of 64 int16 (128 bytes), one block per step.
template <int Blocks8x8>
void blockcpy_NxN_i16_sse2_T(int16_t* dst, const int16_t* src) {
    // Blocks8x8 counts 128-byte units: 1, 4, 16 and 64 give 8×8, 16×16, 32×32 and 64×64 int16
    // blocks. Only the last goes through memcpy.
    if constexpr (Blocks8x8 >= 64) {
        // 8 KiB: the C library's copy moves wider words than SSE2 can on
        // processors that have them, and is never slower than 16-byte moves.
        std::memcpy(dst, src, size_t(Blocks8x8) * 128);
        return;
    }
    for (int b = 0; b < Blocks8x8; ++b, dst += 64, src += 64) {
        // dst + 32 is 64 bytes further on, so the two 64-byte copies together cover the 128-byte
        // unit.
        copyRow<64>(reinterpret_cast<uint8_t*>(dst), reinterpret_cast<const uint8_t*>(src));
        copyRow<64>(reinterpret_cast<uint8_t*>(dst + 32), reinterpret_cast<const uint8_t*>(src + 32));
    }
}
template void blockcpy_NxN_i16_sse2_T<1>(int16_t*, const int16_t*);
template void blockcpy_NxN_i16_sse2_T<4>(int16_t*, const int16_t*);
template void blockcpy_NxN_i16_sse2_T<16>(int16_t*, const int16_t*);
template void blockcpy_NxN_i16_sse2_T<64>(int16_t*, const int16_t*);

// Caller-chosen heights must be multiples of 4 for widths 8 and 16, and multiples of 2 for widths
// 32 and 64.
void blockcpy_w8_u8_sse2(uint8_t* d, const uint8_t* s, int ds, int ss, int h) { copyRows<8>(d, s, ds, ss, h); }
void blockcpy_w16_u8_sse2(uint8_t* d, const uint8_t* s, int ds, int ss, int h) { copyRows<16>(d, s, ds, ss, h); }
void blockcpy_w32_u8_sse2(uint8_t* d, const uint8_t* s, int ds, int ss, int h) { copyRows<32>(d, s, ds, ss, h); }
void blockcpy_w64_u8_sse2(uint8_t* d, const uint8_t* s, int ds, int ss, int h) { copyRows<64>(d, s, ds, ss, h); }

// Height-generic copies into the 16-bit intermediate format. Widths 4 and 8 use partial registers,
// and the rest go 16 samples per step.
void InterpolateCopy8to16_w4_sse2(int16_t* d, const uint8_t* s, int ds, int ss, int h) { copy8to16Rows<4>(d, s, ds, ss, h); }
void InterpolateCopy8to16_w8_sse2(int16_t* d, const uint8_t* s, int ds, int ss, int h) { copy8to16Rows<8>(d, s, ds, ss, h); }
void InterpolateCopy8to16_w16_sse2(int16_t* d, const uint8_t* s, int ds, int ss, int h) { copy8to16Rows<16>(d, s, ds, ss, h); }
void InterpolateCopy8to16_w32_sse2(int16_t* d, const uint8_t* s, int ds, int ss, int h) { copy8to16Rows<32>(d, s, ds, ss, h); }
void InterpolateCopy8to16_w64_sse2(int16_t* d, const uint8_t* s, int ds, int ss, int h) { copy8to16Rows<64>(d, s, ds, ss, h); }

// Bi-prediction averages for widths 4 to 64. As in the portable kernel, src0 and src1 share
// srcStride.
void DefaultWeightedBi_w4_sse2(uint8_t* d, const int16_t* a, const int16_t* b, int ds, int ss, int h) { biRows<4>(d, a, b, ds, ss, h); }
void DefaultWeightedBi_w8_sse2(uint8_t* d, const int16_t* a, const int16_t* b, int ds, int ss, int h) { biRows<8>(d, a, b, ds, ss, h); }
void DefaultWeightedBi_w16_sse2(uint8_t* d, const int16_t* a, const int16_t* b, int ds, int ss, int h) { biRows<16>(d, a, b, ds, ss, h); }
void DefaultWeightedBi_w32_sse2(uint8_t* d, const int16_t* a, const int16_t* b, int ds, int ss, int h) { biRows<32>(d, a, b, ds, ss, h); }
void DefaultWeightedBi_w64_sse2(uint8_t* d, const int16_t* a, const int16_t* b, int ds, int ss, int h) { biRows<64>(d, a, b, ds, ss, h); }

}  // namespace h265_codec
