// Streams whose QP mode the caller changes: an in-place reconfiguration
// between a fixed QP and a QP range (which switches cu_qp_delta on and off
// in the parameter sets), and adaptive quantisation with a fixed QP (no
// cu_qp_delta to carry a per-CTB QP).  Both decoders must agree with the
// reconstruction.
#include <gtest/gtest.h>

#include "encoderTestSupport.h"
#include "h265Result.h"
#include "paramSets.h"

namespace {

using namespace enc_test;

struct FlipCase {
    const char* name;
    ZU265EncAppType type;
    int firstMin, firstMax;    // the configuration the encoder is made with
    int secondMin, secondMax;  // the one applied in place
};

// Three pictures, the reconfiguration and the PPS it rewrote, three more,
// back to the first configuration, two more.  The sequence goes on: only
// the PPS changes.
TEST(QpModeStream, InPlaceSwitchBetweenFixedQpAndQpRangeRewritesTheParameterSets) {
    const FlipCase cases[] = {
        {"QP range, then fixed QP", APP_TYPE_DEFAULT, 22, 40, 30, 30},
        {"fixed QP, then QP range", APP_TYPE_DEFAULT, 30, 30, 22, 40},
        {"re-encode type, QP range, then fixed QP", APP_TYPE_REENCODE, 22, 40, 34, 34},
    };
    const int w = 160, h = 96;
    for (const FlipCase& c : cases) {
        SCOPED_TRACE(c.name);
        TEncConfigExt cfg = extConfig(c.type, w, h, c.firstMin);
        cfg.iMaxQp = c.firstMax;
        cfg.iBitRate = 2000;
        StreamSession s(cfg);
        ASSERT_TRUE(s.ok());
        Picture pic(w, h);
        int t = 0;
        auto codeRun = [&](int n, bool startsWithKey) {
            for (int i = 0; i < n; ++i) {
                fillPicture(pic, t++);
                ZU265Picture out;
                const EmFrameType type = startsWithKey && i == 0 ? FRAME_TYPE_KEY : FRAME_TYPE_P_T1B;
                ASSERT_GT(s.code(pic, type, &out), 1) << "picture " << t;
                // The QP mode lives in the PPS: no new sequence is needed.
                EXPECT_EQ(out.iSliceType, type == FRAME_TYPE_KEY ? 2 : 1) << "picture " << t;
            }
        };
        codeRun(3, true);
        const bool rangeFirst = c.firstMax > c.firstMin;
        EXPECT_EQ(s.enc()->param()->pPps->cu_qp_delta_enabled_flag, rangeFirst ? 1 : 0);
        for (int step = 0; step < 2; ++step) {
            ZU265EncConfig next = publicConfig(c.type, w, h, step == 0 ? c.secondMin : c.firstMin);
            next.iMaxQp = step == 0 ? c.secondMax : c.firstMax;
            next.iBitRate = 2000;
            ASSERT_EQ(s.enc()->setConfig(&next), H265_OK);
            const bool range = next.iMaxQp > next.iMinQp;
            EXPECT_EQ(s.enc()->param()->bCuQpDelta, range ? 1 : 0);
            EXPECT_EQ(s.enc()->param()->pPps->cu_qp_delta_enabled_flag, range ? 1 : 0);
            s.headers(true);
            codeRun(3 - step, false);
        }
        s.check(c.name);
    }
}

// A quality factor above 0 with a fixed QP: the stream has no cu_qp_delta,
// so every CTB is coded at the slice QP; where the stream carries one (the
// still-picture type) the adaptive QPs reach the decoders too.
TEST(QpModeStream, QualityFactorCodesPerCtbQpsOnlyWhereTheStreamCarriesThem) {
    struct Case {
        const char* name;
        ZU265EncAppType type;
        int quality;
    };
    const Case cases[] = {
        {"default type, fixed QP", APP_TYPE_DEFAULT, 60},
        {"re-encode type, fixed QP", APP_TYPE_REENCODE, 85},
        {"still type (cu_qp_delta on)", APP_TYPE_STILL, 60},
    };
    const int w = 256, h = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TEncConfigExt cfg = extConfig(c.type, w, h, 30);
        StreamSession s(cfg);
        ASSERT_TRUE(s.ok());
        s.enc()->SetQualityFactor(c.quality);
        Picture pic(w, h);
        for (int i = 0; i < 3; ++i) {
            fillPicture(pic, i, 5);
            ASSERT_GT(s.code(pic, i == 0 ? FRAME_TYPE_KEY : FRAME_TYPE_P_T1B), 1) << "picture " << i;
        }
        s.check(c.name);
    }
}

}  // namespace
