// SSE4.1 SAO statistics strips: 16 lanes of reconstruction bytes per row
// step, compared with their left, right, upper and lower neighbours as
// signed bytes after flipping the top bit; the edge index
// ((sV + 2) << 3) | (sH + 2), the band (r >> 3) & 0x1F and the byte
// difference src - rec (which wraps as the portable kernel does) are formed
// in vectors, then each lane adds its packed value to eo and bo.  The
// vertical sign is carried from row to row: sign(r - above) of the next row
// is -sign(r - below) of this one.
#include <smmintrin.h>

#include "saoApply.h"
#include "saoStats.h"

namespace h265_codec {

namespace {

inline __m128i constant(const uint8_t* bytes) { return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes)); }
inline __m128i loadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline __m128i signOf(__m128i a, __m128i b) {
    const __m128i flip = constant(g_CONST_DB_0x80);
    const __m128i as = _mm_xor_si128(a, flip), bs = _mm_xor_si128(b, flip);
    return _mm_sub_epi8(_mm_cmpgt_epi8(bs, as), _mm_cmpgt_epi8(as, bs));
}

template <int W>
void statStrip(int32_t* eo, int32_t* bo, const uint8_t* src, const uint8_t* rec, int recStride, int srcStride,
               int rows) {
    if (rows <= 0) return;
    const __m128i two = constant(g_CONST_DB_2), bandMask = constant(g_CONST_DB_0x1F);
    __m128i centre = loadU(rec);
    __m128i signUp = signOf(centre, loadU(rec - recStride));
    alignas(16) uint8_t edgeIndex[16], band[16];
    alignas(16) int8_t diff[16];
    for (int y = 0; y < rows; ++y, rec += recStride, src += srcStride) {
        const __m128i below = loadU(rec + recStride);
        const __m128i signDown = signOf(centre, below);
        const __m128i sH = _mm_add_epi8(signOf(centre, loadU(rec - 1)), signOf(centre, loadU(rec + 1)));
        const __m128i sV = _mm_add_epi8(signUp, signDown);
        // (sV + 2) is at most 4, so the 16-bit shift moves no bit across bytes.
        const __m128i index = _mm_or_si128(_mm_slli_epi16(_mm_add_epi8(sV, two), 3), _mm_add_epi8(sH, two));
        _mm_store_si128(reinterpret_cast<__m128i*>(edgeIndex), index);
        _mm_store_si128(reinterpret_cast<__m128i*>(band), _mm_and_si128(_mm_srli_epi16(centre, 3), bandMask));
        _mm_store_si128(reinterpret_cast<__m128i*>(diff), _mm_sub_epi8(loadU(src), centre));
#pragma GCC unroll 16
        for (int i = 0; i < W; ++i) {
            const int32_t v = diff[i] * 4096 + 1;
            eo[edgeIndex[i]] += v;
            bo[band[i]] += v;
        }
        signUp = _mm_sub_epi8(_mm_setzero_si128(), signDown);
        centre = below;
    }
}

}  // namespace

void statSaoBoEo01_w16_sse41(int32_t* eo, int32_t* bo, const uint8_t* src, const uint8_t* rec, int recStride,
                             int srcStride, int rows) {
    statStrip<16>(eo, bo, src, rec, recStride, srcStride, rows);
}

void statSaoBoEo01_w12_sse41(int32_t* eo, int32_t* bo, const uint8_t* src, const uint8_t* rec, int recStride,
                             int srcStride, int rows) {
    statStrip<12>(eo, bo, src, rec, recStride, srcStride, rows);
}

void statSaoBoEo01_luma_sse41(int32_t* eo, int32_t* bo, const uint8_t* src, const uint8_t* rec, int recStride,
                              int rows) {
    for (int x = 0; x < 48; x += 16) statStrip<16>(eo, bo, src + x, rec + x, recStride, 64, rows);
    statStrip<12>(eo, bo, src + 48, rec + 48, recStride, 64, rows);
}

void statSaoBoEo01_chroma_sse41(int32_t* eo, int32_t* bo, const uint8_t* src, const uint8_t* rec, int recStride,
                                int rows) {
    statStrip<16>(eo, bo, src, rec, recStride, 32, rows);
    statStrip<12>(eo, bo, src + 16, rec + 16, recStride, 32, rows);
}

}  // namespace h265_codec
