// SSSE3 interpolation: per-kind dispatchers that cut a block into
// fixed-width strips, and the strip kernels.  Every strip kernel gives exactly
// the values of the portable kernel of its kind (interpolation.cpp).
//
// 8-bit input: neighbouring samples are interleaved into byte pairs and
// multiplied by a broadcast pair of signed coefficient bytes (pmaddubsw); the
// pair sums of one output are added in 16 bits, which is exact because every
// partial and total sum for 8-bit input lies in -6120..22440.
// 16-bit input: row pairs are interleaved and multiplied by 16-bit
// coefficient pairs into 32-bit sums (pmaddwd).
#include <tmmintrin.h>

#include <cstring>

#include "interpolation.h"

namespace h265_codec {

namespace {

// Luma coefficients by phase, one 8-tap row each, and every row sums to 64. The taps are read in
// pairs (0,1), (2,3), (4,5) and (6,7) by bytePair and wordPair. Phase 0 is never reached through
// these rows, because every table sends phase 0 to an integer-phase strip.
alignas(16) const int8_t g_iLumaFilterCoeff_BYTES[4][8] = {
    {0, 0, 0, 64, 0, 0, 0, 0},
    {-1, 4, -10, 58, 17, -5, 1, 0},
    {-1, 4, -11, 40, 40, -11, 4, -1},
    {0, 1, -5, 17, 58, -10, 4, -1},
};

// Chroma 4-tap coefficients for phases 0..7, each row summing to 64; the strips with NT = 4 read
// them as two pairs.
alignas(16) const int8_t g_iChromaFilterCoeff_BYTES[8][4] = {
    {0, 64, 0, 0},    {-2, 58, 10, -2}, {-4, 54, 16, -2}, {-6, 46, 28, -4},
    {-4, 36, 36, -4}, {-4, 28, 46, -6}, {-2, 16, 54, -4}, {-2, 10, 58, -2},
};

// Loads and stores of exactly `Bytes` bytes at any alignment.
template <int Bytes>
inline __m128i loadN(const void* p) {
    // Each branch tests a template constant, so an instantiation keeps one path. For 2 or 4 bytes,
    // memcpy reads no more than Bytes bytes and leaves the other lanes zero.
    if (Bytes == 16) return _mm_loadu_si128(static_cast<const __m128i*>(p));
    if (Bytes == 8) return _mm_loadl_epi64(static_cast<const __m128i*>(p));
    int32_t v = 0;
    std::memcpy(&v, p, Bytes);
    return _mm_cvtsi32_si128(v);
}

// Writes exactly Bytes bytes, as loadN reads them, so strips of 2 or 4 columns never write past
// their own columns.
template <int Bytes>
inline void storeN(void* p, __m128i v) {
    if (Bytes == 16) {
        _mm_storeu_si128(static_cast<__m128i*>(p), v);
    } else if (Bytes == 8) {
        _mm_storel_epi64(static_cast<__m128i*>(p), v);
    } else {
        int32_t x = _mm_cvtsi128_si32(v);
        std::memcpy(p, &x, Bytes);
    }
}

// Broadcast of the coefficient pair (c[k], c[k+1]) as bytes or as int16.
template <int NT>
inline const int8_t* coeffBytes(int phase) {
    // NT of 8 selects the luma rows (phase 0..3) and any other NT the chroma rows (phase 0..7);
    // phase is not range-checked.
    return NT == 8 ? g_iLumaFilterCoeff_BYTES[phase] : g_iChromaFilterCoeff_BYTES[phase];
}
// pmaddubsw takes its first operand as unsigned samples and this one as signed coefficients. c[k]
// sits in the low byte of each 16-bit lane, so it multiplies the first sample of an interleaved
// pair and c[k + 1] the second.
inline __m128i bytePair(const int8_t* c, int k) {
    return _mm_set1_epi16(static_cast<int16_t>(uint8_t(c[k]) | (uint16_t(uint8_t(c[k + 1])) << 8)));
}
// Each coefficient is sign-extended to 16 bits and two share a 32-bit lane, so pmaddwd on
// interleaved rows (a, b) gives a * c[k] + b * c[k + 1] as a 32-bit sum.
inline __m128i wordPair(const int8_t* c, int k) {
    return _mm_set1_epi32(static_cast<int32_t>(uint16_t(int16_t(c[k])) | (uint32_t(uint16_t(int16_t(c[k + 1]))) << 16)));
}

// 16-bit sums of 8 outputs -> W results of type TD, stored at dst.
template <int W, typename TD>
inline void storeFrom16(TD* dst, __m128i sum) {
    // For 8-bit output the sum is rounded and divided by 64, and packus clips it to 0..255: 6400
    // becomes (6400 + 32) >> 6 = 100. For 16-bit output the 64-scaled sum keeps its scale and is
    // offset by -8192, so 6400 becomes -1792.
    if (sizeof(TD) == 1) {
        __m128i v = _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(32)), 6);
        storeN<W>(dst, _mm_packus_epi16(v, v));
    } else {
        storeN<W * 2>(dst, _mm_add_epi16(sum, _mm_set1_epi16(-8192)));
    }
}

// ---- integer phase -------------------------------------------------------

// 8-bit input at phase 0: copy (8-bit output) or 64 * s - 8192 (16-bit output).
template <int W, typename TD>
void int8Strip(TD* dst, int dstStride, const uint8_t* src, int srcStride, int, int height, int) {
    // Rows are independent. The width argument and the phase are ignored, because W is a template
    // constant.
    for (int y = 0; y < height; ++y, dst += dstStride, src += srcStride) {
        if (sizeof(TD) == 1) {
            storeN<W>(dst, loadN<W>(src));
        } else {
            const __m128i v = loadN<W>(src);
            // 0xE000 as int16 is -8192. Samples are zero-extended, shifted left by 6 and offset,
            // so 100 gives 6400 - 8192 = -1792, the same value storeFrom16 gives for a sum of
            // 6400.
            const __m128i off = _mm_set1_epi16(static_cast<int16_t>(0xE000));
            const __m128i lo = _mm_add_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(v, _mm_setzero_si128()), 6), off);
            // Only W = 16 converts both halves of the register; narrower strips convert the low 8
            // bytes and store W int16 values.
            if (W == 16) {
                const __m128i hi = _mm_add_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(v, _mm_setzero_si128()), 6), off);
                storeN<16>(dst, lo);
                storeN<16>(dst + 8, hi);
            } else {
                storeN<W * 2>(dst, lo);
            }
        }
    }
}

// 16-bit input at phase 0: clip((v + 8224) >> 6) (8-bit output) or a copy.
template <int W, typename TD>
void int16Strip(TD* dst, int dstStride, const int16_t* src, int srcStride, int, int height, int) {
    for (int y = 0; y < height; ++y, dst += dstStride, src += srcStride) {
        // Reads W int16 values; for 16-bit output the row is stored unchanged.
        const __m128i v = loadN<W * 2>(src);
        if (sizeof(TD) == 1) {
            // Adding 8224 = 8192 + 32 undoes the -8192 offset and rounds the divide by 64, so
            // -1792 gives (-1792 + 8224) >> 6 = 100. packus then clips the result to 0..255.
            const __m128i r = _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(8224)), 6);
            storeN<W>(dst, _mm_packus_epi16(r, r));
        } else {
            storeN<W * 2>(dst, v);
        }
    }
}

// ---- fractional phases, 8-bit input ----------------------------------------

// Horizontal: per group of 8 outputs, NT/2 byte-pair products of the source
// loaded at successive offsets.
template <int NT, int W, typename TD>
void horFracStrip(TD* dst, int dstStride, const uint8_t* src, int srcStride, int, int height, int phase) {
    // The coefficient pairs are broadcast once per strip, not once per row.
    const int8_t* c = coeffBytes<NT>(phase);
    __m128i pairs[NT / 2];
    #pragma GCC unroll 8
    for (int k = 0; k < NT / 2; ++k) pairs[k] = bytePair(c, 2 * k);
    // A group is 8 outputs held in 16-bit lanes, so a 16-column strip needs two groups.
    constexpr int kGroups = W == 16 ? 2 : 1;
    for (int y = 0; y < height; ++y, dst += dstStride, src += srcStride) {
        __m128i sums[kGroups];
        #pragma GCC unroll 8
        for (int g = 0; g < kGroups; ++g) {
            // s starts NT/2 - 1 samples left of the group's first output, so output x uses src[x -
            // NT/2 + 1 .. x + NT/2]; for luma that is x - 3 .. x + 4.
            const uint8_t* s = src + 8 * g - (NT / 2 - 1);
            __m128i sum = _mm_setzero_si128();
            #pragma GCC unroll 8
            for (int k = 0; k < NT / 2; ++k) {
                // Interleaving the loads at s + 2k and s + 2k + 1 puts each output's tap pair side
                // by side. Each load takes 8 bytes whatever W is, so strips of 2 or 4 columns also
                // read source bytes whose outputs are never stored.
                __m128i p = _mm_unpacklo_epi8(loadN<8>(s + 2 * k), loadN<8>(s + 2 * k + 1));
                sum = _mm_add_epi16(sum, _mm_maddubs_epi16(p, pairs[k]));
            }
            sums[g] = sum;
        }
        // This if is not constexpr, so the branch is compiled for every W. Indexing sums[kGroups -
        // 1] keeps it inside the array when kGroups is 1. For W = 16 with 8-bit output, both
        // groups pack into one 16-byte store.
        if (W == 16 && sizeof(TD) == 1) {
            __m128i lo = _mm_srai_epi16(_mm_add_epi16(sums[0], _mm_set1_epi16(32)), 6);
            __m128i hi = _mm_srai_epi16(_mm_add_epi16(sums[kGroups - 1], _mm_set1_epi16(32)), 6);
            storeN<16>(dst, _mm_packus_epi16(lo, hi));
        } else {
            #pragma GCC unroll 8
            // Every other case stores each group through storeFrom16, at most W outputs per group.
            for (int g = 0; g < kGroups; ++g) storeFrom16<W == 16 ? 8 : W>(dst + 8 * g, sums[g]);
        }
    }
}

// Vertical: the NT source rows of the strip rotate through registers; each
// output row loads one new row.
template <int NT, int W, typename TD>
void verFracStrip(TD* dst, int dstStride, const uint8_t* src, int srcStride, int, int height, int phase) {
    // Returns before the row preload, so a zero or negative height reads no source rows.
    if (height <= 0) return;
    const int8_t* c = coeffBytes<NT>(phase);
    __m128i pairs[NT / 2];
    #pragma GCC unroll 8
    for (int k = 0; k < NT / 2; ++k) pairs[k] = bytePair(c, 2 * k);
    // Starts NT/2 - 1 rows above the first output row: the first luma output row uses source rows
    // -3 .. 4 and the first chroma row uses rows -1 .. 2.
    const uint8_t* s = src - (NT / 2 - 1) * srcStride;
    __m128i rows[NT];
    #pragma GCC unroll 8
    // The first NT - 1 rows are preloaded; each output row then loads only its newest row, into
    // rows[NT - 1].
    for (int k = 0; k < NT - 1; ++k) rows[k] = loadN<W>(s + k * srcStride);
    s += (NT - 1) * srcStride;
    for (int y = 0; y < height; ++y, dst += dstStride, s += srcStride) {
        rows[NT - 1] = loadN<W>(s);
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        #pragma GCC unroll 8
        for (int k = 0; k < NT / 2; ++k) {
            // unpacklo pairs rows 2k and 2k + 1 column by column for columns 0..7. unpackhi gives
            // columns 8..15 and is formed only when W is 16.
            lo = _mm_add_epi16(lo, _mm_maddubs_epi16(_mm_unpacklo_epi8(rows[2 * k], rows[2 * k + 1]), pairs[k]));
            if (W == 16)
                hi = _mm_add_epi16(hi, _mm_maddubs_epi16(_mm_unpackhi_epi8(rows[2 * k], rows[2 * k + 1]), pairs[k]));
        }
        if (W == 16 && sizeof(TD) == 1) {
            lo = _mm_srai_epi16(_mm_add_epi16(lo, _mm_set1_epi16(32)), 6);
            hi = _mm_srai_epi16(_mm_add_epi16(hi, _mm_set1_epi16(32)), 6);
            storeN<16>(dst, _mm_packus_epi16(lo, hi));
        } else if (W == 16) {
            storeFrom16<8>(dst, lo);
            storeFrom16<8>(dst + 8, hi);
        } else {
            storeFrom16<W>(dst, lo);
        }
        #pragma GCC unroll 8
        // Moves the window down one row; the next iteration refills rows[NT - 1].
        for (int k = 0; k < NT - 1; ++k) rows[k] = rows[k + 1];
    }
}

// ---- fractional phases, 16-bit input ---------------------------------------

// Vertical over intermediates: 32-bit sums of interleaved row pairs, then
// clip((sum + 0x80800) >> 12) or sum >> 6 with saturating packs.
template <int NT, int W, typename TD>
void verFrac16Strip(TD* dst, int dstStride, const int16_t* src, int srcStride, int, int height, int phase) {
    if (height <= 0) return;
    const int8_t* c = coeffBytes<NT>(phase);
    __m128i pairs[NT / 2];
    #pragma GCC unroll 8
    // 16-bit intermediates need 32-bit products, so the coefficients become sign-extended word
    // pairs for pmaddwd.
    for (int k = 0; k < NT / 2; ++k) pairs[k] = wordPair(c, 2 * k);
    const int16_t* s = src - (NT / 2 - 1) * srcStride;
    __m128i rows[NT];
    #pragma GCC unroll 8
    for (int k = 0; k < NT - 1; ++k) rows[k] = loadN<W * 2>(s + k * srcStride);
    s += (NT - 1) * srcStride;
    for (int y = 0; y < height; ++y, dst += dstStride, s += srcStride) {
        // W is at most 8 in every 16-bit-input table, so one register holds the row of W int16
        // values.
        rows[NT - 1] = loadN<W * 2>(s);
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        #pragma GCC unroll 8
        for (int k = 0; k < NT / 2; ++k) {
            // lo holds the 32-bit sums of columns 0..3 and hi those of columns 4..7. hi is
            // accumulated only when W is 8; otherwise it stays zero, and its lanes are packed but
            // never stored.
            lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(rows[2 * k], rows[2 * k + 1]), pairs[k]));
            if (W == 8)
                hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(rows[2 * k], rows[2 * k + 1]), pairs[k]));
        }
        if (sizeof(TD) == 1) {
            // 0x80800 = 524288 + 2048. The intermediates carry a -8192 offset and the coefficients
            // sum to 64, so adding 64 * 8192 = 524288 undoes the offset, and 2048 rounds the
            // divide by 4096. A flat -1792 gives 64 * -1792 = -114688, then (-114688 + 526336) >>
            // 12 = 100.
            const __m128i round = _mm_set1_epi32(0x80800);
            lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 12);
            hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 12);
            // packs saturates to int16 and packus then clips to 0..255.
            __m128i w16 = _mm_packs_epi32(lo, hi);
            storeN<W>(dst, _mm_packus_epi16(w16, w16));
        } else {
            // 16-bit output keeps the offset and divides only by 64, packing with saturation: a
            // flat -1792 gives -114688 >> 6 = -1792.
            storeN<W * 2>(dst, _mm_packs_epi32(_mm_srai_epi32(lo, 6), _mm_srai_epi32(hi, 6)));
        }
        #pragma GCC unroll 8
        for (int k = 0; k < NT - 1; ++k) rows[k] = rows[k + 1];
    }
}

// ---- strip tables [strip class][phase] ---------------------------------------

#define LUMA_ROW(zero, frac) {zero, frac, frac, frac}
// Phase 0 maps to the integer-phase strip and every fractional phase to the same fractional strip,
// which looks up its coefficients from the phase argument.
#define CHROMA_ROW(zero, frac) {zero, frac, frac, frac, frac, frac, frac, frac}

// Rows 0, 1 and 2 go from the narrowest to the widest strip and match the table[i] indices used by
// the dispatchers.
const InterpFunc8to8 g_InterpolateLumaHor8to8_ssse3[3][4] = {
    LUMA_ROW((int8Strip<4, uint8_t>), (horFracStrip<8, 4, uint8_t>)),
    LUMA_ROW((int8Strip<8, uint8_t>), (horFracStrip<8, 8, uint8_t>)),
    LUMA_ROW((int8Strip<16, uint8_t>), (horFracStrip<8, 16, uint8_t>)),
};
const InterpFunc8to16 g_InterpolateLumaHor8to16_ssse3[3][4] = {
    LUMA_ROW((int8Strip<4, int16_t>), (horFracStrip<8, 4, int16_t>)),
    LUMA_ROW((int8Strip<8, int16_t>), (horFracStrip<8, 8, int16_t>)),
    LUMA_ROW((int8Strip<16, int16_t>), (horFracStrip<8, 16, int16_t>)),
};
// An integer phase copies or converts in either direction, so the vertical
// tables share the horizontal integer-phase strips.
const InterpFunc8to8 g_InterpolateLumaVer8to8_ssse3[3][4] = {
    LUMA_ROW((int8Strip<4, uint8_t>), (verFracStrip<8, 4, uint8_t>)),
    LUMA_ROW((int8Strip<8, uint8_t>), (verFracStrip<8, 8, uint8_t>)),
    LUMA_ROW((int8Strip<16, uint8_t>), (verFracStrip<8, 16, uint8_t>)),
};
const InterpFunc8to16 g_InterpolateLumaVer8to16_ssse3[3][4] = {
    LUMA_ROW((int8Strip<4, int16_t>), (verFracStrip<8, 4, int16_t>)),
    LUMA_ROW((int8Strip<8, int16_t>), (verFracStrip<8, 8, int16_t>)),
    LUMA_ROW((int8Strip<16, int16_t>), (verFracStrip<8, 16, int16_t>)),
};
// 16-bit-input luma has only 4- and 8-column strips, the two widths lumaStrips16 uses.
const InterpFunc16to8 g_InterpolateLumaVer16to8_ssse3[2][4] = {
    LUMA_ROW((int16Strip<4, uint8_t>), (verFrac16Strip<8, 4, uint8_t>)),
    LUMA_ROW((int16Strip<8, uint8_t>), (verFrac16Strip<8, 8, uint8_t>)),
};
const InterpFunc16to16 g_InterpolateLumaVer16to16_ssse3[2][4] = {
    LUMA_ROW((int16Strip<4, int16_t>), (verFrac16Strip<8, 4, int16_t>)),
    LUMA_ROW((int16Strip<8, int16_t>), (verFrac16Strip<8, 8, int16_t>)),
};

const InterpFunc8to8 g_InterpolateChromaHor8to8_ssse3[3][8] = {
    CHROMA_ROW((int8Strip<2, uint8_t>), (horFracStrip<4, 2, uint8_t>)),
    CHROMA_ROW((int8Strip<4, uint8_t>), (horFracStrip<4, 4, uint8_t>)),
    CHROMA_ROW((int8Strip<8, uint8_t>), (horFracStrip<4, 8, uint8_t>)),
};
const InterpFunc8to16 g_InterpolateChromaHor8to16_ssse3[3][8] = {
    CHROMA_ROW((int8Strip<2, int16_t>), (horFracStrip<4, 2, int16_t>)),
    CHROMA_ROW((int8Strip<4, int16_t>), (horFracStrip<4, 4, int16_t>)),
    CHROMA_ROW((int8Strip<8, int16_t>), (horFracStrip<4, 8, int16_t>)),
};
const InterpFunc8to8 g_InterpolateChromaVer8to8_ssse3[3][8] = {
    CHROMA_ROW((int8Strip<2, uint8_t>), (verFracStrip<4, 2, uint8_t>)),
    CHROMA_ROW((int8Strip<4, uint8_t>), (verFracStrip<4, 4, uint8_t>)),
    CHROMA_ROW((int8Strip<8, uint8_t>), (verFracStrip<4, 8, uint8_t>)),
};
const InterpFunc8to16 g_InterpolateChromaVer8to16_ssse3[3][8] = {
    CHROMA_ROW((int8Strip<2, int16_t>), (verFracStrip<4, 2, int16_t>)),
    CHROMA_ROW((int8Strip<4, int16_t>), (verFracStrip<4, 4, int16_t>)),
    CHROMA_ROW((int8Strip<8, int16_t>), (verFracStrip<4, 8, int16_t>)),
};
const InterpFunc16to8 g_InterpolateChromaVer16to8_ssse3[3][8] = {
    CHROMA_ROW((int16Strip<2, uint8_t>), (verFrac16Strip<4, 2, uint8_t>)),
    CHROMA_ROW((int16Strip<4, uint8_t>), (verFrac16Strip<4, 4, uint8_t>)),
    CHROMA_ROW((int16Strip<8, uint8_t>), (verFrac16Strip<4, 8, uint8_t>)),
};
const InterpFunc16to16 g_InterpolateChromaVer16to16_ssse3[3][8] = {
    CHROMA_ROW((int16Strip<2, int16_t>), (verFrac16Strip<4, 2, int16_t>)),
    CHROMA_ROW((int16Strip<4, int16_t>), (verFrac16Strip<4, 4, int16_t>)),
    CHROMA_ROW((int16Strip<8, int16_t>), (verFrac16Strip<4, 8, int16_t>)),
};

#undef LUMA_ROW
#undef CHROMA_ROW

// ---- dispatchers -------------------------------------------------------------

// Luma, 8-bit input: strips of 16, then 8, then 4 columns.
template <typename TD, typename TS, typename F>
inline void lumaStrips8(const F (&table)[3][4], TD* dst, int ds, const TS* src, int ss, int width, int height,
                        int phase) {
    // An empty block returns before any strip runs. One 16-column strip runs per 16 columns, then
    // bits 8 and 4 of width pick at most one 8-column and one 4-column strip: width 28 gives
    // strips at x = 0, 16 and 24. Width bits below 4 select no strip, so those columns are not
    // written.
    if (width <= 0 || height <= 0) return;
    int x = 0;
    // Every strip gets the whole width, which it ignores, and the same phase that chose its table
    // entry.
    for (int i = 0; i < (width >> 4); ++i, x += 16) table[2][phase](dst + x, ds, src + x, ss, width, height, phase);
    if (width & 8) { table[1][phase](dst + x, ds, src + x, ss, width, height, phase); x += 8; }
    if (width & 4) table[0][phase](dst + x, ds, src + x, ss, width, height, phase);
}

// Luma, 16-bit input: strips of 8, then 4 columns.
template <typename TD, typename TS, typename F>
inline void lumaStrips16(const F (&table)[2][4], TD* dst, int ds, const TS* src, int ss, int width, int height,
                         int phase) {
    if (width <= 0 || height <= 0) return;
    int x = 0;
    // Strips of 8 columns, then one of 4 if bit 4 is set: width 12 gives strips at x = 0 and x =
    // 8.
    for (int i = 0; i < (width >> 3); ++i, x += 8) table[1][phase](dst + x, ds, src + x, ss, width, height, phase);
    if (width & 4) table[0][phase](dst + x, ds, src + x, ss, width, height, phase);
}

// Chroma: strips of 8, then 4, then 2 columns.
template <typename TD, typename TS, typename F>
inline void chromaStrips(const F (&table)[3][8], TD* dst, int ds, const TS* src, int ss, int width, int height,
                         int phase) {
    if (width <= 0 || height <= 0) return;
    int x = 0;
    // Width 14 runs an 8-column strip at x = 0, a 4-column strip at x = 8 and a 2-column strip at
    // x = 12; width bit 1 selects nothing.
    for (int i = 0; i < (width >> 3); ++i, x += 8) table[2][phase](dst + x, ds, src + x, ss, width, height, phase);
    if (width & 4) { table[1][phase](dst + x, ds, src + x, ss, width, height, phase); x += 4; }
    if (width & 2) table[0][phase](dst + x, ds, src + x, ss, width, height, phase);
}

}  // namespace

// Each entry point binds its table to the dispatcher of its kind: lumaStrips8 for 8-bit-input
// luma, lumaStrips16 for 16-bit-input luma, and chromaStrips for all chroma.
void InterpolateLumaHor8to8_ssse3(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h, int p) {
    lumaStrips8(g_InterpolateLumaHor8to8_ssse3, d, ds, s, ss, w, h, p);
}
void InterpolateLumaHor8to16_ssse3(int16_t* d, int ds, const uint8_t* s, int ss, int w, int h, int p) {
    lumaStrips8(g_InterpolateLumaHor8to16_ssse3, d, ds, s, ss, w, h, p);
}
void InterpolateLumaVer8to8_ssse3(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h, int p) {
    lumaStrips8(g_InterpolateLumaVer8to8_ssse3, d, ds, s, ss, w, h, p);
}
void InterpolateLumaVer8to16_ssse3(int16_t* d, int ds, const uint8_t* s, int ss, int w, int h, int p) {
    lumaStrips8(g_InterpolateLumaVer8to16_ssse3, d, ds, s, ss, w, h, p);
}
void InterpolateLumaVer16to8_ssse3(uint8_t* d, int ds, const int16_t* s, int ss, int w, int h, int p) {
    lumaStrips16(g_InterpolateLumaVer16to8_ssse3, d, ds, s, ss, w, h, p);
}
void InterpolateLumaVer16to16_ssse3(int16_t* d, int ds, const int16_t* s, int ss, int w, int h, int p) {
    lumaStrips16(g_InterpolateLumaVer16to16_ssse3, d, ds, s, ss, w, h, p);
}
void InterpolateChromaHor8to8_ssse3(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h, int p) {
    chromaStrips(g_InterpolateChromaHor8to8_ssse3, d, ds, s, ss, w, h, p);
}
void InterpolateChromaHor8to16_ssse3(int16_t* d, int ds, const uint8_t* s, int ss, int w, int h, int p) {
    chromaStrips(g_InterpolateChromaHor8to16_ssse3, d, ds, s, ss, w, h, p);
}
void InterpolateChromaVer8to8_ssse3(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h, int p) {
    chromaStrips(g_InterpolateChromaVer8to8_ssse3, d, ds, s, ss, w, h, p);
}
void InterpolateChromaVer8to16_ssse3(int16_t* d, int ds, const uint8_t* s, int ss, int w, int h, int p) {
    chromaStrips(g_InterpolateChromaVer8to16_ssse3, d, ds, s, ss, w, h, p);
}
void InterpolateChromaVer16to8_ssse3(uint8_t* d, int ds, const int16_t* s, int ss, int w, int h, int p) {
    chromaStrips(g_InterpolateChromaVer16to8_ssse3, d, ds, s, ss, w, h, p);
}
void InterpolateChromaVer16to16_ssse3(int16_t* d, int ds, const int16_t* s, int ss, int w, int h, int p) {
    chromaStrips(g_InterpolateChromaVer16to16_ssse3, d, ds, s, ss, w, h, p);
}

}  // namespace h265_codec
