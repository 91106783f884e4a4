// SSSE3 sub-sample SAD kernels: one pass over the rows for all positions of
// a call (eight, four or one).  The rounding-up average is the
// packed byte average; the rounding-down average subtracts the lost carry,
// ((a XOR b) AND 1), byte by byte.  Every intermediate is a byte in 0..255,
// so nothing saturates, and the values equal the portable kernels' exactly.
#include <tmmintrin.h>

#include <utility>

#include "subMeSad.h"
#include "subSampleRule.h"

namespace h265_codec {

namespace {

// The byte mask used by avgDown to pick out the lost carry bit of each lane.
alignas(16) const uint8_t SUBMESAD_CONST_1_EACH_BYTES[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

template <int W>
struct VectorOps {
    using V = __m128i;
    // For W = 8 only 8 bytes are loaded and the upper half is zero. Averages of those zeros stay
    // zero, so the upper half adds nothing to psadbw.
    static V load(const uint8_t* p) {
        return W == 8 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))
                      : _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static V avgUp(V a, V b) { return _mm_avg_epu8(a, b); }
    static V avgDown(V a, V b) {
        const __m128i one = _mm_load_si128(reinterpret_cast<const __m128i*>(SUBMESAD_CONST_1_EACH_BYTES));
        // pavgb gives (a + b + 1) >> 1. Subtracting the low bit of a XOR b removes the extra 1
        // whenever a + b is odd: for a = 3 and b = 4, 4 - 1 = 3.
        return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    }
};

template <int W, int CX, int CY, int Step, size_t... I>
void eightSads(const uint8_t* ref, int32_t refStride, const uint8_t* src, int32_t rows, uint32_t* out,
               std::index_sequence<I...>) {
    using Ops = VectorOps<W>;
    // One accumulator per position. Each psadbw adds two 64-bit partial sums, one for each 8-byte
    // half.
    __m128i acc[8] = {};
    for (int r = 0; r < rows; ++r, ref += refStride, src += 64) {
        // The source row is loaded once and shared by all eight positions.
        const __m128i s = Ops::load(src);
        ((acc[I] = _mm_add_epi64(
              acc[I], _mm_sad_epu8(s, subsample::value<Ops, CX + Step * subsample::kNeighbourDx[I],
                                                       CY + Step * subsample::kNeighbourDy[I]>(ref, refStride)))),
         ...);
    }
    // Adds the high 64-bit sum into the low one and keeps the low 32 bits.
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(acc[i], _mm_srli_si128(acc[i], 8))));
}

template <int W, int CX, int CY, int Step>
void eightSads(const uint8_t* ref, int32_t refStride, const uint8_t* src, int32_t rows, uint32_t* out) {
    eightSads<W, CX, CY, Step>(ref, refStride, src, rows, out, std::make_index_sequence<8>());
}

template <int W, int CX, int CY, size_t... I>
void fourSads(const uint8_t* ref, int32_t refStride, const uint8_t* src, int32_t rows, uint32_t* out,
              std::index_sequence<I...>) {
    using Ops = VectorOps<W>;
    // Works like eightSads for the four cross positions.
    __m128i acc[4] = {};
    for (int r = 0; r < rows; ++r, ref += refStride, src += 64) {
        const __m128i s = Ops::load(src);
        ((acc[I] = _mm_add_epi64(
              acc[I], _mm_sad_epu8(s, subsample::value<Ops, CX + subsample::kCrossDx[I], CY + subsample::kCrossDy[I]>(
                                          ref, refStride)))),
         ...);
    }
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(acc[i], _mm_srli_si128(acc[i], 8))));
}

// Two rows per step; 8-sample rows share one psadbw.
template <int W, int QX, int QY>
uint32_t oneSad(const uint8_t* ref, int32_t refStride, const uint8_t* src, int32_t rows) {
    using Ops = VectorOps<W>;
    __m128i acc0 = _mm_setzero_si128(), acc1 = acc0;
    int r = 0;
    // Two rows per step, with the source pair 128 bytes apart. For W = 8 both rows are packed into
    // one register so a single psadbw covers them.
    for (; r + 1 < rows; r += 2, ref += 2 * refStride, src += 128) {
        const __m128i v0 = subsample::value<Ops, QX, QY>(ref, refStride);
        const __m128i v1 = subsample::value<Ops, QX, QY>(ref + refStride, refStride);
        if constexpr (W == 8) {
            acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(_mm_unpacklo_epi64(Ops::load(src), Ops::load(src + 64)),
                                                    _mm_unpacklo_epi64(v0, v1)));
        } else {
            // Width 16 keeps one accumulator per row of the pair.
            acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(Ops::load(src), v0));
            acc1 = _mm_add_epi64(acc1, _mm_sad_epu8(Ops::load(src + 64), v1));
        }
    }
    // With an odd row count the last row is handled alone: rows = 5 runs two pairs and then this
    // row.
    if (r < rows) acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(Ops::load(src), subsample::value<Ops, QX, QY>(ref, refStride)));
    // For W = 8, acc1 is still zero, so the sum is unchanged.
    acc0 = _mm_add_epi64(acc0, acc1);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(acc0, _mm_srli_si128(acc0, 8))));
}

}  // namespace

// Eight half-sample positions around the integer centre, each 2 quarter units away.
void SubMeHpel_8Sad_w8_ssse3(const uint8_t* ref, int32_t rs, const uint8_t* src, int32_t rows, uint32_t* out) {
    eightSads<8, 0, 0, 2>(ref, rs, src, rows, out);
}
void SubMeHpel_8Sad_w16_ssse3(const uint8_t* ref, int32_t rs, const uint8_t* src, int32_t rows, uint32_t* out) {
    eightSads<16, 0, 0, 2>(ref, rs, src, rows, out);
}

// Same centre list and argument order as the portable kernels, so each vector function matches its
// portable counterpart.
#define SUBME_QPEL_SSSE3(W, P, CY, CX)                                                                       \
    void SubMeQpel_8Sad_w##W##_##P##_ssse3(const uint8_t* ref, int32_t rs, const uint8_t* src, int32_t rows, \
                                           uint32_t* out) {                                                \
        eightSads<W, CX, CY, 1>(ref, rs, src, rows, out);                                                  \
    }
SUBME_QPEL_CENTRES(SUBME_QPEL_SSSE3)
#undef SUBME_QPEL_SSSE3

#define SUBME_QPEL4_SSSE3(W, P, CY, CX)                                                                      \
    void SubMeQpel_4Sad_w##W##_##P##_ssse3(const uint8_t* ref, int32_t rs, const uint8_t* src, int32_t rows, \
                                           uint32_t* out) {                                                \
        fourSads<W, CX, CY>(ref, rs, src, rows, out, std::make_index_sequence<4>());                       \
    }
SUBME_QPEL_CENTRES(SUBME_QPEL4_SSSE3)
#undef SUBME_QPEL4_SSSE3

// Single-phase members: phase "vh" is the quarter position (h, v).
#define SUBME_SAD_SSSE3(V, H)                                                                              \
    uint32_t SubMeSad##V##H##_w8_ssse3(const uint8_t* ref, int32_t rs, const uint8_t* src, int32_t rows) {  \
        return oneSad<8, H, V>(ref, rs, src, rows);                                                        \
    }                                                                                                      \
    uint32_t SubMeSad##V##H##_w16_ssse3(const uint8_t* ref, int32_t rs, const uint8_t* src, int32_t rows) { \
        return oneSad<16, H, V>(ref, rs, src, rows);                                                       \
    }
SUBME_SAD_SSSE3(0, 1)
SUBME_SAD_SSSE3(0, 2)
SUBME_SAD_SSSE3(0, 3)
SUBME_SAD_SSSE3(1, 0)
SUBME_SAD_SSSE3(1, 1)
SUBME_SAD_SSSE3(1, 2)
SUBME_SAD_SSSE3(1, 3)
SUBME_SAD_SSSE3(2, 0)
SUBME_SAD_SSSE3(2, 1)
SUBME_SAD_SSSE3(2, 2)
SUBME_SAD_SSSE3(2, 3)
SUBME_SAD_SSSE3(3, 0)
SUBME_SAD_SSSE3(3, 1)
SUBME_SAD_SSSE3(3, 2)
SUBME_SAD_SSSE3(3, 3)
#undef SUBME_SAD_SSSE3

}  // namespace h265_codec
