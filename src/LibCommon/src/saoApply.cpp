// Portable SAO application kernels and the byte constants of the SIMD ones.
#include "saoApply.h"

#include <algorithm>

namespace h265_codec {

// Each byte constant fills 16 lanes and is 16-byte aligned for aligned SIMD loads. XOR with 0x80
// flips the top bit, so unsigned bytes compare correctly with signed compares.
alignas(16) const uint8_t g_CONST_DB_0x80[16] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                                 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
// Added to a sum of two signs (-2..2) to turn it into an edge-offset index 0..4.
alignas(16) const uint8_t g_CONST_DB_2[16] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
// Highest band distance from bandPosition that still picks an offset. Lanes above it are forced
// negative, so the shuffle yields 0.
alignas(16) const uint8_t g_CONST_DB_3[16] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
// A 16-bit shift right by 3 pulls bits from the neighbouring byte into each lane; this mask keeps
// only the 5-bit band index.
alignas(16) const uint8_t g_CONST_DB_0x1F[16] = {0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F,
                                                 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F};

namespace {

// Branch-free sign: v = -7 gives 0 - 1 = -1, v = 0 gives 0, v = 9 gives 1.
inline int sign(int v) { return (v > 0) - (v < 0); }
// Clamped to 0..255: c = 250 with offset 10 gives 255, c = 3 with offset -5 gives 0.
inline uint8_t addOffset(int c, int offset) { return static_cast<uint8_t>(std::clamp(c + offset, 0, 255)); }

}  // namespace

// A sample's band is its value >> 3, giving 32 bands of 8 values; bands other than
// bandPosition..bandPosition+3 get offset 0. Example: bandPosition 30 maps offsets[0] and
// offsets[1] to bands 30 and 31 and drops the other two, so sample 245 (band 30) gets offsets[0].
void SaoApplyOffsetBo_c(int8_t* offsets, uint8_t* pixels, int stride, int rows, int bandPosition, int width) {
    // Offsets by band; bands past 31 have no entry (no wrap to band 0).
    int8_t byBand[32] = {};
    // The range test also drops entries when bandPosition is negative, so byBand is never indexed
    // out of bounds.
    for (int k = 0; k < 4; ++k)
        if (bandPosition + k >= 0 && bandPosition + k < 32) byBand[bandPosition + k] = offsets[k];
    for (int y = 0; y < rows; ++y, pixels += stride)
        for (int x = 0; x < width; ++x) pixels[x] = addOffset(pixels[x], byBand[pixels[x] >> 3]);
}

// Left to right; sign(c - right) of one sample, negated, is sign(c - left)
// of the next, taken before the sample is written.
void SaoOffsetEo0_c(int8_t* table, uint8_t* pixels, int stride, int rows, int width) {
    for (int y = 0; y < rows; ++y, pixels += stride) {
        // Column 0 reads its left neighbour at pixels[-1], so a readable sample must exist left of
        // the block. The carried signLeft avoids reading pixels[x-1], which has already been
        // overwritten.
        int signLeft = sign(pixels[0] - pixels[-1]);
        for (int x = 0; x < width; ++x) {
            const int c = pixels[x];
            const int signRight = sign(c - pixels[x + 1]);
            // The index runs 0..4. A local minimum, where both neighbours are larger, gives -1 +
            // -1 + 2 = 0 and uses table[0]; a flat run gives 2.
            pixels[x] = addOffset(c, table[signLeft + signRight + 2]);
            signLeft = -signRight;
        }
    }
}

// Same loop as SaoOffsetEo0_c, except column 0 of row y compares with savedColumn[y] instead of
// pixels[-1]; savedColumn needs at least rows entries.
void SaoOffsetEo0_reservL_c(int8_t* table, uint8_t* pixels, int stride, int rows, const uint8_t* savedColumn,
                            int width) {
    for (int y = 0; y < rows; ++y, pixels += stride) {
        int signLeft = sign(pixels[0] - savedColumn[y]);
        for (int x = 0; x < width; ++x) {
            const int c = pixels[x];
            const int signRight = sign(c - pixels[x + 1]);
            pixels[x] = addOffset(c, table[signLeft + signRight + 2]);
            signLeft = -signRight;
        }
    }
}

// Top to bottom; sign(c - below) of a row, negated, is sign(c - above) of
// the next row.
void SaoApplyOffsetEo1_c(int8_t* table, uint8_t* pixels, int stride, int rows, const uint8_t* savedRow, int useSaved,
                         int width) {
    // With no rows there is nothing to filter, and the seeding below would read the row above for
    // nothing.
    if (rows <= 0) return;
    // signUp has one slot per column, so wider blocks are filtered only in their first 64 columns.
    width = std::min(width, 64);
    int signUp[64];
    // A non-zero useSaved takes the above neighbours from savedRow, otherwise from the row one
    // stride up.
    const uint8_t* above = useSaved ? savedRow : pixels - stride;
    for (int x = 0; x < width; ++x) signUp[x] = sign(pixels[x] - above[x]);
    for (int y = 0; y < rows; ++y, pixels += stride) {
        // The row below is still unfiltered when read, and it is written only in the next
        // iteration. The row above has already been overwritten, which is why signUp carries
        // -signDown instead of re-reading it.
        const uint8_t* below = pixels + stride;
        for (int x = 0; x < width; ++x) {
            const int c = pixels[x];
            const int signDown = sign(c - below[x]);
            pixels[x] = addOffset(c, table[signUp[x] + signDown + 2]);
            signUp[x] = -signDown;
        }
    }
}

// Fixed-width wrappers with the signatures of the SIMD kernels; the trailing pointer of the plain
// and picL class-0 variants is ignored. picL starts one sample in and filters W - 1 samples, so
// column 0 keeps its value and serves as the left neighbour of column 1.
#define SAO_PORTABLE_WIDTH(W)                                                                                    \
    void SaoOffsetBo_w##W##_c(int8_t* offsets, uint8_t* pixels, int stride, int rows, int bandPosition) {      \
        SaoApplyOffsetBo_c(offsets, pixels, stride, rows, bandPosition, W);                                    \
    }                                                                                                          \
    void SaoOffsetEo0_w##W##_c(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t*) {                \
        SaoOffsetEo0_c(table, pixels, stride, rows, W);                                                        \
    }                                                                                                          \
    void SaoOffsetEo0_w##W##_picL_c(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t*) {           \
        SaoOffsetEo0_c(table, pixels + 1, stride, rows, W - 1);                                                \
    }                                                                                                          \
    void SaoOffsetEo0_w##W##_reservL_c(int8_t* table, uint8_t* pixels, int stride, int rows,                    \
                                       uint8_t* savedColumn) {                                                 \
        SaoOffsetEo0_reservL_c(table, pixels, stride, rows, savedColumn, W);                                   \
    }                                                                                                          \
    void SaoOffsetEo1_w##W##_c(int8_t* table, uint8_t* pixels, int stride, int rows, uint8_t* savedRow,         \
                               int useSaved) {                                                                 \
        SaoApplyOffsetEo1_c(table, pixels, stride, rows, savedRow, useSaved, W);                               \
    }

// One wrapper set each for widths 16, 32 and 64.
SAO_PORTABLE_WIDTH(16)
SAO_PORTABLE_WIDTH(32)
SAO_PORTABLE_WIDTH(64)

#undef SAO_PORTABLE_WIDTH

}  // namespace h265_codec
