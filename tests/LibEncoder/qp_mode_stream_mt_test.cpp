// Wavefront rows and the per-CTB QP: adaptive quantisation with a fixed QP
// (the rows compute the CTB QP argument as the single-thread task does, and
// the stream carries no cu_qp_delta) and rate control (each row asks the
// one rate control for its CTB QPs, books its CTBs at their addresses and
// decides SAO at the CTB's QP).  Both decoders must agree with the
// reconstruction; without a per-CTB QP the rows code what one thread codes.
#include <gtest/gtest.h>

#include "encoderTestSupport.h"

namespace {

using namespace enc_test;

struct Coded {
    std::vector<uint8_t> recon;
    size_t bytes = 0;
};

Coded codeRows(ZU265EncAppType type, int minQp, int maxQp, int threads, int quality, const char* what) {
    const int w = 256, h = 200;
    TEncConfigExt cfg = extConfig(type, w, h, minQp, threads);
    cfg.iMaxQp = maxQp;
    cfg.iBitRate = 300;
    cfg.bWpp = 1;
    StreamSession s(cfg);
    Coded c;
    EXPECT_TRUE(s.ok());
    if (!s.ok()) return c;
    if (quality > 0) s.enc()->SetQualityFactor(quality);
    Picture pic(w, h);
    for (int i = 0; i < 3; ++i) {
        fillPicture(pic, i, 5);
        EXPECT_GT(s.code(pic, i == 0 ? FRAME_TYPE_KEY : FRAME_TYPE_P_T1B), 1) << what << ", picture " << i;
    }
    c.bytes = s.stream().size();
    s.check(what);
    c.recon = s.reconstruction();
    return c;
}

TEST(QpModeStreamMt, QualityFactorWithAFixedQpOnWavefrontRows) {
    // One thread runs the rows in order; three run them at once: both code
    // every CTB at the slice QP, so they make the same pictures.
    const Coded one = codeRows(APP_TYPE_DEFAULT, 30, 30, 1, 60, "one thread");
    const Coded three = codeRows(APP_TYPE_DEFAULT, 30, 30, 3, 60, "three threads");
    EXPECT_EQ(firstDifference(three.recon, one.recon, 256, 200), "");
    // QP 30 for these three pictures is a few kilobytes (QP 0 would be
    // tens of times more).
    EXPECT_LT(three.bytes, 12000u);
}

TEST(QpModeStreamMt, RateControlAndAdaptiveQuantisationOnWavefrontRows) {
    struct Case {
        const char* name;
        ZU265EncAppType type;
        int minQp, maxQp, quality;
    };
    const Case cases[] = {
        {"rate control", APP_TYPE_DEFAULT, 18, 45, 0},
        {"rate control with a quality factor", APP_TYPE_DEFAULT, 18, 45, 70},
        {"still type with a quality factor", APP_TYPE_STILL, 28, 28, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        codeRows(c.type, c.minQp, c.maxQp, 4, c.quality, c.name);
    }
}

}  // namespace
