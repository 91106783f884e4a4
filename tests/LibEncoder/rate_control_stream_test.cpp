// Rate-controlled streams of the whole encoder: frame and CTB QPs chosen by
// the rate control (and by adaptive quantisation) must reach the decoders
// exactly, so ffmpeg and libde265 agree with each other and with the
// encoder's reconstruction; a lower bit rate gives higher QPs.
#include <gtest/gtest.h>

#include <algorithm>

#include "encoderTestSupport.h"

namespace {

using namespace enc_test;

// One configuration: app type, picture size, QP range, bit rate in kbit/s, thread count, quality
// factor (0 leaves it unset) and picture count.
struct RcCase {
    const char* name;
    ZU265EncAppType type;
    int w, h, minQp, maxQp, kbps, threads, quality;
    int frames;
};

struct RcResult {
    std::vector<float> avgQp;  // mean CTB QP per coded picture
    size_t bytes = 0;
    int coded = 0;
};

// Codes c.frames pictures, with headers before the first, a key picture and then P_T0 pictures. It
// records each picture's mean QP and the stream size, then decodes with both decoders and compares
// them with each other and with the dumped reconstruction.
RcResult codeAndCheck(const RcCase& c) {
    RcResult res;
    TempDir dir;
    EXPECT_TRUE(dir.ok());
    const std::string reconPath = dir.file("rec.yuv");
    TEncConfigExt cfg = extConfig(c.type, c.w, c.h, c.minQp, c.threads);
    cfg.iMinQp = c.minQp;
    cfg.iMaxQp = c.maxQp;
    cfg.iBitRate = c.kbps;
    cfg.dFrameRate = 10;
    cfg.iGopSize = 8;
    cfg.bReconDump = 1;
    cfg.pReconPath = reconPath.c_str();
    IHevcEncode* enc = createHevcEncoder(&cfg);
    EXPECT_NE(enc, nullptr);
    if (!enc) return res;
    if (c.quality > 0) enc->SetQualityFactor(c.quality);
    std::vector<uint8_t> stream;
    Picture pic(c.w, c.h);
    for (int i = 0; i < c.frames; ++i) {
        fillPicture(pic, i, 3);
        ZU265Picture in;
        memset(&in, 0, sizeof(in));
        in.iFrameType = i == 0 ? FRAME_TYPE_KEY : FRAME_TYPE_P_T0;
        in.pYuv = &pic.yuv;
        ZU265Picture out;
        memset(&out, 0, sizeof(out));
        if (i == 0) {
            ZU265Nal* hdr = nullptr;
            int n = 0;
            EXPECT_GT(enc->encodeHeaders(&hdr, &n), 0);
            appendNals(stream, hdr, n);
        }
        ZU265Nal* nals = nullptr;
        int n = 0;
        const int r = enc->encodeFrame(&nals, &n, &in, &out);
        EXPECT_GT(r, 1) << c.name << " picture " << i;
        // Coding stops at the first failed picture, so the decoders only see pictures that were
        // appended.
        if (r <= 1) break;
        appendNals(stream, nals, n);
        res.avgQp.push_back(enc->get_avg_qp());
        res.coded++;
    }
    destroyHevcEncoder(enc);
    res.bytes = stream.size();
    const std::vector<uint8_t> recon = readFile(reconPath);
    const Decoded d = decodeBoth(dir, stream);
    EXPECT_TRUE(d.ok) << c.name;
    EXPECT_EQ(d.ffmpegErrors, "") << c.name;
    // The compared size is rounded up to even, for example 135 to 136, since the picture
    // comparisons use this size.
    const int vw = (c.w + 1) & ~1, vh = (c.h + 1) & ~1;
    EXPECT_EQ(firstDifference(d.ffmpeg, d.libde265, vw, vh), "") << c.name << ": ffmpeg vs libde265";
    EXPECT_EQ(firstDifference(d.ffmpeg, recon, vw, vh), "") << c.name << ": ffmpeg vs reconstruction";
    // The reconstruction file holds one 4:2:0 picture per coded picture. At 192 x 136 that is
    // 26112 * 3 / 2 = 39168 bytes each.
    EXPECT_EQ(recon.size(), size_t(vw) * vh * 3 / 2 * size_t(res.coded)) << c.name;
    return res;
}

TEST(RateControlStream, RateControlledAndAdaptiveQpStreamsDecode) {
    const RcCase cases[] = {
        {"default, CTB estimate", APP_TYPE_DEFAULT, 192, 136, 18, 45, 60, 1, 0, 8},
        {"default, CTB estimate, low rate", APP_TYPE_DEFAULT, 128, 128, 10, 48, 20, 1, 0, 8},
        {"default, wavefront", APP_TYPE_DEFAULT, 192, 200, 18, 45, 60, 2, 0, 6},
        {"re-encode type", APP_TYPE_REENCODE, 136, 72, 20, 44, 200, 1, 0, 6},
        {"adaptive quantisation", APP_TYPE_STILL, 200, 136, 30, 30, 0, 1, 60, 2},
        {"adaptive quantisation, animation", APP_TYPE_ANIMATION, 128, 72, 26, 26, 0, 1, 80, 4},
        {"still, wavefront", APP_TYPE_STILL, 136, 200, 27, 27, 0, 2, 0, 2},
    };
    for (const RcCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RcResult r = codeAndCheck(c);
        EXPECT_EQ(r.coded, c.frames);
        // The CTB estimate moves CTB QPs inside a picture: some picture's
        // mean CTB QP is not a whole number.
        const bool ctbEstimate = c.type == APP_TYPE_DEFAULT;
        // A mean such as 30.5 counts as varied; a mean equal to its integer cast does not.
        const bool varied = std::any_of(r.avgQp.begin(), r.avgQp.end(), [](float q) { return q != float(int(q)); });
        EXPECT_EQ(varied, ctbEstimate);
        for (float qp : r.avgQp) {
            EXPECT_GE(qp, 0.0f);
            EXPECT_LE(qp, 51.0f);
            // With a quality factor, the adaptive offsets may move QPs outside the configured
            // range, so only 0..51 is checked.
            if (c.quality == 0) {
                EXPECT_GE(qp, float(c.minQp));
                EXPECT_LE(qp, float(c.maxQp));
            }
        }
    }
}

// Identical content and size at 20 and 2000 kbit/s. The lower rate should end with a higher mean
// QP on the last picture and a smaller stream.
TEST(RateControlStream, LowerRateGivesHigherQps) {
    const RcResult low = codeAndCheck({"low rate", APP_TYPE_DEFAULT, 128, 128, 10, 48, 20, 1, 0, 6});
    const RcResult high = codeAndCheck({"high rate", APP_TYPE_DEFAULT, 128, 128, 10, 48, 2000, 1, 0, 6});
    ASSERT_EQ(low.avgQp.size(), high.avgQp.size());
    EXPECT_GT(low.avgQp.back(), high.avgQp.back());
    EXPECT_LT(low.bytes, high.bytes);
}

}  // namespace
