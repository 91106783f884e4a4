// SSE2 SAD and four-neighbour SAD kernels (packed-byte absolute differences,
// 64-bit accumulation, so every row count is exact).
#include <emmintrin.h>

#include <cstring>

#include "sad.h"

namespace h265_codec {

namespace {

// Loads `W` bytes (4, 8 or 16) into the low part of a register, rest zero.
template <int W>
inline __m128i loadRow(const uint8_t* p) {
    // W is a compile-time constant, so only one branch is left. All loads are unaligned, and the
    // 4-byte memcpy avoids an unaligned int read.
    if (W == 4) {
        int32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(v);
    }
    if (W == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// _mm_sad_epu8 leaves one partial sum in each 64-bit half. Adding the high half to the low one
// gives the total in the low 32 bits.
inline uint32_t horizontalSum(__m128i acc) {
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(acc, _mm_srli_si128(acc, 8))));
}

// SAD of one row of W bytes, added into acc.
template <int W>
inline __m128i rowSad(__m128i acc, const uint8_t* cur, const uint8_t* ref) {
    // Narrow rows load zeros above W in both operands, so the extra bytes add nothing to the SAD.
    __m128i s = _mm_sad_epu8(loadRow<W < 16 ? W : 16>(cur), loadRow<W < 16 ? W : 16>(ref));
#pragma GCC unroll 4
    // Runs only for 32 and 64, adding 1 or 3 more 16-byte chunks.
    for (int x = 16; x < W; x += 16) s = _mm_add_epi64(s, _mm_sad_epu8(loadRow<16>(cur + x), loadRow<16>(ref + x)));
    return _mm_add_epi64(acc, s);
}

// Narrow blocks take two rows per register: rows r and r+1 side by side.
template <int W>
inline __m128i twoRows(const uint8_t* p, int32_t stride) {
    // For width 4, two rows fill the low 8 bytes and the high 8 stay zero. For width 8, two rows
    // fill all 16 bytes.
    if (W == 4) return _mm_unpacklo_epi32(loadRow<4>(p), loadRow<4>(p + stride));
    return _mm_unpacklo_epi64(loadRow<8>(p), loadRow<8>(p + stride));
}

template <int W>
inline uint32_t sadRows(const uint8_t* cur, const uint8_t* ref, int32_t curStride, int32_t refStride, int32_t rows) {
    __m128i acc = _mm_setzero_si128();
    int y = 0;
    // For widths 4 and 8 this loop takes every pair of rows, so the loop below finds no pair left
    // and only an odd last row remains. Example: W 8, 5 rows means rows 0 to 3 here and row 4 at
    // the end.
    if (W <= 8) {
        for (; y + 1 < rows; y += 2, cur += 2 * curStride, ref += 2 * refStride)
            acc = _mm_add_epi64(acc, _mm_sad_epu8(twoRows<W>(cur, curStride), twoRows<W>(ref, refStride)));
    }
    // Two rows per step into separate accumulators, then the odd last row.
    __m128i acc1 = _mm_setzero_si128();
    // Wide blocks reach this loop from y 0. The second accumulator keeps the two rows of each step
    // independent until the final sum.
    for (; y + 1 < rows; y += 2, cur += 2 * curStride, ref += 2 * refStride) {
        acc = rowSad<W>(acc, cur, ref);
        acc1 = rowSad<W>(acc1, cur + curStride, ref + refStride);
    }
    if (y < rows) acc = rowSad<W>(acc, cur, ref);
    return horizontalSum(_mm_add_epi64(acc, acc1));
}

template <int W>
inline void sad4Rows(const uint8_t* cur, const uint8_t* ref, int32_t curStride, int32_t refStride, int32_t rows,
                     uint32_t* out) {
    // One accumulator per neighbour, in the same up, down, left, right order as sad4_c.
    __m128i up = _mm_setzero_si128(), down = up, left = up, right = up;
    int y = 0;
    if (W <= 8) {
        for (; y + 1 < rows; y += 2, cur += 2 * curStride, ref += 2 * refStride) {
            const __m128i c = twoRows<W>(cur, curStride);
            up = _mm_add_epi64(up, _mm_sad_epu8(c, twoRows<W>(ref - refStride, refStride)));
            down = _mm_add_epi64(down, _mm_sad_epu8(c, twoRows<W>(ref + refStride, refStride)));
            left = _mm_add_epi64(left, _mm_sad_epu8(c, twoRows<W>(ref - 1, refStride)));
            right = _mm_add_epi64(right, _mm_sad_epu8(c, twoRows<W>(ref + 1, refStride)));
        }
    }
    // Handles the odd last row for widths 4 and 8, and every row one at a time for wider blocks.
    for (; y < rows; ++y, cur += curStride, ref += refStride) {
        up = rowSad<W>(up, cur, ref - refStride);
        down = rowSad<W>(down, cur, ref + refStride);
        left = rowSad<W>(left, cur, ref - 1);
        right = rowSad<W>(right, cur, ref + 1);
    }
    // The shift by 4 matches sad4_c, so either kernel gives the same values.
    out[0] = horizontalSum(up) << 4;
    out[1] = horizontalSum(down) << 4;
    out[2] = horizontalSum(left) << 4;
    out[3] = horizontalSum(right) << 4;
}

}  // namespace

// Entry points fixing the width. n is the row count, and any count, odd ones included, gives the
// exact sum.
uint32_t sad_4xn_intrin_SSE2(const uint8_t* c, const uint8_t* r, int32_t cs, int32_t rs, int32_t n) { return sadRows<4>(c, r, cs, rs, n); }
uint32_t sad_8xn_intrin_SSE2(const uint8_t* c, const uint8_t* r, int32_t cs, int32_t rs, int32_t n) { return sadRows<8>(c, r, cs, rs, n); }
uint32_t sad_16xn_intrin_SSE2(const uint8_t* c, const uint8_t* r, int32_t cs, int32_t rs, int32_t n) { return sadRows<16>(c, r, cs, rs, n); }
uint32_t sad_32xn_intrin_SSE2(const uint8_t* c, const uint8_t* r, int32_t cs, int32_t rs, int32_t n) { return sadRows<32>(c, r, cs, rs, n); }
uint32_t sad_64xn_intrin_SSE2(const uint8_t* c, const uint8_t* r, int32_t cs, int32_t rs, int32_t n) { return sadRows<64>(c, r, cs, rs, n); }

void sad4_4xn_sse2(const uint8_t* c, const uint8_t* r, int32_t cs, int32_t rs, int32_t n, uint32_t* o) { sad4Rows<4>(c, r, cs, rs, n, o); }
void sad4_8xn_sse2(const uint8_t* c, const uint8_t* r, int32_t cs, int32_t rs, int32_t n, uint32_t* o) { sad4Rows<8>(c, r, cs, rs, n, o); }
void sad4_16xn_sse2(const uint8_t* c, const uint8_t* r, int32_t cs, int32_t rs, int32_t n, uint32_t* o) { sad4Rows<16>(c, r, cs, rs, n, o); }
void sad4_32xn_sse2(const uint8_t* c, const uint8_t* r, int32_t cs, int32_t rs, int32_t n, uint32_t* o) { sad4Rows<32>(c, r, cs, rs, n, o); }
void sad4_64xn_sse2(const uint8_t* c, const uint8_t* r, int32_t cs, int32_t rs, int32_t n, uint32_t* o) { sad4Rows<64>(c, r, cs, rs, n, o); }

}  // namespace h265_codec
