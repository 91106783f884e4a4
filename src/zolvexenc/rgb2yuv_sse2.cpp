// SSE2 row kernels of the colour converters: eight pixels per step in 16-bit
// lanes.  Baseline x86-64 has SSE2, so no target attribute is needed.
//
// No intermediate saturates for 8-bit input: the largest luma sum is 56,228
// (studio) and 65,025 (full range), unsigned; the chroma sums lie within
// -28,560..28,688 (studio) and -32,640..32,640 (full range), signed.  The
// kernels therefore give exactly the bytes of the portable row kernels.
#include "rgb2yuv.h"

#include <emmintrin.h>

#include <cstring>

namespace {

// Weights of one family, in the order the kernel uses them.
struct Weights {
    int16_t yR, yG, yB;     // luma
    int16_t cbR, cbG, cbB;  // Cb = cbB*B - cbG*G - cbR*R
    int16_t crG, crB;       // Cr = crR*R - crG*G - crB*B, crR = cbB
    int16_t yOffset;        // added to luma after the shift
    bool rounding;          // +128 before the shift
};

constexpr Weights kStudioWeights = {66, 129, 25, 38, 74, 112, 94, 18, 16, true};
constexpr Weights kFullWeights = {76, 150, 29, 43, 85, 128, 107, 21, 0, false};

inline uint32_t load4(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Gathers eight pixels into two vectors of four 32-bit lanes, one pixel in
// the low three bytes of each lane.  3-byte pixels are read four bytes at a
// time; the eighth one is read from offset 20 and shifted down a byte so
// nothing past the group's 24 bytes is touched.
template <int kBpp>
inline void gather(const uint8_t* src, __m128i& lo, __m128i& hi) {
    if (kBpp == 4) {
        lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
    } else {
        lo = _mm_setr_epi32(int(load4(src)), int(load4(src + 3)), int(load4(src + 6)), int(load4(src + 9)));
        hi = _mm_setr_epi32(int(load4(src + 12)), int(load4(src + 15)), int(load4(src + 18)),
                            int(load4(src + 20) >> 8));
    }
}

// Byte `kByte` of every lane of lo and hi as eight 16-bit lanes.
template <int kByte>
inline __m128i channel(__m128i lo, __m128i hi, __m128i lowByteMask) {
    const __m128i a = _mm_and_si128(_mm_srli_epi32(lo, kByte * 8), lowByteMask);
    const __m128i b = _mm_and_si128(_mm_srli_epi32(hi, kByte * 8), lowByteMask);
    return _mm_packs_epi32(a, b);
}

template <int kBpp, bool kBgr, bool kStudio>
void rowKernel(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t count) {
    constexpr Weights W = kStudio ? kStudioWeights : kFullWeights;
    const __m128i lowByte = _mm_set1_epi32(0xFF);
    const __m128i yR = _mm_set1_epi16(W.yR), yG = _mm_set1_epi16(W.yG), yB = _mm_set1_epi16(W.yB);
    const __m128i cbR = _mm_set1_epi16(W.cbR), cbG = _mm_set1_epi16(W.cbG), cbB = _mm_set1_epi16(W.cbB);
    const __m128i crG = _mm_set1_epi16(W.crG), crB = _mm_set1_epi16(W.crB);
    const __m128i c128 = _mm_set1_epi16(128), yOffset = _mm_set1_epi16(W.yOffset);

    while (count > 0) {
        __m128i lo, hi;
        gather<kBpp>(src, lo, hi);
        const __m128i c0 = channel<0>(lo, hi, lowByte);
        const __m128i g = channel<1>(lo, hi, lowByte);
        const __m128i c2 = channel<2>(lo, hi, lowByte);
        const __m128i r = kBgr ? c2 : c0;
        const __m128i b = kBgr ? c0 : c2;

        // Luma: unsigned sums (they may exceed 32767).
        __m128i vy = _mm_adds_epu16(_mm_adds_epu16(_mm_mullo_epi16(r, yR), _mm_mullo_epi16(g, yG)),
                                    _mm_mullo_epi16(b, yB));
        // Chroma: positive product minus the two others, signed.
        __m128i vcb = _mm_subs_epi16(_mm_subs_epi16(_mm_mullo_epi16(b, cbB), _mm_mullo_epi16(g, cbG)),
                                     _mm_mullo_epi16(r, cbR));
        __m128i vcr = _mm_subs_epi16(_mm_subs_epi16(_mm_mullo_epi16(r, cbB), _mm_mullo_epi16(g, crG)),
                                     _mm_mullo_epi16(b, crB));
        if (W.rounding) {
            vy = _mm_adds_epu16(vy, c128);
            vcb = _mm_adds_epi16(vcb, c128);
            vcr = _mm_adds_epi16(vcr, c128);
        }
        vy = _mm_srli_epi16(vy, 8);
        vcb = _mm_add_epi16(_mm_srai_epi16(vcb, 8), c128);
        vcr = _mm_add_epi16(_mm_srai_epi16(vcr, 8), c128);
        if (W.yOffset) vy = _mm_add_epi16(vy, yOffset);

        _mm_storel_epi64(reinterpret_cast<__m128i*>(y), _mm_packus_epi16(vy, vy));
        if (kStudio) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), _mm_packus_epi16(vcb, vcb));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(cr), _mm_packus_epi16(vcr, vcr));
            cb += 8;
            cr += 8;
        } else {
            // Odd lanes only (pixels 1, 3, 5, 7): the chroma of each pair.
            const __m128i oddCb = _mm_packs_epi32(_mm_srai_epi32(vcb, 16), _mm_setzero_si128());
            const __m128i oddCr = _mm_packs_epi32(_mm_srai_epi32(vcr, 16), _mm_setzero_si128());
            const int32_t pairCb = _mm_cvtsi128_si32(_mm_packus_epi16(oddCb, oddCb));
            const int32_t pairCr = _mm_cvtsi128_si32(_mm_packus_epi16(oddCr, oddCr));
            std::memcpy(cb, &pairCb, 4);
            std::memcpy(cr, &pairCr, 4);
            cb += 4;
            cr += 4;
        }
        src += 8 * kBpp;
        y += 8;
        count -= 8;
    }
}

}  // namespace

void ConvertRGB2YCbCrcol_SSE2(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t n) { rowKernel<3, false, true>(s, y, cb, cr, n); }
void ConvertBGR2YCbCrcol_SSE2(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t n) { rowKernel<3, true, true>(s, y, cb, cr, n); }
void ConvertRGBA2YCbCrcol_SSE2(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t n) { rowKernel<4, false, true>(s, y, cb, cr, n); }
void ConvertBGRA2YCbCrcol_SSE2(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t n) { rowKernel<4, true, true>(s, y, cb, cr, n); }
void ConvertRGB2YUV420col_SSE2(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t n) { rowKernel<3, false, false>(s, y, cb, cr, n); }
void ConvertBGR2YUV420col_SSE2(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t n) { rowKernel<3, true, false>(s, y, cb, cr, n); }
void ConvertRGBA2YUV420col_SSE2(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t n) { rowKernel<4, false, false>(s, y, cb, cr, n); }
void ConvertBGRA2YUV420col_SSE2(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t n) { rowKernel<4, true, false>(s, y, cb, cr, n); }
