// PSNR of planes and pictures: hand-computed values, the identical-plane
// value, the SSE tiling covering sizes that are not multiples of 4 or 64,
// and agreement with ffmpeg's psnr filter on dumped pictures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encGlobeVar.h"
#include "memAlloc.h"
#include "picBuffer.h"
#include "picBufferPsnr.h"

using namespace h265_codec;

namespace {

// Reference sum of squared differences over a w x h area, with each picture read at its own
// stride. The tiling test compares the encoder's SumSquaredError against this value.
uint64_t plainSum(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, unsigned w,
                  unsigned h, unsigned sa, unsigned sb) {
    uint64_t s = 0;
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++) {
            // Subtracting two uint8_t values promotes them to int, so d lies in -255..255. The
            // square is at most 65025, which fits in int before it is widened for the 64-bit sum.
            const int d = a[y * sa + x] - b[y * sb + x];
            s += static_cast<uint64_t>(d * d);
        }
    return s;
}

}  // namespace

// Row one: the squares 1 + 4 + 9 + 16 give 30, so the MSE is 7.5 and the PSNR is 10 log10(65025 /
// 7.5), about 39.38. Row two: an MSE of 100 / 9 gives 10 log10(5852.25), about 37.67.
TEST(PsnrTest, HandComputedPlaneValues) {
    const struct {
        unsigned w, h;
        std::vector<int> diff;  // added to a constant plane of 100, row by row
        double psnr;
    } table[] = {
        {2, 2, {1, 2, 3, 4}, 39.3801909747621},           // S = 30 over 4 samples
        {3, 3, {0, 0, 0, 0, 10, 0, 0, 0, 0}, 37.673228703072354},  // S = 100 over 9
        {2, 1, {0, 0}, kPsnrIdentical},
    };
    for (const auto& r : table) {
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h);
        // The stride equals the width, so each plane is one contiguous block and every sample
        // counts.
        std::vector<uint8_t> a(r.w * r.h, 100), b(r.w * r.h);
        for (size_t i = 0; i < b.size(); i++) b[i] = static_cast<uint8_t>(100 + r.diff[i]);
        EXPECT_NEAR(CPNSR_base::CalcOnePlace(a.data(), b.data(), r.w, r.h, r.w, r.w), r.psnr, 1e-9);
    }
}

// The MSE is exactly 1, so the PSNR is 10 log10(65025), about 48.13, for every size.
TEST(PsnrTest, UniformDifferenceOfOneGives48_13) {
    // 10 log10(255 x 255) whatever the size; 0 for identical planes.
    for (unsigned size : {4u, 64u, 100u, 131u}) {
        std::vector<uint8_t> a(size * size), b(size * size);
        // Seeding with the size gives each size different data that is still reproducible.
        std::mt19937 rng(size);
        for (size_t i = 0; i < a.size(); i++) {
            // Taking the value modulo 255 keeps a at or below 254, so a + 1 never wraps to 0 and
            // every difference really is 1.
            a[i] = static_cast<uint8_t>(rng() % 255);
            b[i] = static_cast<uint8_t>(a[i] + 1);
        }
        EXPECT_NEAR(CPNSR_base::CalcOnePlace(a.data(), b.data(), size, size, size, size), 48.1308036086791,
                    1e-9);
        EXPECT_EQ(CPNSR_base::CalcOnePlace(a.data(), a.data(), size, size, size, size), kPsnrIdentical);
    }
}

TEST(PsnrTest, TilingCoversEverySampleOnce) {
    // Widths and heights around the tile sizes; strides wider than the
    // plane, with differences also beyond the plane that must not count.
    // The portable kernels are used before the encoder set-up, the
    // dispatched ones after; both give the plain sum.
    const unsigned sizes[] = {1, 3, 4, 5, 7, 8, 12, 17, 31, 33, 63, 64, 65, 96, 100, 127, 130};
    // Pass 1 runs InitEncGlobeVar first, so the same sizes are checked once with the portable
    // kernels and once with the dispatched ones.
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1) {
            ASSERT_EQ(InitEncGlobeVar(nullptr), 0u);
        }
        std::mt19937 rng(42 + pass);
        for (unsigned w : sizes) {
            for (unsigned h : sizes) {
                // The strides exceed the width by 5 and 11, and each buffer has two extra rows.
                // These columns and rows hold random data, so any read past w or h would change
                // the sum.
                const unsigned sa = w + 5, sb = w + 11;
                std::vector<uint8_t> a(sa * (h + 2)), b(sb * (h + 2));
                for (auto& v : a) v = static_cast<uint8_t>(rng());
                for (auto& v : b) v = static_cast<uint8_t>(rng());
                ASSERT_EQ(CPNSR_base::SumSquaredError(a.data(), b.data(), w, h, sa, sb),
                          plainSum(a, b, w, h, sa, sb))
                    << w << "x" << h << " pass " << pass;
            }
        }
    }
}

TEST(PsnrTest, PicturePsnrRunsOverTheValidArea) {
    TMemPool* pool = createMemPool();
    ASSERT_NE(pool, nullptr);
    // a uses the input alignment with no padding and b uses the reference alignment with padding,
    // so their strides differ.
    YUV* a = CreateYUV(104, 56, pool, kInputPicAlign, 0, 0);
    YUV* b = CreateYUV(104, 56, pool, kRefPicAlign, kRefPicPadX, kRefPicPadY);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Only a gets a valid size of 100 x 50, which is smaller than the allocated 104 x 56.
    a->iValidWidth = 100;
    a->iValidHeight = 50;
    // Y differs by 1 inside the valid area, Cb by 2, Cr not at all; outside
    // the valid area everything differs wildly.
    const int diff[3] = {1, 2, 0};
    uint8_t* orgA[3] = {a->pOrgY, a->pOrgU, a->pOrgV};
    uint8_t* orgB[3] = {b->pOrgY, b->pOrgU, b->pOrgV};
    const int strA[3] = {a->iStrideY, a->iStrideC, a->iStrideCr};
    const int strB[3] = {b->iStrideY, b->iStrideC, b->iStrideCr};
    for (int c = 0; c < 3; c++) {
        // The chroma planes are half the luma size in each direction: 52 x 28 allocated, 50 x 25
        // valid.
        const int w = c ? 52 : 104, h = c ? 28 : 56, vw = c ? 50 : 100, vh = c ? 25 : 50;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // The largest value is 60 + 103 + 2 = 165, so no sample wraps.
                orgA[c][y * strA[c] + x] = static_cast<uint8_t>(60 + x);
                const bool valid = x < vw && y < vh;
                orgB[c][y * strB[c] + x] = static_cast<uint8_t>(valid ? 60 + x + diff[c] : 250);
            }
    }
    double psnr[3] = {0, 0, 0};
    CPSNR_I420::CalcPSNR(a, b, psnr);
    EXPECT_NEAR(psnr[0], 48.1308036086791, 1e-9);
    // A difference of 2 makes the MSE 4, which lowers the PSNR by 10 log10(4), giving about 42.11.
    EXPECT_NEAR(psnr[1], 48.1308036086791 - 10 * std::log10(4.0), 1e-9);
    EXPECT_EQ(psnr[2], kPsnrIdentical);
    CPSNR_I420::CalcPSNR(a, nullptr, psnr);  // ignored
    DestoryYUV(a);
    DestoryYUV(b);
    deleteMemPool(pool);
}

TEST(PsnrTest, AgreesWithFfmpegOnDumpedPictures) {
    // The test is skipped, not failed, when no ffmpeg binary can be run.
    if (system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not available";
    TMemPool* pool = createMemPool();
    ASSERT_NE(pool, nullptr);
    // Both sizes are even, so the 49 x 33 chroma planes match ffmpeg's yuv420p layout exactly.
    const short w = 98, h = 66;
    YUV* a = CreateYUV(w, h, pool, kInputPicAlign, 0, 0);
    YUV* b = CreateYUV(w, h, pool, kRefPicAlign, kRefPicPadX, kRefPicPadY);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->iValidWidth = w;
    a->iValidHeight = h;
    // Noise of a different strength per plane.
    std::mt19937 rng(5);
    uint8_t* orgA[3] = {a->pOrgY, a->pOrgU, a->pOrgV};
    uint8_t* orgB[3] = {b->pOrgY, b->pOrgU, b->pOrgV};
    const int strA[3] = {a->iStrideY, a->iStrideC, a->iStrideCr};
    const int strB[3] = {b->iStrideY, b->iStrideC, b->iStrideCr};
    const int noise[3] = {3, 9, 20};
    for (int c = 0; c < 3; c++) {
        const int pw = c ? w / 2 : w, ph = c ? h / 2 : h;
        for (int y = 0; y < ph; y++)
            for (int x = 0; x < pw; x++) {
                // Values lie in 30..219, and adding noise of at most 20 keeps them in 10..239. The
                // uint8_t casts therefore never clip, and both tools see the intended differences.
                const int v = 30 + static_cast<int>(rng() % 190);
                orgA[c][y * strA[c] + x] = static_cast<uint8_t>(v);
                // d is uniform over -noise..noise, for example -9..9 for Cb.
                const int d = static_cast<int>(rng() % (2 * noise[c] + 1)) - noise[c];
                orgB[c][y * strB[c] + x] = static_cast<uint8_t>(v + d);
            }
    }
    double psnr[3];
    CPSNR_I420::CalcPSNR(a, b, psnr);

    char pathA[] = "/tmp/psnr_testXXXXXX";
    char pathB[] = "/tmp/psnr_testXXXXXX";
    // mkstemp creates unique files. The descriptors are closed at once because the files are
    // reopened by path with fopen.
    const int fdA = mkstemp(pathA), fdB = mkstemp(pathB);
    ASSERT_GE(fdA, 0);
    ASSERT_GE(fdB, 0);
    close(fdA);
    close(fdB);
    for (auto [yuv, path] : {std::make_pair(a, pathA), std::make_pair(b, pathB)}) {
        FILE* f = fopen(path, "wb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(DumpYUV(yuv, f), 1);
        fclose(f);
    }
    const std::string input = " -f rawvideo -pix_fmt yuv420p -s " + std::to_string(w) + "x" + std::to_string(h) + " -i ";
    const std::string cmd = "ffmpeg -nostdin -hide_banner" + input + pathA + input + pathB +
                            " -lavfi \"[0][1]psnr\" -f null - 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string log;
    double y = 0, u = 0, v = 0;
    bool found = false;
    char line[1024];
    while (fgets(line, sizeof(line), p)) {
        log += line;
        // If several lines match, the last one parsed wins. The whole log is kept so a failed
        // parse can show it.
        if (const char* at = strstr(line, "PSNR y:")) found = sscanf(at, "PSNR y:%lf u:%lf v:%lf", &y, &u, &v) == 3;
    }
    pclose(p);
    unlink(pathA);
    unlink(pathB);
    ASSERT_TRUE(found) << log;
    // ffmpeg's figures come from text output, so they are matched to 1e-4 rather than 1e-9.
    EXPECT_NEAR(psnr[0], y, 1e-4);
    EXPECT_NEAR(psnr[1], u, 1e-4);
    EXPECT_NEAR(psnr[2], v, 1e-4);
    DestoryYUV(a);
    DestoryYUV(b);
    deleteMemPool(pool);
}
