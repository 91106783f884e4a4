// SIMD SAO application kernels, 16 samples per vector: SSSE3 band, plain
// class-0 and class-1 members, and the SSE4.1 class-0 members for the
// picture's left edge and for a saved left column.
//
// Unsigned bytes are compared as signed after flipping the top bit
// (g_CONST_DB_0x80); sign(a - b) is the difference of the two comparison
// masks; the edge index (sum + 2) or band index selects the offset with a
// byte shuffle of the offset table (a negative index selects 0); the sum is
// formed in 16 bits and packed back with unsigned saturation.
#include <smmintrin.h>
#include <tmmintrin.h>

#include <cstring>

#include "saoApply.h"

namespace h265_codec {

namespace {

inline __m128i constant(const uint8_t* bytes) { return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes)); }
inline __m128i loadA(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i loadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void storeA(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

// The first `n` bytes of `table` in the low lanes, zero above.
inline __m128i loadTable(const int8_t* table, int n) {
    alignas(16) int8_t bytes[16] = {};
    std::memcpy(bytes, table, size_t(n));
    return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
}

// sign(a - b) per unsigned byte lane: 1, 0 or -1.
inline __m128i signOf(__m128i a, __m128i b) {
    const __m128i flip = constant(g_CONST_DB_0x80);
    const __m128i as = _mm_xor_si128(a, flip), bs = _mm_xor_si128(b, flip);
    return _mm_sub_epi8(_mm_cmpgt_epi8(bs, as), _mm_cmpgt_epi8(as, bs));
}

// clip(c + offset, 0, 255): c zero-extended, offset sign-extended to 16 bits.
inline __m128i addOffsets(__m128i c, __m128i offset) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i offsetSign = _mm_cmpgt_epi8(zero, offset);
    const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(offset, offsetSign));
    const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(offset, offsetSign));
    return _mm_packus_epi16(lo, hi);
}

// Offsets of edge sums from two sign vectors.
inline __m128i edgeOffsets(__m128i table, __m128i signA, __m128i signB) {
    const __m128i index = _mm_add_epi8(_mm_add_epi8(signA, signB), constant(g_CONST_DB_2));
    return _mm_shuffle_epi8(table, index);
}

// ---- band offset ---------------------------------------------------------

template <int W>
void bandOffset(int8_t* offsets, uint8_t* pixels, int stride, int rows, int bandPosition) {
    const __m128i table = loadTable(offsets, 4);
    const __m128i position = _mm_set1_epi8(static_cast<char>(bandPosition));
    const __m128i bandMask = constant(g_CONST_DB_0x1F), three = constant(g_CONST_DB_3);
    for (int y = 0; y < rows; ++y, pixels += stride) {
#pragma GCC unroll 4
        for (int x = 0; x < W; x += 16) {
            const __m128i c = loadA(pixels + x);
            const __m128i band = _mm_and_si128(_mm_srli_epi16(c, 3), bandMask);
            __m128i index = _mm_sub_epi8(band, position);
            index = _mm_or_si128(index, _mm_cmpgt_epi8(index, three));  // above 3: negative, selects 0
            storeA(pixels + x, addOffsets(c, _mm_shuffle_epi8(table, index)));
        }
    }
}

// ---- edge class 0 --------------------------------------------------------

enum class LeftEdge { Picture, PictureLeft, Saved };

// Every vector of a row is loaded before any strip of the row is stored, so
// the left and right neighbours are unfiltered samples.
template <int W, LeftEdge kLeft>
void edgeClass0(int8_t* tableBytes, uint8_t* pixels, int stride, int rows, const uint8_t* savedColumn) {
    constexpr int kStrips = W / 16;
    const __m128i table = loadTable(tableBytes, 5);
    for (int y = 0; y < rows; ++y, pixels += stride) {
        __m128i out[kStrips];
#pragma GCC unroll 4
        for (int s = 0; s < kStrips; ++s) {
            const __m128i c = loadA(pixels + 16 * s);
            __m128i left = loadU(pixels + 16 * s - 1);
            const __m128i right = loadU(pixels + 16 * s + 1);
            if constexpr (kLeft == LeftEdge::Saved) {
                if (s == 0) left = _mm_insert_epi8(left, savedColumn[y], 0);
            }
            __m128i offset = edgeOffsets(table, signOf(c, left), signOf(c, right));
            if constexpr (kLeft == LeftEdge::PictureLeft) {
                if (s == 0) offset = _mm_insert_epi8(offset, 0, 0);  // column 0 keeps its sample
            }
            out[s] = addOffsets(c, offset);
        }
#pragma GCC unroll 4
        for (int s = 0; s < kStrips; ++s) storeA(pixels + 16 * s, out[s]);
    }
}

// ---- edge class 1 --------------------------------------------------------

void edgeClass1Strip(__m128i table, uint8_t* pixels, int stride, int rows, const uint8_t* above) {
    __m128i c = loadA(pixels);
    __m128i signUp = signOf(c, loadA(above));
    for (int y = 0; y < rows; ++y, pixels += stride) {
        const __m128i below = loadA(pixels + stride);
        const __m128i signDown = signOf(c, below);
        storeA(pixels, addOffsets(c, edgeOffsets(table, signUp, signDown)));
        signUp = _mm_sub_epi8(_mm_setzero_si128(), signDown);
        c = below;
    }
}

template <int W>
void edgeClass1(int8_t* tableBytes, uint8_t* pixels, int stride, int rows, const uint8_t* savedRow, int useSaved) {
    if (rows <= 0) return;
    const __m128i table = loadTable(tableBytes, 5);
    for (int x = 0; x < W; x += 16)
        edgeClass1Strip(table, pixels + x, stride, rows, useSaved ? savedRow + x : pixels - stride + x);
}

}  // namespace

#define SAO_SIMD_WIDTH(W)                                                                                        \
    void SaoOffsetBo_w##W##_ssse3(int8_t* offsets, uint8_t* pixels, int stride, int rows, int bandPosition) {  \
        bandOffset<W>(offsets, pixels, stride, rows, bandPosition);                                            \
    }                                                                                                          \
    void SaoOffsetEo0_w##W##_ssse3(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t*) {            \
        edgeClass0<W, LeftEdge::Picture>(table, pixels, stride, rows, nullptr);                                \
    }                                                                                                          \
    void SaoOffsetEo0_w##W##_picL_sse41(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t*) {       \
        edgeClass0<W, LeftEdge::PictureLeft>(table, pixels, stride, rows, nullptr);                            \
    }                                                                                                          \
    void SaoOffsetEo0_w##W##_reservL_sse41(int8_t* table, uint8_t* pixels, int stride, int rows,                \
                                           uint8_t* savedColumn) {                                             \
        edgeClass0<W, LeftEdge::Saved>(table, pixels, stride, rows, savedColumn);                              \
    }                                                                                                          \
    void SaoOffsetEo1_w##W##_ssse3(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedRow,     \
                                   int useSaved) {                                                             \
        edgeClass1<W>(table, pixels, stride, rows, savedRow, useSaved);                                        \
    }

SAO_SIMD_WIDTH(16)
SAO_SIMD_WIDTH(32)
SAO_SIMD_WIDTH(64)

#undef SAO_SIMD_WIDTH

}  // namespace h265_codec
