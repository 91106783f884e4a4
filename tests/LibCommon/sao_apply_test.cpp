// SAO application kernels.
//  - Every SIMD member equals its portable twin, bit for bit, on random
//    blocks with guard bytes around the picture rows and the saved column
//    and row (band positions 0..31, any offsets, every height).
//  - Whole pictures of several CTBs, some CTBs partial, filtered CTB by CTB
//    in raster order through the dispatch tables (portable and SIMD
//    records) the way the CTB-level applicator calls them (saved right
//    columns and bottom rows, left-edge variants, kept first and last
//    picture rows and columns), equal a model written literally from the
//    CTB modification process of ITU-T H.265 8.7.3 on the whole picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "KernelHarness.h"
#include "commonGlobeVar.h"
#include "saoApply.h"
#include "saoReference.h"

using namespace h265_codec;
using kernel_test::GuardedBuffer;
using kernel_test::KernelRng;
using namespace sao_ref;

namespace {

// CPU record with SSE2 always on and the two flags chosen, one logical CPU and 64-byte cache
// lines.
CPU_INFO_ALTER features(bool ssse3, bool sse41) {
    CPU_INFO_ALTER cpu{};
    cpu.iLogicalCpuCount = 1;
    cpu.iCacheLineSize = 64;
    cpu.bSSE2 = 1;
    cpu.bSSSE3 = ssse3;
    cpu.bSSE41 = sse41;
    return cpu;
}

// On scope exit it reinstalls the tables for the detected CPU, so a picture test's forced features
// do not carry into later tests.
struct RestoreDetected {
    ~RestoreDetected() { initCommonGlobeVar(cpu_feature_detect_alter()); }
};

// Style 0 gives random pixels, 1 smooth pixels, and any other value extreme pixels.
void fillStyle(KernelRng& rng, uint8_t* p, size_t n, int style) {
    if (style == 0) rng.pixels(p, n);
    else if (style == 1) rng.smoothPixels(p, n);
    else rng.extremePixels(p, n);
}

// ---------------------------------------------------------------------------
// Twins: a block of `rows` rows of W samples inside rows of 16 + W + 16
// bytes, one padding row above and below, all guarded.
// ---------------------------------------------------------------------------

struct TwinBlock {
    // The buffer has rows + 2 rows of w + 32 bytes: one padding row above and below, and 16 bytes
    // on each side of every row.
    int w, rows, stride;
    GuardedBuffer<uint8_t> buf;
    TwinBlock(int width, int height) : w(width), rows(height), stride(width + 32), buf(size_t((width + 32) * (height + 2))) {}
    // Block origin is one row down and 16 columns in, so neighbour reads at column -1, column w,
    // row -1 and row `rows` land in padding.
    uint8_t* block() { return buf.data() + stride + 16; }
};

// One width's kernels. The class 0 arrays are indexed by left-edge variant: plain, picture-left,
// saved-left. The SIMD plain member is SSSE3 and the two left variants are SSE4.1.
struct Width {
    int w;
    SaoApplyOffsetBoFunc boC, boSimd;
    SaoApplyOffsetEo0Func eo0C[3], eo0Simd[3];
    SaoApplyOffsetEo1Func eo1C, eo1Simd;
};

const Width kWidths[] = {
    {16,
     SaoOffsetBo_w16_c,
     SaoOffsetBo_w16_ssse3,
     {SaoOffsetEo0_w16_c, SaoOffsetEo0_w16_picL_c, SaoOffsetEo0_w16_reservL_c},
     {SaoOffsetEo0_w16_ssse3, SaoOffsetEo0_w16_picL_sse41, SaoOffsetEo0_w16_reservL_sse41},
     SaoOffsetEo1_w16_c,
     SaoOffsetEo1_w16_ssse3},
    {32,
     SaoOffsetBo_w32_c,
     SaoOffsetBo_w32_ssse3,
     {SaoOffsetEo0_w32_c, SaoOffsetEo0_w32_picL_c, SaoOffsetEo0_w32_reservL_c},
     {SaoOffsetEo0_w32_ssse3, SaoOffsetEo0_w32_picL_sse41, SaoOffsetEo0_w32_reservL_sse41},
     SaoOffsetEo1_w32_c,
     SaoOffsetEo1_w32_ssse3},
    {64,
     SaoOffsetBo_w64_c,
     SaoOffsetBo_w64_ssse3,
     {SaoOffsetEo0_w64_c, SaoOffsetEo0_w64_picL_c, SaoOffsetEo0_w64_reservL_c},
     {SaoOffsetEo0_w64_ssse3, SaoOffsetEo0_w64_picL_sse41, SaoOffsetEo0_w64_reservL_sse41},
     SaoOffsetEo1_w64_c,
     SaoOffsetEo1_w64_ssse3},
};

// Kernel kinds of the twin test: band, class 0 by left-edge variant, class 1
// with and without the saved row.
enum Kind { BAND, EO0_PLAIN, EO0_PICL, EO0_SAVED, EO1_PICTURE, EO1_SAVED, KIND_COUNT };
// Names in Kind order, for failure traces.
const char* const kKindNames[] = {"band", "eo0", "eo0_picL", "eo0_reservL", "eo1", "eo1_saved"};

// For each kind, width and 60 seeds, portable and SIMD run on identical copies and must match byte
// for byte, padding included.
TEST(SaoApplyTwins, SimdEqualsPortable) {
    for (const Width& wd : kWidths) {
        for (int kind = 0; kind < KIND_COUNT; ++kind) {
            for (int seed = 0; seed < 60; ++seed) {
                KernelRng rng(uint32_t(seed * 131 + kind * 7 + wd.w));
                // Seeds 0..3 give 1 to 4 rows; later seeds give a random height up to w.
                const int rows = seed < 4 ? seed + 1 : rng.uniform(1, wd.w);
                TwinBlock a(wd.w, rows), b(wd.w, rows);
                fillStyle(rng, a.buf.data(), a.buf.size(), seed % 3);
                // Both members start from the same bytes.
                std::memcpy(b.buf.data(), a.buf.data(), a.buf.size());
                GuardedBuffer<uint8_t> savedCol{size_t(rows)}, savedRow{size_t(wd.w)};
                fillStyle(rng, savedCol.data(), savedCol.size(), seed % 3);
                fillStyle(rng, savedRow.data(), savedRow.size(), seed % 3);
                // Snapshots show that the saved column and row are only read.
                const std::vector<uint8_t> colBefore(savedCol.data(), savedCol.data() + rows);
                const std::vector<uint8_t> rowBefore(savedRow.data(), savedRow.data() + wd.w);
                // Offsets span the whole signed byte range at times, to reach clipping.
                const int limit = seed % 4 == 0 ? 127 : 7;
                int8_t offsets[5];
                for (int8_t& o : offsets) o = int8_t(rng.uniform(-limit - (limit == 127), limit));
                offsets[2] = 0;  // edge tables hold 0 for the flat category
                // Seeds 0..31 give band positions 0..31 in order, so every position is covered for
                // each kind and width.
                const int band = seed < 32 ? seed : rng.uniform(0, 31);
                switch (kind) {
                    case BAND:
                        wd.boC(offsets, a.block(), a.stride, rows, band);
                        wd.boSimd(offsets, b.block(), b.stride, rows, band);
                        break;
                    case EO0_PLAIN:
                    case EO0_PICL:
                    case EO0_SAVED:
                        // Kind minus EO0_PLAIN selects variant 0, 1 or 2.
                        wd.eo0C[kind - EO0_PLAIN](offsets, a.block(), a.stride, rows, savedCol.data());
                        wd.eo0Simd[kind - EO0_PLAIN](offsets, b.block(), b.stride, rows, savedCol.data());
                        break;
                    default: {
                        // The saved row is read only for EO1_SAVED.
                        const int useSaved = kind == EO1_SAVED;
                        wd.eo1C(offsets, a.block(), a.stride, rows, savedRow.data(), useSaved);
                        wd.eo1Simd(offsets, b.block(), b.stride, rows, savedRow.data(), useSaved);
                    }
                }
                // The trace is attached before the assertions, so any failure names kind, width,
                // rows and seed.
                SCOPED_TRACE(std::string(kKindNames[kind]) + " w" + std::to_string(wd.w) + " rows " +
                             std::to_string(rows) + " seed " + std::to_string(seed));
                // The whole buffer is compared, so a write into the padding by either member shows
                // up as a difference.
                ASSERT_EQ(b.buf.firstDifference(a.buf), -1);
                ASSERT_TRUE(a.buf.guardsIntact());
                ASSERT_TRUE(b.buf.guardsIntact());
                ASSERT_TRUE(savedCol.guardsIntact() && savedRow.guardsIntact());
                ASSERT_TRUE(std::equal(colBefore.begin(), colBefore.end(), savedCol.data()));
                ASSERT_TRUE(std::equal(rowBefore.begin(), rowBefore.end(), savedRow.data()));
            }
        }
    }
}

// Only the block's samples change: the padding columns and rows around it
// (read as neighbours) keep their values, in the portable members too.
TEST(SaoApplyTwins, OnlyTheBlockChanges) {
    // Runs every portable member in turn on one 8-row block, then checks that the padding rows and
    // columns are unchanged.
    for (const Width& wd : kWidths) {
        KernelRng rng(uint32_t(wd.w));
        TwinBlock a(wd.w, 8);
        rng.pixels(a.buf.data(), a.buf.size());
        const std::vector<uint8_t> before(a.buf.data(), a.buf.data() + a.buf.size());
        // Every nonflat entry is nonzero, so samples in those categories change.
        int8_t offsets[5] = {5, 5, 0, 5, 5};
        // 64 bytes cover the 8-entry saved column the saved-left variant reads; the class 1 call
        // passes useSaved 0.
        GuardedBuffer<uint8_t> saved(64);
        wd.boC(offsets, a.block(), a.stride, 8, 0);
        for (int i = 0; i < 3; ++i) wd.eo0C[i](offsets, a.block(), a.stride, 8, saved.data());
        wd.eo1C(offsets, a.block(), a.stride, 8, saved.data(), 0);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < a.stride; ++x) {
                // The block occupies buffer rows 1..8 and columns 16 to 16 + w - 1.
                const bool inside = y >= 1 && y <= 8 && x >= 16 && x < 16 + wd.w;
                if (inside) continue;
                ASSERT_EQ(a.buf[size_t(y * a.stride + x)], before[size_t(y * a.stride + x)]) << x << "," << y;
            }
    }
}

// ---------------------------------------------------------------------------
// Stand-in for the CTB-level applicator on one component: the reconstructed
// plane with a 16-sample border, the encoder's per-CTB records reduced to
// what the application reads, saved columns by CTB-column parity and saved
// rows by CTB-row parity, CTBs filtered in raster order.
// ---------------------------------------------------------------------------

struct CtbRecord {
    int type;  // -1 off, 0 class 0, 1 class 1, 4 band
    int bandPosition;
    int8_t offset[4];
    // Set by saveRightAndBottom, then read by the right and lower neighbours to choose their
    // left-edge variant and saved-row flag.
    uint8_t status;  // bit 0 right column saved, bit 1 bottom row saved
};

// Picture plane with a one-row top border and a 16-column left border. Saved columns and rows are
// double-buffered by CTB column and row parity, so a CTB writes the slot its right or lower
// neighbour reads while the slot it reads itself stays intact.
struct Applicator {
    int size, log2Size, picW, picH, cols, rows, lastW, lastH, stride;
    GuardedBuffer<uint8_t> plane;
    GuardedBuffer<uint8_t> savedCol[2];
    GuardedBuffer<uint8_t> savedRow[2];
    std::vector<CtbRecord> rec;

    // For example, CTB size 32 and width 70 give cols 3, lastW 70 - 64 = 6 and stride 96 + 32 =
    // 128.
    Applicator(int ctbSize, int width, int height)
        : size(ctbSize), log2Size(ctbSize == 16 ? 4 : ctbSize == 32 ? 5 : 6), picW(width), picH(height),
          cols((width + ctbSize - 1) / ctbSize), rows((height + ctbSize - 1) / ctbSize),
          lastW(width - (cols - 1) * ctbSize), lastH(height - (rows - 1) * ctbSize), stride(cols * ctbSize + 32),
          plane(count(stride * (rows * ctbSize + 2))),
          savedCol{GuardedBuffer<uint8_t>(count(ctbSize)), GuardedBuffer<uint8_t>(count(ctbSize))},
          savedRow{GuardedBuffer<uint8_t>(count(cols * ctbSize)), GuardedBuffer<uint8_t>(count(cols * ctbSize))},
          rec(count(cols * rows)) {}

    // Sizes as element counts (never negative for the geometries used).
    static size_t count(int n) { return n > 0 ? size_t(n) : 0; }

    // Maps picture coordinates past the plane's top row and 16 left columns.
    uint8_t* at(int x, int y) { return plane.data() + (y + 1) * stride + 16 + x; }

    // Runs before a CTB is filtered, because filtering overwrites the samples its neighbours
    // classify against.
    void saveRightAndBottom(int cx, int cy, uint8_t* pixels, int ctbRows) {
        CtbRecord& r = rec[size_t(cy * cols + cx)];
        bool colSaved = false, rowSaved = false;
        // The right column is saved only for a right neighbour of class 0 or band; class 1 and off
        // neighbours do not get one.
        if (cx + 1 < cols) {
            const int right = rec[size_t(cy * cols + cx + 1)].type;
            if (right != -1 && right != 1) {
                // Written to slot (cx & 1) ^ 1, which the CTB at cx + 1 reads as savedCol[(cx + 1)
                // & 1].
                for (int y = 0; y < ctbRows; ++y) savedCol[(cx & 1) ^ 1][size_t(y)] = pixels[y * stride + size - 1];
                colSaved = true;
            }
        }
        if (cy + 1 < rows) {
            const int below = rec[size_t((cy + 1) * cols + cx)].type;
            // The bottom row is saved only for a lower neighbour of class 1 or band, into slot (cy
            // & 1) ^ 1 at column cx * size; row cy + 1 reads it as savedRow[(cy + 1) & 1].
            if (below != -1 && below != 0) {
                std::memcpy(savedRow[(cy & 1) ^ 1].data() + (cx << log2Size), pixels + (size - 1) * stride, size_t(size));
                rowSaved = true;
            }
        }
        r.status = uint8_t(int(colSaved) | int(rowSaved) << 1);
    }

    // Filters one CTB through the global dispatch tables.
    void applyComponent(int cx, int cy, uint8_t* pixels, int ctbRows) {
        const CtbRecord& r = rec[size_t(cy * cols + cx)];
        // Band kernels take the four offsets; edge kernels take a 5-entry table with 0 at index 2,
        // e.g. offsets {1, 2, -3, -4} become {1, 2, 0, -3, -4}.
        int8_t offsets[4], table[5];
        std::memcpy(offsets, r.offset, 4);
        table[0] = r.offset[0];
        table[1] = r.offset[1];
        table[2] = 0;
        table[3] = r.offset[2];
        table[4] = r.offset[3];
        // Table index log2Size - 3 is 1, 2 and 3 for CTB sizes 16, 32 and 64.
        const int index = log2Size - 3;
        if (r.type == 4) {
            g_fSaoApplyOffsetBo[index](offsets, pixels, stride, ctbRows, r.bandPosition);
        } else if (r.type == 0) {
            // The last picture column is kept. The kernel filters the whole CTB width, so that
            // column's samples are stored here and put back afterwards.
            const bool lastCol = cx == cols - 1;
            std::vector<uint8_t> kept;
            if (lastCol)
                for (int y = 0; y < ctbRows; ++y) kept.push_back(pixels[y * stride + lastW - 1]);
            // Group 1 applies at the picture's left edge, and group 2 when the left CTB saved its
            // right column (status bit 0). Otherwise group 0 reads column -1 from the plane; that
            // happens only when the left CTB was off, since a class 0 CTB's left neighbour saves
            // whenever it is not off.
            const int group = cx == 0 ? 1 : (rec[size_t(cy * cols + cx - 1)].status & 1) ? 2 : 0;
            g_fSaoApplyOffsetEo0[group][index](table, pixels, stride, ctbRows, savedCol[cx & 1].data());
            if (lastCol)
                for (int y = 0; y < ctbRows; ++y) pixels[y * stride + lastW - 1] = kept[size_t(y)];
        } else if (r.type == 1) {
            // The saved row above is used only if the CTB above set status bit 1; the first CTB
            // row never uses it.
            const int useSaved = cy > 0 ? (rec[size_t((cy - 1) * cols + cx)].status >> 1) & 1 : 0;
            // The first and last picture rows are kept. The pointer starts one row down at the
            // top, and the row count drops by one for each kept row.
            const int first = cy == 0, last = cy == rows - 1;
            g_fSaoApplyOffsetEo1[index](table, pixels + first * stride, stride, ctbRows - first - last,
                                        savedRow[cy & 1].data() + (cx << log2Size), useSaved);
        }
    }

    // Raster order is required: a CTB's saved column, saved row and status are set before its
    // right and lower neighbours run.
    void run() {
        for (int cy = 0; cy < rows; ++cy)
            for (int cx = 0; cx < cols; ++cx) {
                CtbRecord& r = rec[size_t(cy * cols + cx)];
                // Status is cleared even for off CTBs, so no stale bit steers a neighbour.
                r.status = 0;
                if (r.type == -1) continue;
                // Only the last CTB row is partial in height; columns always pass the full CTB
                // width.
                const int ctbRows = cy == rows - 1 ? lastH : size;
                uint8_t* pixels = at(cx * size, cy * size);
                saveRightAndBottom(cx, cy, pixels, ctbRows);
                applyComponent(cx, cy, pixels, ctbRows);
            }
    }
};

// Maps the record onto the model: off becomes SaoTypeIdx 0, band 1 and edge 2, EoClass is 1 only
// for type 1, and the offsets go into SaoOffsetVal[1..4], with [0] left at 0.
CtbSao toModel(const CtbRecord& r) {
    CtbSao p{};
    p.SaoTypeIdx = r.type == -1 ? 0 : r.type == 4 ? 1 : 2;
    p.SaoEoClass = r.type == 1 ? 1 : 0;
    p.sao_band_position = r.bandPosition;
    for (int k = 0; k < 4; ++k) p.SaoOffsetVal[k + 1] = r.offset[k];
    return p;
}

struct PictureCase {
    const char* name;
    CPU_INFO_ALTER cpu;
};

// Lets gtest print the case by name.
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class SaoApplyPicture : public ::testing::TestWithParam<PictureCase> {};

// For each CTB size and 36 seeds, a random picture is filtered by the model and by Applicator and
// compared sample by sample.
TEST_P(SaoApplyPicture, EqualsStandardModel) {
    // Declared before initCommonGlobeVar, so its destructor reinstalls the detected tables however
    // the test exits.
    RestoreDetected restore;
    initCommonGlobeVar(GetParam().cpu);
    // Counts of filtered CTBs by type, checked at the end so that a change of seeds cannot
    // silently lose coverage.
    long filteredCtbs[3] = {0, 0, 0};  // band, class 0, class 1
    for (int size : {16, 32, 64}) {
        // Last CTB column and row full, half, or a sliver; 1 to 3 CTBs each way.
        const int lastSizes[] = {size, size / 2, 4};
        for (int seed = 0; seed < 36; ++seed) {
            KernelRng rng(uint32_t(seed * 977 + size));
            // cols comes from seed % 3 and rows from (seed / 3) % 3, so the 36 seeds cover each of
            // the nine grid shapes four times.
            const int cols = 1 + seed % 3, rows = 1 + (seed / 3) % 3;
            // For example, size 32, three columns and last size 4 give width 2 * 32 + 4 = 68.
            const int width = (cols - 1) * size + lastSizes[rng.uniform(0, 2)];
            const int height = (rows - 1) * size + lastSizes[rng.uniform(0, 2)];
            Applicator app(size, width, height);
            // Style 1 when seed % 3 == 2, otherwise seed % 2, so only random and smooth fills are
            // used here.
            fillStyle(rng, app.plane.data(), app.plane.size(), seed % 3 == 2 ? 1 : seed % 2);
            // Mostly edge classes, so saved columns and rows are produced
            // and consumed often; type 4 and off in between.
            const int types[] = {-1, 0, 0, 1, 1, 4};
            for (CtbRecord& r : app.rec) {
                r.type = types[rng.uniform(0, 5)];
                // Capped at 28, so the four bands starting at bandPosition stay within 0..31.
                r.bandPosition = rng.uniform(0, 28);
                for (int8_t& o : r.offset) o = int8_t(rng.uniform(-7, 7));
                // 0xFF sentinel; run clears status before use, so a stale bit here would misroute
                // neighbours.
                r.status = 0xFF;
            }
            // The model reads recPicture only and writes saoPicture, which starts as a copy of it.
            Plane recPicture(width, height), saoPicture(width, height);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) recPicture(x, y) = *app.at(x, y);
            saoPicture = recPicture;
            for (int ry = 0; ry < app.rows; ++ry)
                for (int rx = 0; rx < app.cols; ++rx) {
                    const CtbRecord& r = app.rec[size_t(ry * app.cols + rx)];
                    // The model filters every CTB from the unfiltered recPicture, whereas the
                    // applicator works in place and depends on saved samples.
                    ctbModificationProcess(recPicture, saoPicture, rx, ry, size, toModel(r));
                    if (r.type == 4) ++filteredCtbs[0];
                    if (r.type == 0) ++filteredCtbs[1];
                    if (r.type == 1) ++filteredCtbs[2];
                }
            // Runs after the planes were copied into the model, since filtering is in place.
            app.run();
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(*app.at(x, y), saoPicture(x, y))
                        << "size " << size << " seed " << seed << " picture " << width << "x" << height << " at " << x
                        << "," << y << " ctb type " << app.rec[size_t((y / size) * app.cols + x / size)].type;
            ASSERT_TRUE(app.plane.guardsIntact());
            // Checks both parity slots of the saved columns and rows.
            for (int k = 0; k < 2; ++k) ASSERT_TRUE(app.savedCol[k].guardsIntact() && app.savedRow[k].guardsIntact());
        }
    }
    // Coverage floors over the 108 pictures of one CPU configuration.
    EXPECT_GT(filteredCtbs[0], 20);
    EXPECT_GT(filteredCtbs[1], 60);
    EXPECT_GT(filteredCtbs[2], 60);
}

// Portable, SSSE3 only, SSE4.1 only, and both; the name generator uses each case's name.
INSTANTIATE_TEST_SUITE_P(Records, SaoApplyPicture,
                         ::testing::Values(PictureCase{"portable", features(false, false)},
                                           PictureCase{"ssse3", features(true, false)},
                                           PictureCase{"sse41", features(false, true)},
                                           PictureCase{"ssse3_sse41", features(true, true)}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Small cases with known results.
// ---------------------------------------------------------------------------

TEST(SaoApplyBand, OnlyTheFourBandsChangeAndResultsClip) {
    struct Case {
        int bandPosition;
        int8_t offsets[4];
        int sample, expected;
    };
    // The band index is sample >> 3, and bands bandPosition to bandPosition + 3 take offsets 0..3.
    // With position 27, 247 is in band 30 and gets +4 to 251, while 248 is in band 31 and is
    // unchanged. With position 28, 250 + 7 = 257 clips to 255.
    const Case cases[] = {
        {27, {1, 2, 3, 4}, 27 * 8, 27 * 8 + 1},  // first band
        {27, {1, 2, 3, 4}, 30 * 8 + 7, 30 * 8 + 7 + 4},  // last band
        {27, {1, 2, 3, 4}, 31 * 8, 31 * 8},  // band 31 untouched: no wrap
        {27, {1, 2, 3, 4}, 26 * 8 + 7, 26 * 8 + 7},
        {0, {-7, 0, 0, 0}, 3, 0},  // clips at 0
        {28, {0, 0, 0, 7}, 255, 255},  // clips at 255
        {28, {0, 0, 0, 7}, 250, 255},
        {0, {0, -3, 0, 0}, 8, 5},
    };
    for (const Width& wd : kWidths)
        for (SaoApplyOffsetBoFunc f : {wd.boC, wd.boSimd})
            for (const Case& c : cases) {
                TwinBlock b(wd.w, 2);
                // The whole buffer, padding included, holds the sample, so every block sample
                // starts equal.
                std::memset(b.buf.data(), c.sample, b.buf.size());
                int8_t offsets[4];
                std::memcpy(offsets, c.offsets, 4);
                f(offsets, b.block(), b.stride, 2, c.bandPosition);
                // The last sample of row 0 and the first of row 1 cover both ends of the width and
                // the second row.
                EXPECT_EQ(b.block()[wd.w - 1], c.expected) << "w" << wd.w << " sample " << c.sample;
                EXPECT_EQ(b.block()[b.stride], c.expected);
            }
}

TEST(SaoApplyEdge, CategoriesOfClass0AndClass1) {
    // One sample against its two neighbours: local minimum, one-sided
    // minimum, flat, one-sided maximum, local maximum -> table entries 0..4.
    struct Case {
        int left, centre, right, entry;
    };
    // The sum of signs of a sample against its two neighbours, -2 to +2, selects entries 0 to 4;
    // e.g. 50 between 60 and 50 sums -1 + 0 = -1, entry 1.
    const Case cases[] = {{60, 50, 60, 0}, {50, 50, 60, 1}, {50, 50, 50, 2}, {40, 50, 50, 3}, {40, 50, 40, 4},
                          {60, 50, 50, 1}, {50, 50, 40, 3}};
    // Offsets differ per entry, with 0 for flat, so the result identifies the entry chosen.
    int8_t table[5] = {3, 2, 0, -2, -3};
    for (const Case& c : cases)
        for (const Width& wd : kWidths)
            for (int simd = 0; simd < 2; ++simd) {
                TwinBlock h(wd.w, 1);
                std::memset(h.buf.data(), 50, h.buf.size());
                // Column 5, away from the block's left edge; every other sample is 50.
                uint8_t* p = h.block() + 5;
                p[-1] = uint8_t(c.left);
                p[0] = uint8_t(c.centre);
                p[1] = uint8_t(c.right);
                (simd ? wd.eo0Simd[0] : wd.eo0C[0])(table, h.block(), h.stride, 1, nullptr);
                EXPECT_EQ(p[0], c.centre + table[c.entry]) << "class 0 w" << wd.w << " simd " << simd;

                TwinBlock v(wd.w, 1);
                std::memset(v.buf.data(), 50, v.buf.size());
                // Vertical case on column 7 of a one-row block, with the neighbours in the padding
                // rows above and below; useSaved is 0.
                uint8_t* q = v.block() + 7;
                q[-v.stride] = uint8_t(c.left);
                q[0] = uint8_t(c.centre);
                q[v.stride] = uint8_t(c.right);
                (simd ? wd.eo1Simd : wd.eo1C)(table, v.block(), v.stride, 1, nullptr, 0);
                EXPECT_EQ(q[0], c.centre + table[c.entry]) << "class 1 w" << wd.w << " simd " << simd;
            }
}

TEST(SaoApplyEdge, LeftEdgeVariants) {
    // Column 0 (50) is above its right neighbour (40); against the picture's
    // column -1 (50) its edge sum is +1, against the saved column (10) +2,
    // and at the picture's left edge it is not filtered.
    int8_t table[5] = {4, 3, 0, 2, -4};
    // Sums +1 and +2 select entries 3 and 4, offsets +2 and -4.
    const int expected[3] = {50 + 2, 50, 50 - 4};  // plain, picture-left, saved-left
    for (const Width& wd : kWidths)
        for (int simd = 0; simd < 2; ++simd)
            for (int group = 0; group < 3; ++group) {
                TwinBlock b(wd.w, 2);
                std::memset(b.buf.data(), 40, b.buf.size());
                for (int y = 0; y < 2; ++y) {
                    // Column -1 (in the padding) and column 0 are set to 50 in both rows; columns
                    // 1 onward stay 40.
                    b.block()[y * b.stride - 1] = 50;
                    b.block()[y * b.stride] = 50;
                }
                // The saved column holds 10 for each of the 2 rows.
                uint8_t saved[2] = {10, 10};
                (simd ? wd.eo0Simd[group] : wd.eo0C[group])(table, b.block(), b.stride, 2, saved);
                EXPECT_EQ(b.block()[0], expected[group]) << "w" << wd.w << " group " << group << " simd " << simd;
                EXPECT_EQ(b.block()[b.stride], expected[group]);
                EXPECT_EQ(b.block()[1], 40 + 3);  // between 50 and 40: sum -1, entry 1
            }
}

}  // namespace
