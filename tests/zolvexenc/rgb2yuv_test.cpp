// Colour conversion: the integer formulas, SSE2 row kernels against their
// portable twins, the picture converters (_ASM against portable, chroma
// reduction against libyuv), alpha extraction and blending onto white.
#include "rgb2yuv.h"

#include "KernelHarness.h"

#include <gtest/gtest.h>
#include <libyuv/convert.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using kernel_test::GuardedBuffer;
using kernel_test::KernelRng;

namespace {

// ---- Reference formulas, written independently of the converters ----

int floorDiv256(int v) { return int(std::floor(v / 256.0)); }
int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The three components of one converted pixel; the equality operator lets EXPECT_EQ compare a
// kernel's bytes with a formula result in a single check.
struct Ycc {
    int y, cb, cr;
    bool operator==(const Ycc& o) const { return y == o.y && cb == o.cb && cr == o.cr; }
};

// BT.601 studio range: the +128 inside the sum rounds the division by 256, then offsets of 16 and
// 128 are added. White traces as 220*255+128 = 56228, floor(56228/256) = 219, plus 16 gives 235.
Ycc studioRef(int r, int g, int b) {
    // Yellow's Cb sum is -112*255+128 = -28432; dividing by 256 and flooring gives -112, so Cb is
    // 16. Truncation would give -111 and Cb 17, which the table would reject.
    return {clamp255(floorDiv256(66 * r + 129 * g + 25 * b + 128) + 16),
            clamp255(floorDiv256(112 * b - 74 * g - 38 * r + 128) + 128),
            clamp255(floorDiv256(112 * r - 94 * g - 18 * b + 128) + 128)};
}

// Full range has no rounding term, so every component is floored. White is 255*255/256 = 254.004,
// giving Y 254 rather than 255.
Ycc fullRef(int r, int g, int b) {
    return {clamp255(floorDiv256(76 * r + 150 * g + 29 * b)),
            clamp255(floorDiv256(128 * b - 85 * g - 43 * r) + 128),
            clamp255(floorDiv256(128 * r - 107 * g - 21 * b) + 128)};
}

// ---- The four packed layouts and the functions that take each ----

using RowC = uint32_t (*)(const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int);
using RowSimd = void (*)(const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int32_t);
using Picture = uint32_t (*)(const uint8_t*, uint8_t*, uint16_t, uint16_t);
using Picture5 = uint32_t (*)(const uint8_t*, uint8_t*, uint16_t, uint16_t, tagDataFormat);

// One packed pixel layout together with every converter that reads it, so each test can loop over
// all four layouts the same way.
struct Layout {
    const char* name;
    // Bytes per pixel: 3, or 4 when an alpha byte is present. It is the stride between pixels in
    // the source.
    int bpp;
    // Byte offsets of red and blue inside a pixel. Green is always at offset 1 and alpha, when
    // present, at offset 3.
    int rIdx, bIdx;
    // Portable row kernels return a status; the SIMD twins return nothing, so only the portable
    // ones can be checked for refused arguments.
    RowC studioRowC;
    RowSimd studioRowSimd;
    RowC fullRowC;
    RowSimd fullRowSimd;
    Picture studioC, studioAsm, fullC, fullAsm;
    // Forms taking a tagDataFormat. The studio one has the same name as studioC, and the
    // function-pointer type picks the overload in the table below.
    Picture5 studio5, full5;
};

// Field order follows Layout: row kernels (studio C, studio SSE2, full C, full SSE2), then
// pictures (studio portable, studio _ASM, full portable, full _ASM), then the two five-argument
// forms.
const std::array<Layout, 4> kLayouts = {{
    {"RGB", 3, 0, 2, ConvertRGB2YCbCrcol_opt, ConvertRGB2YCbCrcol_SSE2, ConvertRGB2YUV420col_opt,
     ConvertRGB2YUV420col_SSE2, ConvertRGB2YCbCr, ConvertRGB2YCbCr_ASM, ConvertRGB2YUV420,
     ConvertRGB2YUV420_ASM, ConvertRGB2YCbCr, ConvertRGB2YUV},
    {"BGR", 3, 2, 0, ConvertBGR2YCbCrcol_opt, ConvertBGR2YCbCrcol_SSE2, ConvertBGR2YUV420col_opt,
     ConvertBGR2YUV420col_SSE2, ConvertBGR2YCbCr, ConvertBGR2YCbCr_ASM, ConvertBGR2YUV420,
     ConvertBGR2YUV420_ASM, ConvertBGR2YCbCr, ConvertBGR2YUV},
    {"RGBA", 4, 0, 2, ConvertRGBA2YCbCrcol_opt, ConvertRGBA2YCbCrcol_SSE2, ConvertRGBA2YUV420col_opt,
     ConvertRGBA2YUV420col_SSE2, ConvertRGBA2YCbCr, ConvertRGBA2YCbCr_ASM, ConvertRGBA2YUV420,
     ConvertRGBA2YUV420_ASM, ConvertRGBA2YCbCr, ConvertRGBA2YUV},
    {"BGRA", 4, 2, 0, ConvertBGRA2YCbCrcol_opt, ConvertBGRA2YCbCrcol_SSE2, ConvertBGRA2YUV420col_opt,
     ConvertBGRA2YUV420col_SSE2, ConvertBGRA2YCbCr, ConvertBGRA2YCbCr_ASM, ConvertBGRA2YUV420,
     ConvertBGRA2YUV420_ASM, ConvertBGRA2YCbCr, ConvertBGRA2YUV},
}};

// Writes one pixel in the layout; alpha (4-byte layouts) is arbitrary and
// must not matter.
void putPixel(const Layout& L, uint8_t* p, int r, int g, int b, int a = 77) {
    // Green goes to offset 1 in every layout, so only red and blue swap between the RGB and BGR
    // orders.
    p[L.rIdx] = uint8_t(r);
    p[1] = uint8_t(g);
    p[L.bIdx] = uint8_t(b);
    // Three-byte layouts get no alpha byte; writing one would step into the next pixel.
    if (L.bpp == 4) p[3] = uint8_t(a);
}

// 4:2:0 buffer size. Odd last rows and columns get no chroma: 15x9 gives 135 + 2*7*4 = 191 bytes.
size_t i420Size(size_t w, size_t h) { return w * h + 2 * (w / 2) * (h / 2); }

// ---- Formulas: a table of pixels ----

struct FormulaCase {
    const char* name;
    int r, g, b;
    Ycc studio, full;
};

// Each entry gives the expected studio and full-range results. The test checks them against the
// formulas before using them on the kernels.
const FormulaCase kFormulaCases[] = {
    {"white", 255, 255, 255, {235, 128, 128}, {254, 128, 128}},
    {"black", 0, 0, 0, {16, 128, 128}, {0, 128, 128}},
    {"red", 255, 0, 0, {82, 90, 240}, {75, 85, 255}},
    {"green", 0, 255, 0, {144, 54, 34}, {149, 43, 21}},
    {"blue", 0, 0, 255, {41, 240, 110}, {28, 255, 107}},
    {"grey128", 128, 128, 128, {126, 128, 128}, {127, 128, 128}},
    // Negative chroma sums: >> 8 must floor, not truncate toward zero.
    {"yellow", 255, 255, 0, {210, 16, 146}, {225, 0, 148}},
    {"dark", 1, 2, 3, {18, 129, 127}, {1, 128, 127}},
};

// Every table pixel is run through all sixteen row kernels (four layouts, two families, portable
// and SSE2).
TEST(Rgb2YuvFormula, TableOfPixelsThroughEveryRowKernel) {
    for (const FormulaCase& c : kFormulaCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(studioRef(c.r, c.g, c.b), c.studio) << "table entry disagrees with the formula";
        EXPECT_EQ(fullRef(c.r, c.g, c.b), c.full) << "table entry disagrees with the formula";
        for (const Layout& L : kLayouts) {
            SCOPED_TRACE(L.name);
            // Eight copies, so the SSE2 kernels see a full step.
            std::vector<uint8_t> src(8 * L.bpp);
            // Alpha differs on each of the eight pixels (0, 31, 62 and so on), so a kernel that
            // mixed alpha into the result would give unequal samples.
            for (int i = 0; i < 8; ++i) putPixel(L, &src[i * L.bpp], c.r, c.g, c.b, i * 31);
            uint8_t y[8], cb[8], cr[8];
            ASSERT_EQ(L.studioRowC(src.data(), y, cb, cr, 8), RGB2YUV_OK);
            // The studio family writes one chroma byte per pixel, so index 5 addresses luma and
            // chroma of the same pixel.
            EXPECT_EQ((Ycc{y[5], cb[5], cr[5]}), c.studio);
            // Luma is cleared so that bytes left by the portable run cannot pass for the SIMD
            // kernel's output.
            std::memset(y, 0, 8);
            L.studioRowSimd(src.data(), y, cb, cr, 8);
            EXPECT_EQ((Ycc{y[5], cb[5], cr[5]}), c.studio);
            ASSERT_EQ(L.fullRowC(src.data(), y, cb, cr, 8), RGB2YUV_OK);
            // The full family writes one chroma byte per pixel pair, so pair 2 (pixels 4 and 5)
            // sits at chroma index 2.
            EXPECT_EQ((Ycc{y[5], cb[2], cr[2]}), c.full);
            std::memset(y, 0, 8);
            L.fullRowSimd(src.data(), y, cb, cr, 8);
            EXPECT_EQ((Ycc{y[5], cb[2], cr[2]}), c.full);
        }
    }
}

// Every 24-bit colour through the portable and SSE2 kernels of both
// families: proves the formulas and that no 16-bit intermediate saturates.
TEST(Rgb2YuvFormula, EveryColourMatchesTheFormulas) {
    // One row holds every green and blue pair for a fixed red: pixel i has green i>>8 and blue
    // i&255. The outer loop over red therefore covers all 2^24 colours.
    constexpr int kRow = 256 * 256;
    std::vector<uint8_t> src(kRow * 3);
    std::vector<uint8_t> yc(kRow), cbc(kRow), crc(kRow), ys(kRow), cbs(kRow), crs(kRow);
    for (int r = 0; r < 256; ++r) {
        for (int i = 0; i < kRow; ++i) {
            src[i * 3] = uint8_t(r);
            src[i * 3 + 1] = uint8_t(i >> 8);
            src[i * 3 + 2] = uint8_t(i);
        }
        ConvertRGB2YCbCrcol_opt(src.data(), yc.data(), cbc.data(), crc.data(), kRow);
        ConvertRGB2YCbCrcol_SSE2(src.data(), ys.data(), cbs.data(), crs.data(), kRow);
        ASSERT_EQ(yc, ys) << "r=" << r;
        ASSERT_EQ(cbc, cbs) << "r=" << r;
        ASSERT_EQ(crc, crs) << "r=" << r;
        // The two kernels already agree byte for byte, so a sparse sample (every 97th pixel) is
        // enough to tie them to the formula.
        for (int i = 0; i < kRow; i += 97) {
            ASSERT_EQ((Ycc{yc[i], cbc[i], crc[i]}), studioRef(r, i >> 8, i & 255)) << r << "," << (i >> 8) << "," << (i & 255);
        }
        ConvertRGB2YUV420col_opt(src.data(), yc.data(), cbc.data(), crc.data(), kRow);
        ConvertRGB2YUV420col_SSE2(src.data(), ys.data(), cbs.data(), crs.data(), kRow);
        ASSERT_EQ(yc, ys) << "r=" << r;
        // Full-range chroma is one byte per pair, so only kRow/2 bytes of each chroma plane are
        // written and compared.
        ASSERT_EQ(0, std::memcmp(cbc.data(), cbs.data(), kRow / 2)) << "r=" << r;
        ASSERT_EQ(0, std::memcmp(crc.data(), crs.data(), kRow / 2)) << "r=" << r;
        // Stepping by 98 from 1 keeps i odd, since pair i/2 takes its chroma from its second
        // pixel.
        for (int i = 1; i < kRow; i += 98) {  // odd pixels carry the chroma
            ASSERT_EQ((Ycc{yc[i], cbc[i / 2], crc[i / 2]}), fullRef(r, i >> 8, i & 255)) << r << "," << (i >> 8) << "," << (i & 255);
        }
    }
}

// ---- SSE2 row kernels against their portable twins ----

// A source buffer that ends exactly at an inaccessible page, so a kernel
// reading one byte past its pixels faults.
class FencedSource {
public:
    // Maps the buffer rounded up to whole pages plus one more page, then seals that last page. For
    // 216 bytes and 4096-byte pages: two pages, 8192 bytes, and the data starts at offset 3880, so
    // its last byte is at 4095.
    explicit FencedSource(size_t bytes) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        m_pages = (bytes + page - 1) / page + 1;
        m_len = m_pages * page;
        void* p = mmap(nullptr, m_len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // On mapping failure data() returns null, which the test asserts against before use.
        m_base = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
        if (m_base) mprotect(m_base + m_len - page, page, PROT_NONE);
        m_data = m_base ? m_base + m_len - page - bytes : nullptr;
    }
    // Unmaps the whole mapping, the sealed page included.
    ~FencedSource() {
        if (m_base) munmap(m_base, m_len);
    }
    uint8_t* data() { return m_data; }

private:
    uint8_t* m_base = nullptr;
    uint8_t* m_data = nullptr;
    size_t m_pages = 0, m_len = 0;
};

TEST(Rgb2YuvRowKernels, Sse2EqualsPortableForEveryLayoutAndCount) {
    for (const Layout& L : kLayouts) {
        for (int family = 0; family < 2; ++family) {
            const bool studio = family == 0;
            RowC rowC = studio ? L.studioRowC : L.fullRowC;
            RowSimd rowS = studio ? L.studioRowSimd : L.fullRowSimd;
            // Counts are multiples of 8, the SSE2 step, from one step to nine.
            for (int count = 8; count <= 72; count += 8) {
                for (int seed = 0; seed < 12; ++seed) {
                    SCOPED_TRACE(std::string(L.name) + (studio ? " studio" : " full") +
                                 " count=" + std::to_string(count) + " seed=" + std::to_string(seed));
                    const size_t bytes = size_t(count) * L.bpp;
                    FencedSource src(bytes);
                    ASSERT_NE(src.data(), nullptr);
                    KernelRng rng(seed);
                    // Every third seed uses the extreme-pixel generator so sums near the clamping
                    // limits are covered alongside ordinary noise.
                    if (seed % 3 == 2) rng.extremePixels(src.data(), bytes);
                    else rng.pixels(src.data(), bytes);
                    // Full-range kernels emit chroma per pixel pair, so their chroma buffers hold
                    // count/2 bytes.
                    const size_t chroma = studio ? count : count / 2;
                    GuardedBuffer<uint8_t> yC(count), cbC(chroma), crC(chroma);
                    // The SIMD outputs get second arguments 1, 3 and 5, while the portable outputs
                    // take the default.
                    GuardedBuffer<uint8_t> yS(count, 1), cbS(chroma, 3), crS(chroma, 5);
                    ASSERT_EQ(rowC(src.data(), yC.data(), cbC.data(), crC.data(), count), RGB2YUV_OK);
                    rowS(src.data(), yS.data(), cbS.data(), crS.data(), count);
                    EXPECT_EQ(std::memcmp(yC.data(), yS.data(), count), 0) << "Y";
                    EXPECT_EQ(std::memcmp(cbC.data(), cbS.data(), chroma), 0) << "Cb";
                    EXPECT_EQ(std::memcmp(crC.data(), crS.data(), chroma), 0) << "Cr";
                    // Guard checks catch any write past the expected count on either side.
                    EXPECT_TRUE(yS.guardsIntact() && cbS.guardsIntact() && crS.guardsIntact());
                    EXPECT_TRUE(yC.guardsIntact() && cbC.guardsIntact() && crC.guardsIntact());
                }
            }
        }
    }
}

TEST(Rgb2YuvRowKernels, PortableKernelsRefuseNullPointers) {
    // The pixels are zeroed so only the pointer checks decide the result; a count of 2 forms one
    // full pair.
    uint8_t px[8] = {}, out[8];
    for (const Layout& L : kLayouts) {
        for (RowC row : {L.studioRowC, L.fullRowC}) {
            // Each of the four pointers is made null in turn while the others stay valid.
            EXPECT_EQ(row(nullptr, out, out, out, 2), RGB2YUV_ERR_PARAM) << L.name;
            EXPECT_EQ(row(px, nullptr, out, out, 2), RGB2YUV_ERR_PARAM) << L.name;
            EXPECT_EQ(row(px, out, nullptr, out, 2), RGB2YUV_ERR_PARAM) << L.name;
            EXPECT_EQ(row(px, out, out, nullptr, 2), RGB2YUV_ERR_PARAM) << L.name;
        }
    }
}

// An odd count: the unpaired last pixel of the full-range kernel writes
// luma only, nothing past count/2 chroma bytes.
TEST(Rgb2YuvRowKernels, FullRangeOddCountWritesCompletePairsOnly) {
    for (const Layout& L : kLayouts) {
        // Seven pixels with every byte 200 give three full pairs and one leftover pixel.
        std::vector<uint8_t> src(7 * L.bpp, 200);
        // Chroma buffers of exactly three bytes make a fourth chroma write visible to the guards.
        GuardedBuffer<uint8_t> y(7), cb(3), cr(3);
        ASSERT_EQ(L.fullRowC(src.data(), y.data(), cb.data(), cr.data(), 7), RGB2YUV_OK);
        EXPECT_TRUE(y.guardsIntact() && cb.guardsIntact() && cr.guardsIntact()) << L.name;
        // The unpaired seventh pixel must still get its luma.
        EXPECT_EQ(y[6], fullRef(200, 200, 200).y) << L.name;
    }
}

// ---- Picture converters ----

struct PictureOut {
    GuardedBuffer<uint8_t> buf;
    // Prefilling with 0xEE makes bytes the converter never wrote stand out from written ones.
    explicit PictureOut(size_t w, size_t h, size_t misalign = 0) : buf(i420Size(w, h), misalign) { buf.fill(0xEE); }
};

std::vector<uint8_t> randomPicture(const Layout& L, int w, int h, uint32_t seed) {
    std::vector<uint8_t> p(size_t(w) * h * L.bpp);
    KernelRng rng(seed);
    // Odd seeds give smooth pixels and even seeds give noise, so both source kinds are covered.
    if (seed % 2) rng.smoothPixels(p.data(), p.size());
    else rng.pixels(p.data(), p.size());
    return p;
}

// Widths 1 to 70 (below 8: portable only; multiples of 8: SSE2 only; others
// split), even and odd heights: the _ASM form gives the portable form's bytes
// and neither writes outside the picture.
TEST(Rgb2YuvPicture, AsmEqualsPortableForWidths1To70) {
    // Heights 1 and 3 leave an odd last row without chroma; 2 and 6 pair every row.
    const int heights[] = {1, 2, 3, 6};
    for (const Layout& L : kLayouts) {
        for (int family = 0; family < 2; ++family) {
            const Picture conv = family == 0 ? L.studioC : L.fullC;
            const Picture convAsm = family == 0 ? L.studioAsm : L.fullAsm;
            for (int w = 1; w <= 70; ++w) {
                for (int h : heights) {
                    SCOPED_TRACE(std::string(L.name) + (family == 0 ? " studio" : " full") + " " +
                                 std::to_string(w) + "x" + std::to_string(h));
                    // The seed depends on size, so each picture differs, and it is reproducible
                    // from the trace.
                    const std::vector<uint8_t> src = randomPicture(L, w, h, uint32_t(w * 7 + h));
                    // The _ASM output buffer is constructed with a misalignment of 1 and the
                    // portable one with none.
                    PictureOut c(w, h), s(w, h, 1);
                    ASSERT_EQ(conv(src.data(), c.buf.data(), uint16_t(w), uint16_t(h)), RGB2YUV_OK);
                    ASSERT_EQ(convAsm(src.data(), s.buf.data(), uint16_t(w), uint16_t(h)), RGB2YUV_OK);
                    // firstDifference gives -1 when the buffers are identical.
                    ASSERT_EQ(c.buf.firstDifference(s.buf), -1);
                    ASSERT_TRUE(c.buf.guardsIntact());
                    ASSERT_TRUE(s.buf.guardsIntact());
                }
            }
        }
    }
}

// Studio pictures: Y is the formula of each pixel (the chroma reduction must
// not touch it), and each chroma sample is libyuv's reduction of the
// full-resolution planes, which is the rounded 2x2 average.  The picture is
// converted in strips of rows; heights span one to several strips, ending
// on a strip boundary, inside a strip and on an odd row of a strip.
TEST(Rgb2YuvPicture, StudioLumaIsExactAndChromaIsLibyuv2x2Average) {
    // The sizes mix even and odd widths and heights; the odd ones leave a last row or column out
    // of the chroma planes.
    const int sizes[][2] = {{2, 2}, {16, 8}, {14, 6}, {38, 22}, {64, 64}, {15, 9}, {24, 35}, {70, 48}, {9, 17}};
    for (const Layout& L : kLayouts) {
        for (const auto& sz : sizes) {
            // cw and ch round down, matching the chroma plane sizes i420Size allots.
            const int w = sz[0], h = sz[1], cw = w / 2, ch = h / 2;
            SCOPED_TRACE(std::string(L.name) + " " + std::to_string(w) + "x" + std::to_string(h));
            const std::vector<uint8_t> src = randomPicture(L, w, h, uint32_t(w + h));
            std::vector<uint8_t> fullY(w * h), fullCb(w * h), fullCr(w * h);
            // Full-resolution Y, Cb and Cr planes from the studio formula. These are the input to
            // libyuv and the luma reference.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint8_t* p = &src[(size_t(y) * w + x) * L.bpp];
                    const Ycc v = studioRef(p[L.rIdx], p[1], p[L.bIdx]);
                    fullY[y * w + x] = uint8_t(v.y);
                    fullCb[y * w + x] = uint8_t(v.cb);
                    fullCr[y * w + x] = uint8_t(v.cr);
                }
            // libyuv called directly, into separate planes.
            std::vector<uint8_t> libY(w * h), libCb(cw * ch + 1), libCr(cw * ch + 1);
            if (cw > 0 && ch > 0) {
                // Width and height are trimmed to even so libyuv averages only whole 2x2 blocks,
                // as the converters do. Its Y output is not used, since luma is compared with
                // fullY.
                ASSERT_EQ(libyuv::I444ToI420(fullY.data(), w, fullCb.data(), w, fullCr.data(), w, libY.data(), w,
                                             libCb.data(), cw, libCr.data(), cw, w & ~1, h & ~1),
                          0);
            }
            for (Picture conv : {L.studioC, L.studioAsm}) {
                PictureOut out(w, h);
                ASSERT_EQ(conv(src.data(), out.buf.data(), uint16_t(w), uint16_t(h)), RGB2YUV_OK);
                ASSERT_TRUE(out.buf.guardsIntact());
                const uint8_t* oy = out.buf.data();
                // Output layout: the Y plane, then Cb of cw*ch bytes, then Cr directly after it.
                const uint8_t* ocb = oy + w * h;
                const uint8_t* ocr = ocb + cw * ch;
                ASSERT_EQ(std::memcmp(oy, fullY.data(), w * h), 0);
                for (int cy = 0; cy < ch; ++cy)
                    for (int cx = 0; cx < cw; ++cx) {
                        auto avg = [&](const std::vector<uint8_t>& p) {
                            // i is the block's top-left sample at row 2cy and column 2cx; i+w is
                            // the row below.
                            const int i = 2 * cy * w + 2 * cx;
                            // Rounded mean: samples 10, 11, 11 and 12 give (44+2)>>2 = 11.
                            return (p[i] + p[i + 1] + p[i + w] + p[i + w + 1] + 2) >> 2;
                        };
                        ASSERT_EQ(ocb[cy * cw + cx], libCb[cy * cw + cx]) << cx << "," << cy;
                        ASSERT_EQ(ocr[cy * cw + cx], libCr[cy * cw + cx]) << cx << "," << cy;
                        ASSERT_EQ(ocb[cy * cw + cx], avg(fullCb)) << cx << "," << cy;
                        ASSERT_EQ(ocr[cy * cw + cx], avg(fullCr)) << cx << "," << cy;
                    }
            }
        }
    }
}

// Full range pictures: each chroma sample is the chroma of the bottom-right
// pixel of its 2x2 block.
TEST(Rgb2YuvPicture, FullRangeChromaIsBottomRightPixel) {
    // The 37x9 case has an odd width and height, whose last column and row carry luma only.
    const int sizes[][2] = {{2, 2}, {16, 8}, {14, 6}, {37, 9}};
    for (const Layout& L : kLayouts) {
        for (const auto& sz : sizes) {
            const int w = sz[0], h = sz[1], cw = w / 2, ch = h / 2;
            SCOPED_TRACE(std::string(L.name) + " " + std::to_string(w) + "x" + std::to_string(h));
            const std::vector<uint8_t> src = randomPicture(L, w, h, uint32_t(3 * w + h));
            for (Picture conv : {L.fullC, L.fullAsm}) {
                PictureOut out(w, h);
                ASSERT_EQ(conv(src.data(), out.buf.data(), uint16_t(w), uint16_t(h)), RGB2YUV_OK);
                const uint8_t* oy = out.buf.data();
                const uint8_t* ocb = oy + w * h;
                const uint8_t* ocr = ocb + cw * ch;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const uint8_t* p = &src[(size_t(y) * w + x) * L.bpp];
                        // Luma is checked for every pixel, the unpaired ones included.
                        ASSERT_EQ(oy[y * w + x], fullRef(p[L.rIdx], p[1], p[L.bIdx]).y);
                    }
                for (int cy = 0; cy < ch; ++cy)
                    for (int cx = 0; cx < cw; ++cx) {
                        // The bottom-right pixel of block (cx, cy) is at row 2cy+1, column 2cx+1.
                        const uint8_t* p = &src[(size_t(2 * cy + 1) * w + 2 * cx + 1) * L.bpp];
                        const Ycc v = fullRef(p[L.rIdx], p[1], p[L.bIdx]);
                        ASSERT_EQ(ocb[cy * cw + cx], v.cb) << cx << "," << cy;
                        ASSERT_EQ(ocr[cy * cw + cx], v.cr) << cx << "," << cy;
                    }
            }
        }
    }
}

TEST(Rgb2YuvPicture, UniformPictureStaysUniformInEveryPlane) {
    // 22x10 is even in both directions, so each chroma plane is w*h/4 = 55 bytes.
    const int w = 22, h = 10;
    for (const Layout& L : kLayouts) {
        std::vector<uint8_t> src(size_t(w) * h * L.bpp);
        // Alpha varies by pixel index, which must not change any plane.
        for (int i = 0; i < w * h; ++i) putPixel(L, &src[i * L.bpp], 200, 40, 90, i);
        const Ycc s = studioRef(200, 40, 90), f = fullRef(200, 40, 90);
        const struct {
            Picture conv;
            Ycc want;
        } cases[] = {{L.studioC, s}, {L.studioAsm, s}, {L.fullC, f}, {L.fullAsm, f}};
        for (const auto& c : cases) {
            std::vector<uint8_t> out(i420Size(w, h));
            ASSERT_EQ(c.conv(src.data(), out.data(), w, h), RGB2YUV_OK);
            for (int i = 0; i < w * h; ++i) ASSERT_EQ(out[i], c.want.y) << L.name;
            for (int i = 0; i < w * h / 4; ++i) {
                ASSERT_EQ(out[w * h + i], c.want.cb) << L.name;
                // Cr starts at w*h*5/4 = 275, just after the 55 Cb bytes that follow the 220 luma
                // bytes.
                ASSERT_EQ(out[w * h * 5 / 4 + i], c.want.cr) << L.name;
            }
        }
    }
}

// Every picture converter and extractor refuses null pointers, zero sizes
// and (five-argument forms) layouts other than 4:2:0, writing nothing.
TEST(Rgb2YuvPicture, BadArgumentsAreRefusedBeforeWriting) {
    // The alpha extractors share the picture signature, so they join the same argument checks.
    std::vector<Picture> pictures = {ConvertRGBA2ALPHA, ConvertBGRA2ALPHA};
    for (const Layout& L : kLayouts)
        for (Picture p : {L.studioC, L.studioAsm, L.fullC, L.fullAsm}) pictures.push_back(p);

    // 64 bytes of value 9 make a 4x4 picture of four-byte pixels, enough for every layout at that
    // size.
    std::vector<uint8_t> src(4 * 4 * 4, 9);
    const struct {
        const char* name;
        bool nullSrc, nullDst;
        uint16_t w, h;
    } cases[] = {
        {"null source", true, false, 4, 4},
        {"null destination", false, true, 4, 4},
        {"zero width", false, false, 0, 4},
        {"zero height", false, false, 4, 0},
    };
    for (const auto& c : cases) {
        for (size_t i = 0; i < pictures.size(); ++i) {
            // The destination is refilled for each call so any write by a refused call shows up.
            std::vector<uint8_t> dst(i420Size(4, 4), 0xEE);
            EXPECT_EQ(pictures[i](c.nullSrc ? nullptr : src.data(), c.nullDst ? nullptr : dst.data(), c.w, c.h),
                      RGB2YUV_ERR_PARAM)
                << c.name << " converter " << i;
            EXPECT_EQ(dst, std::vector<uint8_t>(i420Size(4, 4), 0xEE)) << c.name << " converter " << i;
        }
    }
    for (const Layout& L : kLayouts) {
        for (Picture5 p : {L.studio5, L.full5}) {
            std::vector<uint8_t> dst(i420Size(4, 4), 0xEE);
            EXPECT_EQ(p(src.data(), dst.data(), 4, 4, tagDataFormat(0)), RGB2YUV_ERR_PARAM) << L.name;
            // Formats 0 and 2 are refused. The accepted 4:2:0 call comes after the
            // untouched-buffer check because it writes.
            EXPECT_EQ(p(src.data(), dst.data(), 4, 4, tagDataFormat(2)), RGB2YUV_ERR_PARAM) << L.name;
            EXPECT_EQ(dst, std::vector<uint8_t>(i420Size(4, 4), 0xEE)) << L.name;
            EXPECT_EQ(p(src.data(), dst.data(), 4, 4, DATA_FORMAT_YUV420), RGB2YUV_OK) << L.name;
        }
    }
}

// ---- Alpha extraction ----

TEST(Rgb2YuvAlpha, FourthByteBecomesLumaAndChromaIsGrey) {
    // Alphas cycle 0, 128, 255 by pixel index while the colour bytes vary, so colour leaking into
    // the output would show.
    const uint8_t alphas[] = {0, 128, 255};
    for (Picture extract : {ConvertRGBA2ALPHA, ConvertBGRA2ALPHA}) {
        // Widths 6 and 7 and heights 2 and 3 include odd sizes whose chroma planes round down.
        for (int w : {6, 7}) {
            for (int h : {2, 3}) {
                std::vector<uint8_t> src(size_t(w) * h * 4);
                for (int i = 0; i < w * h; ++i) {
                    src[i * 4 + 0] = uint8_t(i * 13);
                    src[i * 4 + 1] = uint8_t(i * 7);
                    src[i * 4 + 2] = uint8_t(i * 3);
                    // Alpha sits at byte 3 in both RGBA and BGRA, so one source serves both
                    // extractors.
                    src[i * 4 + 3] = alphas[i % 3];
                }
                PictureOut out(w, h);
                ASSERT_EQ(extract(src.data(), out.buf.data(), uint16_t(w), uint16_t(h)), RGB2YUV_OK);
                EXPECT_TRUE(out.buf.guardsIntact()) << w << "x" << h;
                for (int i = 0; i < w * h; ++i) ASSERT_EQ(out.buf[i], alphas[i % 3]) << i;
                // Every byte after the luma plane, through the end of both chroma planes, must be
                // the neutral 128.
                for (size_t i = size_t(w) * h; i < out.buf.size(); ++i) ASSERT_EQ(out.buf[i], 128) << i;
            }
        }
    }
}

// ---- Blending onto white ----

struct BlendCase {
    const char* name;
    uint8_t colour, alpha, want;
};

// Blend rule, as traced below: out = (((255-a)*255 + c*a) * 257) >> 16. For 100 at 128: 45185*257
// = 11612545, shifted gives 177. White at 254: 65025*257 >> 16 = 254. Alpha 0 is special-cased to
// 255 because the rule would give 254.
const BlendCase kBlendCases[] = {
    {"opaque keeps the colour", 37, 255, 37},
    {"transparent becomes white", 37, 0, 255},
    {"white at 254 rounds down", 255, 254, 254},
    {"white at 1 rounds down", 255, 1, 254},
    {"black at 128", 0, 128, 126},
    {"100 at 128", 100, 128, 177},
    {"black at 1", 0, 1, 253},
};

TEST(Rgb2YuvBlend, TableOfPixelsOnEveryEntryPoint) {
    using Blend = uint32_t (*)(uint8_t*, int);
    const struct {
        const char* name;
        Blend run;
    } entries[] = {
        {"BlendRGBAAlpha", [](uint8_t* p, int n) { return BlendRGBAAlpha(p, uint16_t(n), 1); }},
        {"BlendRGBAAlpha_ASM", [](uint8_t* p, int n) { return BlendRGBAAlpha_ASM(p, 1, uint16_t(n)); }},
        {"BlendRGBAAlpha_OPT", BlendRGBAAlpha_OPT},
    };
    for (const auto& e : entries) {
        for (const BlendCase& c : kBlendCases) {
            // Three pixels; the colour in one channel at a time, so each of
            // the three colour bytes is checked.
            uint8_t px[12];
            for (int i = 0; i < 3; ++i) {
                // Pixel i holds the tested colour in channel i and 255 in the other two, with the
                // case's alpha.
                for (int k = 0; k < 3; ++k) px[i * 4 + k] = k == i ? c.colour : 255;
                px[i * 4 + 3] = c.alpha;
            }
            ASSERT_EQ(e.run(px, 3), RGB2YUV_OK) << e.name;
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(px[i * 4 + i], c.want) << e.name << ": " << c.name << " channel " << i;
                // After blending, every pixel is opaque.
                EXPECT_EQ(px[i * 4 + 3], 255) << e.name << ": " << c.name;
                // The other two channels were 255: kept when opaque, 255
                // when transparent, 254 otherwise.
                const int other = c.alpha == 0 || c.alpha == 255 ? 255 : 254;
                for (int k = 0; k < 3; ++k)
                    if (k != i) {
                        EXPECT_EQ(px[i * 4 + k], other) << e.name << ": " << c.name;
                    }
            }
        }
    }
}

TEST(Rgb2YuvBlend, PicturesOfRandomPixelsFollowTheFormula) {
    const int w = 13, h = 5;
    std::vector<uint8_t> src(size_t(w) * h * 4);
    // 13x5 gives 65 random pixels; the first two have their alpha forced to 0 and 255 so both
    // special cases occur.
    KernelRng rng(7);
    rng.pixels(src.data(), src.size());
    for (int i = 0; i < 6; ++i) src[i * 4 + 3] = i == 0 ? 0 : (i == 1 ? 255 : src[i * 4 + 3]);
    std::vector<uint8_t> want = src;
    for (int i = 0; i < w * h; ++i) {
        uint8_t* p = &want[i * 4];
        const unsigned a = p[3];
        // Opaque pixels are left exactly as they were, alpha included.
        if (a == 255) continue;
        for (int k = 0; k < 3; ++k) p[k] = a == 0 ? 255 : uint8_t((((255 - a) * 255 + p[k] * a) * 257) >> 16);
        // Blended pixels become opaque.
        p[3] = 255;
    }
    // Three copies, one for each entry point, since each blends in place.
    std::vector<uint8_t> a = src, b = src, c = src;
    ASSERT_EQ(BlendRGBAAlpha(a.data(), w, h), RGB2YUV_OK);
    ASSERT_EQ(BlendRGBAAlpha_ASM(b.data(), w, h), RGB2YUV_OK);
    ASSERT_EQ(BlendRGBAAlpha_OPT(c.data(), w * h), RGB2YUV_OK);
    EXPECT_EQ(a, want);
    EXPECT_EQ(b, want);
    EXPECT_EQ(c, want);
}

TEST(Rgb2YuvBlend, NullAndEmptyPictures) {
    uint8_t px[4] = {1, 2, 3, 4};
    // A null picture gives RGB2YUV_ERR_NULL_PICTURE from BlendRGBAAlpha and _OPT, but
    // RGB2YUV_ERR_PARAM from _ASM.
    EXPECT_EQ(BlendRGBAAlpha(nullptr, 4, 4), RGB2YUV_ERR_NULL_PICTURE);
    EXPECT_EQ(BlendRGBAAlpha_OPT(nullptr, 4), RGB2YUV_ERR_NULL_PICTURE);
    EXPECT_EQ(BlendRGBAAlpha_ASM(nullptr, 4, 4), RGB2YUV_ERR_PARAM);
    // A zero width or height is success for BlendRGBAAlpha and _OPT but is refused by _ASM.
    EXPECT_EQ(BlendRGBAAlpha(px, 0, 1), RGB2YUV_OK);
    EXPECT_EQ(BlendRGBAAlpha(px, 1, 0), RGB2YUV_OK);
    EXPECT_EQ(BlendRGBAAlpha_ASM(px, 0, 1), RGB2YUV_ERR_PARAM);
    EXPECT_EQ(BlendRGBAAlpha_ASM(px, 1, 0), RGB2YUV_ERR_PARAM);
    EXPECT_EQ(BlendRGBAAlpha_OPT(px, 0), RGB2YUV_OK);
    // The four bytes packed into one number must be unchanged, proving no zero-size or refused
    // call wrote to the pixel.
    EXPECT_EQ(px[0] + px[1] * 256 + px[2] * 65536 + px[3] * 16777216, 1 + 2 * 256 + 3 * 65536 + 4 * 16777216);
}

}  // namespace
