// Library paths the conversion tool never takes, each checked end to end
// (both decoders agree with the reconstruction): several reference
// pictures per P picture, GOP sizes 2 to 8, the re-encode type dropping and
// coding pictures again; quality layers of a still picture; and the
// library's own services: the per-picture quality line, the reconstruction
// dump in POC order, and rate-control allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "encoderTestSupport.h"
#include "h265Result.h"
#include "inputPicManager.h"
#include "memAlloc.h"
#include "picBuffer.h"

namespace {

using namespace enc_test;

// Distinct contents: `kind` 0 is the content the last picture repeats.
void fillKind(Picture& pic, int kind) { fillPicture(pic, kind * 13, 1 + 7 * kind); }

struct RefCase {
    const char* name;
    ZU265EncAppType type;
    int minQp, maxQp;
};

// Pictures A, B, (C,) A: with enough references the last picture predicts
// from the first (reference index 1 or 2) and costs a fraction of what it
// costs when it may only see the pictures in between.
TEST(EncoderPaths, SeveralReferencePicturesAreUsed) {
    const RefCase cases[] = {
        {"default type", APP_TYPE_DEFAULT, 30, 30},
        {"still type", APP_TYPE_STILL, 30, 30},
        {"re-encode type, rate control", APP_TYPE_REENCODE, 22, 40},
    };
    const int w = 128, h = 96;
    for (const RefCase& c : cases) {
        for (int refs : {2, 3}) {
            const std::string name = std::string(c.name) + ", " + std::to_string(refs) + " references";
            SCOPED_TRACE(name);
            int lastSize[2] = {0, 0};
            for (int withAll : {0, 1}) {
                TEncConfigExt cfg = extConfig(c.type, w, h, c.minQp);
                cfg.iMaxQp = c.maxQp;
                cfg.iBitRate = 5000;
                cfg.iMaxRefNum = withAll ? refs : refs - 1;
                StreamSession s(cfg);
                ASSERT_TRUE(s.ok());
                Picture pic(w, h);
                for (int i = 0; i <= refs; ++i) {
                    fillKind(pic, i == refs ? 0 : i);
                    ZU265Picture out;
                    ASSERT_GT(s.code(pic, i == 0 ? FRAME_TYPE_KEY : FRAME_TYPE_P_T1B, &out), 1) << "picture " << i;
                    EXPECT_EQ(out.iPoc, i);
                }
                lastSize[withAll] = s.sizes().back();
                s.check(name);
            }
            EXPECT_LT(4 * lastSize[1], lastSize[0]) << "the last picture did not use its first picture";
        }
    }
}

// GOP sizes 2, 4 and 8 with the references the hierarchy needs: the base
// layer at every GOP start, layer 1 in the middle, layer 2 elsewhere.
TEST(EncoderPaths, GopSizesTwoToEight) {
    const int w = 96, h = 64;
    for (ZU265EncAppType type : {APP_TYPE_DEFAULT, APP_TYPE_STILL}) {
        for (int log2Gop = 1; log2Gop <= 3; ++log2Gop) {
            const int gop = 1 << log2Gop;
            const std::string name = "type " + std::to_string(type) + ", GOP " + std::to_string(gop);
            SCOPED_TRACE(name);
            TEncConfigExt cfg = extConfig(type, w, h, 32);
            cfg.iLog2GopSize = log2Gop;
            cfg.iMaxRefNum = log2Gop;
            StreamSession s(cfg);
            ASSERT_TRUE(s.ok());
            EXPECT_EQ(s.enc()->param()->iNumMvdCostSets, log2Gop + 1);
            Picture pic(w, h);
            for (int poc = 0; poc <= 2 * gop; ++poc) {
                fillPicture(pic, poc, 3);
                const int pos = poc % gop;
                const EmFrameType t = poc == 0     ? FRAME_TYPE_KEY
                                      : pos == 0       ? FRAME_TYPE_P_T0
                                      : pos == gop / 2 ? FRAME_TYPE_P_T1
                                                       : FRAME_TYPE_P_T2;
                ZU265Picture out;
                ASSERT_GT(s.code(pic, t, &out), 1) << "POC " << poc;
                EXPECT_EQ(out.iPoc, poc);
            }
            s.check(name);
        }
    }
}

// Noise over the whole sample range: expensive at any QP.
void fillNoise(Picture& pic, uint32_t seed) {
    for (std::vector<uint8_t>* plane : {&pic.y, &pic.u, &pic.v})
        for (uint8_t& v : *plane) v = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
}

// The re-encode type under a tight budget (one picture per second, 3 kbit
// each, so the first picture starts at QP 26): the key picture overflows
// three seconds' worth and is coded again with a higher QP, P pictures of
// frame type 4 that overflow are dropped (result 1, at most twice in a row,
// and the next picture takes their POC); what is coded decodes.
TEST(EncoderPaths, ReEncodeTypeDropsAndCodesAgain) {
    const int w = 128, h = 96;
    TEncConfigExt cfg = extConfig(APP_TYPE_REENCODE, w, h, 20);
    cfg.iMaxQp = 44;
    cfg.iBitRate = 3;
    cfg.dFrameRate = 1;
    cfg.iGopSize = 8;
    StreamSession s(cfg);
    ASSERT_TRUE(s.ok());
    Picture pic(w, h);
    int drops = 0, expectedPoc = 0;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 10; ++i) {
        fillNoise(pic, 11 + i);
        const EmFrameType t = i == 0 ? FRAME_TYPE_KEY : (i % 4 == 0 ? FRAME_TYPE_P_T0 : FRAME_TYPE_P_T1B);
        ZU265Picture out;
        const int r = s.code(pic, t, &out);
        ASSERT_GE(r, 1) << "picture " << i;
        EXPECT_EQ(out.iPoc, expectedPoc) << "picture " << i;
        if (r == 1) {
            EXPECT_EQ(t, FRAME_TYPE_P_T1B) << "only non-base P pictures stay dropped";
            ++drops;
        } else {
            ++expectedPoc;
        }
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_GE(drops, 1);
    EXPECT_NE(printed.find("ReEncode 1 frame type: 0,"), std::string::npos) << printed;
    EXPECT_EQ(s.coded(), 10 - drops);
    s.check("re-encode");
}

// Quality layers as a still image is coded: an I picture, then P pictures
// of the same picture at lower QPs (reconfigured in place, as the tool does
// between layers); each layer is closer to the picture than the one before.
TEST(EncoderPaths, EachQualityLayerRaisesPsnr) {
    const int w = 160, h = 96;
    TEncConfigExt ext = extConfig(APP_TYPE_STILL, w, h, 42);
    ext.iLogLevel = 1;  // the PSNR is asked for, not printed
    StreamSession s(ext);
    ASSERT_TRUE(s.ok());
    Picture pic(w, h);
    fillPicture(pic, 3, 21);
    double last[3] = {0, 0, 0};
    const int qps[] = {42, 36, 30, 24, 18};
    for (int layer = 0; layer < 5; ++layer) {
        SCOPED_TRACE(layer);
        ZU265EncConfig cfg = publicConfig(APP_TYPE_STILL, w, h, qps[layer]);
        ASSERT_EQ(s.enc()->setConfig(&cfg), H265_OK);
        const int r = s.code(pic, layer == 0 ? FRAME_TYPE_KEY : FRAME_TYPE_P_T1B);
        ASSERT_GT(r, 1);
        double psnr[3];
        s.enc()->calcPSNR(s.enc()->param()->pCurInputPic, 1, r, psnr);
        EXPECT_GT(psnr[0], last[0] + 0.5);
        EXPECT_GE(psnr[1], last[1]);
        EXPECT_GE(psnr[2], last[2]);
        std::copy(psnr, psnr + 3, last);
    }
    EXPECT_GT(last[0], 40.0);
    s.check("quality layers");
}

double planePsnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double sse = 0;
    for (size_t i = 0; i < n; ++i) sse += double(a[i] - b[i]) * (a[i] - b[i]);
    return sse == 0 ? 99.9999 : 10 * std::log10(255.0 * 255.0 * double(n) / sse);
}

// The quality line: PSNR of the input against the reconstruction (the
// dump), printed at log level 2 only.
TEST(EncoderPaths, QualityLineAtLogLevelTwo) {
    const int w = 72, h = 40;
    for (int level : {2, 1}) {
        SCOPED_TRACE(level);
        TEncConfigExt cfg = extConfig(APP_TYPE_ANIMATION, w, h, 33);
        cfg.iLogLevel = level;
        StreamSession s(cfg);
        ASSERT_TRUE(s.ok());
        Picture pic(w, h);
        fillPicture(pic, 0, 4);
        const int r = s.code(pic, FRAME_TYPE_KEY);
        ASSERT_GT(r, 1);
        double psnr[3];
        testing::internal::CaptureStdout();
        s.enc()->calcPSNR(s.enc()->param()->pCurInputPic, 17, r, psnr);
        const std::string printed = testing::internal::GetCapturedStdout();
        char expected[256];
        snprintf(expected, sizeof(expected), "poc = 0; ET: 17ms; bits psnr : %d %.4lf %.4lf %.4lf, frame_qp: 33\n",
                 r * 8, psnr[0], psnr[1], psnr[2]);
        EXPECT_EQ(printed, level == 2 ? std::string(expected) : std::string());
        const std::vector<uint8_t> rec = s.reconstruction();
        ASSERT_EQ(rec.size(), size_t(w) * h * 3 / 2);
        const size_t ny = size_t(w) * h, nc = ny / 4;
        EXPECT_NEAR(psnr[0], planePsnr(pic.y.data(), rec.data(), ny), 1e-9);
        EXPECT_NEAR(psnr[1], planePsnr(pic.u.data(), rec.data() + ny, nc), 1e-9);
        EXPECT_NEAR(psnr[2], planePsnr(pic.v.data(), rec.data() + ny + nc, nc), 1e-9);
    }
}

// Pictures handed to the dump out of POC order come out in POC order: a
// picture ahead of its turn is parked until the pictures before it are
// written; a key picture writes what is parked first; a picture too far
// ahead to park gives up the gap.
TEST(EncoderPaths, ReconstructionDumpWritesInPocOrder) {
    const int w = 64, h = 48;
    TEncConfigExt cfg = extConfig(APP_TYPE_STILL, w, h, 30);
    cfg.iGopSize = 4;  // four parking slots
    StreamSession s(cfg);
    ASSERT_TRUE(s.ok());
    TMemPool* pool = createMemPool();
    ASSERT_NE(pool, nullptr);
    // {POC, mark} in the order handed in; marks tell the pictures apart.
    const int fed[][2] = {{0, 10}, {3, 13}, {1, 11}, {2, 12}, {6, 16}, {5, 15}, {4, 14},
                          {0, 20}, {2, 22}, {1, 21}, {4, 24}, {0, 30}, {9, 39}, {10, 40}};
    const int written[] = {10, 11, 12, 13, 14, 15, 16, 20, 21, 22, 24, 30, 39, 40};
    std::vector<YUV*> pictures;
    for (const auto& f : fed) {
        YUV* yuv = CreateYUV(w, h, pool, 16, 0, 0);
        ASSERT_NE(yuv, nullptr);
        for (int y = 0; y < h; ++y) memset(yuv->pOrgY + y * yuv->iStrideY, f[1], w);
        for (int y = 0; y < h / 2; ++y) {
            memset(yuv->pOrgU + y * yuv->iStrideC, f[1] + 1, w / 2);
            memset(yuv->pOrgV + y * yuv->iStrideCr, f[1] + 2, w / 2);
        }
        pictures.push_back(yuv);
        s.enc()->dumpReconstruction(yuv, f[0]);
    }
    const std::vector<uint8_t> dump = s.reconstruction();
    const size_t frame = size_t(w) * h * 3 / 2;
    ASSERT_EQ(dump.size(), frame * (sizeof(written) / sizeof(written[0])));
    for (size_t i = 0; i < sizeof(written) / sizeof(written[0]); ++i) {
        EXPECT_EQ(dump[i * frame], written[i]) << "picture " << i;
        EXPECT_EQ(dump[i * frame + size_t(w) * h], written[i] + 1) << "picture " << i;
        EXPECT_EQ(dump[(i + 1) * frame - 1], written[i] + 2) << "picture " << i;
    }
    for (YUV* yuv : pictures) DestoryYUV(yuv);
    deleteMemPool(pool);
}

void* noArrays(size_t, size_t) { return nullptr; }

// The rate controller's arrays cannot be made: making a rate-controlled
// encoder fails, and so does switching a fixed-QP encoder to a QP range.
TEST(EncoderPaths, RateControlAllocationFailureFailsInitAndReconfiguration) {
    TEncConfigExt ranged = extConfig(APP_TYPE_DEFAULT, 128, 96, 22);
    ranged.iMaxQp = 40;
    {
        CHevcEncode* enc = new CHevcEncode();
        enc->rateControl().m_pfArrayAlloc = noArrays;
        testing::internal::CaptureStdout();
        EXPECT_EQ(enc->init(&ranged), H265_ERR_NO_MEM);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: bad pointer\n");
        destroyHevcEncoder(enc);
    }
    {
        TEncConfigExt fixed = extConfig(APP_TYPE_DEFAULT, 128, 96, 30);
        CHevcEncode* enc = static_cast<CHevcEncode*>(createHevcEncoder(&fixed));
        ASSERT_NE(enc, nullptr);
        enc->rateControl().m_pfArrayAlloc = noArrays;
        ZU265EncConfig cfg = publicConfig(APP_TYPE_DEFAULT, 128, 96, 22);
        cfg.iMaxQp = 40;
        testing::internal::CaptureStdout();
        EXPECT_EQ(enc->setConfig(&cfg), H265_ERR_NO_MEM);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: bad pointer\n");
        destroyHevcEncoder(enc);
    }
}

}  // namespace
