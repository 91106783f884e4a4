// Streams of the whole encoder decoded by ffmpeg and libde265: both
// decoders must print nothing, agree bit for bit, and equal the encoder's
// reconstruction dump cropped to the picture size.
#include <gtest/gtest.h>

#include "encoderTestSupport.h"

namespace {

using namespace enc_test;

struct SequenceCase {
    const char* name;
    ZU265EncAppType type;
    int w, h, qp, threads;
    std::vector<int> frameTypes;  // EmFrameType per picture
    int alphaEvery;               // every n-th picture (n > 0) is an alpha picture
    int maxQp = -1;               // above qp: rate control between qp and maxQp
};

// Codes the pictures of c through the object interface and checks the
// stream against both decoders and the reconstruction dump.
void codeAndCheck(const SequenceCase& c, std::vector<uint8_t>* streamOut = nullptr,
                  std::vector<uint8_t>* reconOut = nullptr) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string reconPath = dir.file("rec.yuv");
    TEncConfigExt cfg = extConfig(c.type, c.w, c.h, c.qp, c.threads);
    if (c.maxQp > c.qp) cfg.iMaxQp = c.maxQp;
    cfg.bReconDump = 1;
    cfg.pReconPath = reconPath.c_str();
    IHevcEncode* enc = createHevcEncoder(&cfg);
    ASSERT_NE(enc, nullptr);
    if (c.alphaEvery > 0) enc->SetAlphaRefStruct();
    std::vector<uint8_t> stream;
    Picture pic(c.w, c.h);
    for (size_t i = 0; i < c.frameTypes.size(); ++i) {
        const bool alpha = c.alphaEvery > 0 && static_cast<int>(i) % c.alphaEvery == c.alphaEvery - 1;
        fillPicture(pic, static_cast<int>(i), alpha ? 7 : 1);
        if (alpha) std::fill(pic.u.begin(), pic.u.end(), 128), std::fill(pic.v.begin(), pic.v.end(), 128);
        ZU265Picture in;
        memset(&in, 0, sizeof(in));
        in.iFrameType = static_cast<EmFrameType>(c.frameTypes[i]);
        in.pYuv = &pic.yuv;
        in.bAlphaPlane = alpha ? 1 : 0;
        ZU265Picture out;
        memset(&out, 0, sizeof(out));
        if (c.frameTypes[i] == FRAME_TYPE_KEY) {
            ZU265Nal* hdr = nullptr;
            int n = 0;
            ASSERT_GT(enc->encodeHeaders(&hdr, &n), 0);
            ASSERT_EQ(n, 3);
            appendNals(stream, hdr, n);
        }
        ZU265Nal* nals = nullptr;
        int n = 0;
        const int r = enc->encodeFrame(&nals, &n, &in, &out);
        ASSERT_GT(r, 1) << c.name << " picture " << i;
        ASSERT_EQ(n, 1);
        EXPECT_EQ(nals[0].iSize, r + 4);
        EXPECT_EQ(out.iSliceType, c.frameTypes[i] == FRAME_TYPE_KEY ? 2 : 1);
        if (c.maxQp > c.qp) {
            EXPECT_GE(out.iQp, c.qp);
            EXPECT_LE(out.iQp, c.maxQp);
        }
        appendNals(stream, nals, n);
    }
    destroyHevcEncoder(enc);
    const std::vector<uint8_t> recon = readFile(reconPath);
    const Decoded d = decodeBoth(dir, stream);
    EXPECT_TRUE(d.ok) << c.name;
    EXPECT_EQ(d.ffmpegErrors, "") << c.name;
    // 4:2:0 crops in whole chroma samples: an odd size shows one more column or row.
    const int vw = (c.w + 1) & ~1, vh = (c.h + 1) & ~1;
    EXPECT_EQ(firstDifference(d.ffmpeg, d.libde265, vw, vh), "") << c.name << ": ffmpeg vs libde265";
    EXPECT_EQ(firstDifference(d.ffmpeg, recon, vw, vh), "") << c.name << ": ffmpeg vs reconstruction";
    const size_t frame = static_cast<size_t>(vw) * vh * 3 / 2;
    EXPECT_EQ(recon.size(), frame * c.frameTypes.size()) << c.name;
    if (streamOut) *streamOut = stream;
    if (reconOut) *reconOut = recon;
}

TEST(EncoderStream, IntraPicturesOfEverySizeDecode) {
    const SequenceCase cases[] = {
        {"8x8", APP_TYPE_STILL, 8, 8, 30, 1, {0}, 0},
        {"64x64", APP_TYPE_STILL, 64, 64, 22, 1, {0}, 0},
        {"100x50", APP_TYPE_STILL, 100, 50, 30, 1, {0}, 0},
        {"odd 37x21", APP_TYPE_STILL, 37, 21, 30, 1, {0}, 0},
        {"130x72 low QP", APP_TYPE_STILL, 130, 72, 4, 1, {0}, 0},
        {"200x136 QP 51", APP_TYPE_STILL, 200, 136, 51, 1, {0}, 0},
        {"1920x1080", APP_TYPE_STILL, 1920, 1080, 32, 1, {0}, 0},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        codeAndCheck(c);
    }
}

TEST(EncoderStream, PredictedPicturesDecode) {
    const SequenceCase cases[] = {
        // Quality layers of a still image: an I picture, then P pictures.
        {"still layers", APP_TYPE_STILL, 96, 80, 34, 1, {0, 4, 4}, 0},
        {"still layers at the temporal layers", APP_TYPE_STILL, 72, 40, 28, 1, {0, 1, 2, 3}, 0},
        {"animation", APP_TYPE_ANIMATION, 136, 70, 30, 1, {0, 4, 4, 4, 4, 4}, 0},
        // Colour and alpha pictures alternate; from POC 2 on each predicts
        // from the last picture of its own kind.
        {"animation with alpha", APP_TYPE_ANIMATION, 80, 64, 30, 1, {0, 4, 4, 4, 4, 4}, 2},
        {"second key picture", APP_TYPE_ANIMATION, 64, 48, 30, 1, {0, 4, 0, 4}, 0},
        {"default application", APP_TYPE_DEFAULT, 64, 72, 27, 1, {0, 1, 1, 4}, 0},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        codeAndCheck(c);
    }
}

// With rate control the CTBs code cu_qp_delta against the predictor carried
// from CTB to CTB (and, in wavefront rows, restarted from the slice QP).
TEST(EncoderStream, RateControlledPicturesDecode) {
    const SequenceCase cases[] = {
        {"one thread", APP_TYPE_DEFAULT, 192, 136, 20, 1, {0, 1, 4, 1}, 0, 44},
        {"wavefront rows", APP_TYPE_DEFAULT, 192, 200, 20, 3, {0, 1, 4, 1}, 0, 44},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        codeAndCheck(c);
    }
}

}  // namespace
