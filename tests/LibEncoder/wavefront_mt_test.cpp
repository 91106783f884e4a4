// Wavefront coding on 1 to 16 threads: every stream decodes (both decoders
// agree with the reconstruction) and decodes to the same pictures as the
// wavefront stream coded on one thread; at a fixed QP the stream bytes are
// the same too.  (Without wavefront coding the
// contexts run on from row to row, so the rate estimates and with them the
// decisions may differ; with it they restart from the same snapshot
// whatever the thread count.)
#include <gtest/gtest.h>

#include <algorithm>

#include "encoderTestSupport.h"

namespace {

using namespace enc_test;

struct Coded {
    std::vector<uint8_t> stream, recon;
};

Coded codeSequence(const TempDir& dir, ZU265EncAppType type, int w, int h, int threads, int pictures,
                   int maxQp = 30) {
    Coded c;
    const std::string reconPath = dir.file("rec" + std::to_string(threads) + ".yuv");
    TEncConfigExt cfg = extConfig(type, w, h, 30, threads);
    cfg.iMaxQp = maxQp;
    cfg.bWpp = 1;
    cfg.bReconDump = 1;
    cfg.pReconPath = reconPath.c_str();
    IHevcEncode* enc = createHevcEncoder(&cfg);
    EXPECT_NE(enc, nullptr);
    if (!enc) return c;
    Picture pic(w, h);
    for (int i = 0; i < pictures; ++i) {
        fillPicture(pic, i);
        ZU265Picture in, out;
        memset(&in, 0, sizeof(in));
        memset(&out, 0, sizeof(out));
        in.iFrameType = i == 0 ? FRAME_TYPE_KEY : FRAME_TYPE_P_T1B;
        in.pYuv = &pic.yuv;
        if (i == 0) {
            ZU265Nal* hdr = nullptr;
            int n = 0;
            EXPECT_GT(enc->encodeHeaders(&hdr, &n), 0);
            appendNals(c.stream, hdr, n);
        }
        ZU265Nal* nals = nullptr;
        int n = 0;
        EXPECT_GT(enc->encodeFrame(&nals, &n, &in, &out), 1) << threads << " threads, picture " << i;
        appendNals(c.stream, nals, n);
    }
    destroyHevcEncoder(enc);
    c.recon = readFile(reconPath);
    return c;
}

struct Shape {
    const char* name;
    int w, h;
};

TEST(WavefrontMt, ThreadCountsGiveTheSamePictures) {
    const Shape shapes[] = {
        {"several rows and columns", 200, 210},
        {"one CTB column: every row waits for the whole row above", 48, 200},
        {"one CTB row: nothing waits", 260, 40},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        TempDir dir;
        ASSERT_TRUE(dir.ok());
        const Coded single = codeSequence(dir, APP_TYPE_ANIMATION, s.w, s.h, 1, 3);
        ASSERT_FALSE(single.recon.empty());
        EXPECT_EQ(firstDifference(decodeBoth(dir, single.stream).ffmpeg, single.recon, s.w, s.h), "");
        for (int threads = 2; threads <= 4; ++threads) {
            SCOPED_TRACE(threads);
            const Coded wpp = codeSequence(dir, APP_TYPE_ANIMATION, s.w, s.h, threads, 3);
            EXPECT_EQ(firstDifference(wpp.recon, single.recon, s.w, s.h), "");
            const Decoded d = decodeBoth(dir, wpp.stream);
            EXPECT_TRUE(d.ok);
            EXPECT_EQ(d.ffmpegErrors, "");
            EXPECT_EQ(firstDifference(d.ffmpeg, wpp.recon, s.w, s.h), "");
            EXPECT_EQ(firstDifference(d.libde265, wpp.recon, s.w, s.h), "");
        }
    }
}

// A 720p sequence (I, P, P) with more rows than four threads and more
// threads than rows: every thread count writes the same bytes.
TEST(WavefrontMt, ThreadCountsWriteTheSameStream) {
    constexpr int kW = 1280, kH = 720;
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const Coded single = codeSequence(dir, APP_TYPE_ANIMATION, kW, kH, 1, 3);
    ASSERT_FALSE(single.recon.empty());
    const Decoded d = decodeBoth(dir, single.stream);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.ffmpegErrors, "");
    EXPECT_EQ(firstDifference(d.ffmpeg, single.recon, kW, kH), "");
    EXPECT_EQ(firstDifference(d.libde265, single.recon, kW, kH), "");
    for (int threads : {2, 5, 16}) {
        SCOPED_TRACE(threads);
        const Coded wpp = codeSequence(dir, APP_TYPE_ANIMATION, kW, kH, threads, 3);
        const auto diff = std::mismatch(wpp.stream.begin(), wpp.stream.end(), single.stream.begin(),
                                        single.stream.end());
        EXPECT_TRUE(diff.first == wpp.stream.end() && diff.second == single.stream.end())
            << "streams of " << wpp.stream.size() << " and " << single.stream.size() << " bytes differ from byte "
            << (diff.first - wpp.stream.begin());
        EXPECT_EQ(firstDifference(wpp.recon, single.recon, kW, kH), "");
    }
}

// Under rate control every row asks the one rate control for its CTB QPs;
// the QPs depend on the order the rows run in, so only the decoding is
// checked (and, under the thread sanitizer, the sharing).
TEST(WavefrontMt, RateControlledRowsDecode) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const Coded c = codeSequence(dir, APP_TYPE_DEFAULT, 200, 200, 4, 3, 44);
    ASSERT_FALSE(c.recon.empty());
    const Decoded d = decodeBoth(dir, c.stream);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.ffmpegErrors, "");
    EXPECT_EQ(firstDifference(d.ffmpeg, c.recon, 200, 200), "");
    EXPECT_EQ(firstDifference(d.libde265, c.recon, 200, 200), "");
}

}  // namespace
