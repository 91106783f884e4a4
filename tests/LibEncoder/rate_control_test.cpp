// Rate control: the fixed-QP plug-in; set-up (limits, budget weights,
// initial QP by bits per pixel, arrays); the picture analysis (which blocks
// are measured, stand-in samples at the picture edges); the frame QP and its
// limits over synthetic sequences; frame booking and the re-encode buffer
// model; the CTB QP estimate and booking; adaptive quantisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "RcBase.h"
#include "ZU265EncDef.h"
#include "encGlobeVar.h"
#include "encParam.h"
#include "encRateControl.h"
#include "frameInfo.h"
#include "h265Result.h"
#include "inputPicManager.h"
#include "picBuffer.h"

using namespace h265_codec;

namespace {

// ---------------------------------------------------------------------------
// Pictures

typedef std::function<uint8_t(int x, int y)> SampleFn;

// A picture of w x h whose every readable sample (border included) is
// fn at the nearest picture position, as the encoder's own edge replication
// leaves it.  align 32 / no border: an input copy; align 16 with the
// reference border: a reference picture.
struct Picture {
    Picture(int w, int h, const SampleFn& luma, bool reference = false, const SampleFn& chroma = nullptr) {
        yuv = reference ? CreateYUV(short(w), short(h), nullptr, kRefPicAlign, kRefPicPadX, kRefPicPadY)
                        : CreateYUV(short(w), short(h), nullptr, kInputPicAlign, 0, 0);
        if (!yuv)
            return;
        fill(yuv->pOrgY, yuv->iStrideY, w, h, yuv->iPadX, yuv->iPadY, luma);
        const SampleFn c = chroma ? chroma : [](int, int) { return uint8_t(128); };
        fill(yuv->pOrgU, yuv->iStrideC, w / 2, h / 2, yuv->iPadXC, yuv->iPadY / 2, c);
        fill(yuv->pOrgV, yuv->iStrideC, w / 2, h / 2, yuv->iPadXC, yuv->iPadY / 2, c);
        memset(&pic, 0, sizeof(pic));
        pic.pYuv = yuv;
        pic.eSliceType = I_SLICE;
    }
    ~Picture() { DestoryYUV(yuv); }
    static void fill(uint8_t* org, int stride, int w, int h, int padX, int padY, const SampleFn& fn) {
        for (int y = -padY; y < h + padY; ++y)
            for (int x = -padX; x < w + padX; ++x)
                org[intptr_t(y) * stride + x] = fn(std::min(std::max(x, 0), w - 1), std::min(std::max(y, 0), h - 1));
    }
    TInputPic* as(SLICE_TYPE type, int frameType) {
        pic.eSliceType = type;
        pic.iFrameType = frameType;
        return &pic;
    }
    YUV* yuv = nullptr;
    TInputPic pic;
};

uint8_t flat(int, int) { return 100; }
uint8_t texture(int x, int y) { return uint8_t((x * 37 + y * 91 + ((x ^ y) & 7) * 19) & 0xFF); }

// ---------------------------------------------------------------------------
// Stand-in cost estimators: record every call; the intra one returns the
// cost of the quarter's block (settable per 64x64 block), the inter one a
// fixed value.

struct CostCall {
    int x, y;          // quarter position (intra: left/top arguments; inter: x, y)
    int32_t stride;    // block stride argument
    intptr_t quarter;  // quarter offset inside the block copy
};
std::vector<CostCall> g_intraCalls, g_interCalls;
std::vector<uint32_t> g_quarterCost;  // by 64x64 block index: cost of each of its quarters
int g_costCols = 1;
uint32_t g_interCost = 0;
uint8_t* g_copyBase = nullptr;

uint32_t stubIntra(uint8_t*, int32_t, uint8_t* block, int32_t blockStride, uint8_t* pred, int32_t, int32_t left,
                   int32_t top) {
    g_copyBase = pred - 4096;  // the block copy lies right before the prediction buffer
    g_intraCalls.push_back({left, top, blockStride, block - g_copyBase});
    const int idx = (top / 64) * g_costCols + left / 64;
    return idx < int(g_quarterCost.size()) ? g_quarterCost[size_t(idx)] : 1000;
}
int32_t stubInter(uint8_t*, int32_t, uint8_t*, int32_t srcStride, int32_t rows, int32_t x, int32_t y, int32_t& mvX,
                  int32_t& mvY) {
    EXPECT_EQ(rows, 32);
    EXPECT_EQ(mvX, 0);
    EXPECT_EQ(mvY, 0);
    g_interCalls.push_back({x, y, srcStride, 0});
    return int32_t(g_interCost);
}

void useStubs(TEncRateControl& rc, int cols, std::vector<uint32_t> quarterCost, uint32_t inter = 0) {
    rc.m_pfIntraCost = stubIntra;
    rc.m_pfInterCost = stubInter;
    g_intraCalls.clear();
    g_interCalls.clear();
    g_costCols = cols;
    g_quarterCost = std::move(quarterCost);
    g_interCost = inter;
}

double qscale(double qp) { return 0.85 * std::pow(2.0, (qp - 12) / 6); }
int qpOf(double qs) { return int(std::log(qs / 0.85) * 6 / std::log(2.0) + 12); }

// ---------------------------------------------------------------------------
// Frame-QP plug-in

class ConfigCopyPlugin : public CEncRCBase {
public:
    explicit ConfigCopyPlugin(TEncParam* p) : CEncRCBase(p) {}
    void RCInitFrame() override {}
    void RCUpdateFrame(int) override {}
    void RCUpdateCTU() override {}
};

TEST(RateControlPlugin, FixedQpIsBaseQpPlusPictureOffsetCappedAt51) {
    struct Case {
        int base, offset, qp;
    } cases[] = {{30, 0, 30}, {22, 3, 25}, {49, 5, 51}, {51, 0, 51}, {60, -20, 40}, {-3, 0, -3}, {0, -2, -2}};
    TEncParam param;
    memset(&param, 0, sizeof(param));
    TInputPic pic;
    memset(&pic, 0, sizeof(pic));
    param.pCurInputPic = &pic;
    CEncRCBase* rc = CEncRCBase::createRC(&param);
    ASSERT_NE(rc, nullptr);
    EXPECT_NE(dynamic_cast<CEncRCDisable*>(rc), nullptr);
    EXPECT_EQ(rc->m_pEncParam, &param);
    for (const Case& c : cases) {
        for (int type = 0; type < kFrameTypeCount; ++type) {
            param.iBaseQp = c.base;
            pic.iQpOffset = c.offset;
            pic.iFrameType = type;
            param.iQp = -100;
            rc->RCInitFrame();
            EXPECT_EQ(param.iQp, c.qp) << c.base << " " << c.offset << " type " << type;
        }
    }
    param.pCurInputPic = nullptr;  // no picture yet: the base QP alone
    param.iBaseQp = 33;
    rc->RCInitFrame();
    EXPECT_EQ(param.iQp, 33);

    // The fixed plug-in ignores reconfiguration and sizes; the base copies.
    ZU265EncConfig cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.iBitRate = 1234;
    cfg.dFrameRate = 12.5;
    cfg.aiPeriod[0] = 17;
    cfg.aiPeriod[1] = 99;
    rc->RCReconfig(&cfg);
    rc->RCUpdateFrame(5000);
    rc->RCUpdateCTU();
    EXPECT_EQ(param.iBitRate, 0);
    EXPECT_EQ(param.iQp, 33);
    ConfigCopyPlugin base(&param);
    base.RCReconfig(&cfg);
    EXPECT_EQ(param.iBitRate, 1234);
    EXPECT_EQ(param.dFrameRate, 12.5);
    EXPECT_EQ(param.aiPeriod[0], 17);
    EXPECT_EQ(param.aiPeriod[1], 0);
    CEncRCBase::destroyRC(rc);
    CEncRCBase::destroyRC(nullptr);
}

// ---------------------------------------------------------------------------
// Set-up

TEST(RateControlCreate, ConstructionDefaults) {
    TEncRateControl rc;
    EXPECT_EQ(rc.m_MinQP, 5);
    EXPECT_EQ(rc.m_MaxQP, 51);
    EXPECT_EQ(rc.m_AppType, APP_TYPE_DEFAULT);
    EXPECT_EQ(rc.m_OverflowRatio, 1.0);
    EXPECT_EQ(rc.m_FrameCount, 0);
    EXPECT_EQ(rc.m_pAqOffset, nullptr);
    EXPECT_EQ(rc.m_ReEncFrameFlag, 0);
}

TEST(RateControlCreate, QpLimitsBudgetAndWeights) {
    struct Case {
        int fps, gop, minQp, maxQp, kbps;
        int expMin, expMax;
        double iRatio, pRatio;
    } cases[] = {
        {30, 3, 20, 40, 1000, 20, 40, 1.0, 1.0},
        {30, 1, 0, 51, 1000, 0, 51, 1.0, 1.0},
        {30, 4, 20, 40, 1000, 20, 40, 1.1, (4 - 1.1) / 3},
        {25, 50, 20, 40, 1000, 20, 40, 2.0, (50 - 2.0) / 24},
        {30, 8, 20, 40, 1000, 20, 40, 0.2 * 8, (8 - 0.2 * 8) / 7},
        {10, 60, 20, 40, 1000, 20, 40, 2.0, (60 - 2.0) / 9},
        {5, 8, 20, 40, 1000, 20, 40, 1.1, (8 - 1.1) / 4},
        {30, 8, 30, 10, 1000, 30, 30, 0.2 * 8, (8 - 0.2 * 8) / 7},  // maximum below minimum
        {30, 8, 60, 70, 1000, 51, 51, 0.2 * 8, (8 - 0.2 * 8) / 7},  // minimum above 51
        {30, 8, -4, 80, 1000, 0, 51, 0.2 * 8, (8 - 0.2 * 8) / 7},
    };
    // The set-up is the same for every application type.
    for (int app : {int(APP_TYPE_DEFAULT), int(APP_TYPE_REENCODE), int(APP_TYPE_STILL), int(APP_TYPE_ANIMATION)})
        for (const Case& c : cases) {
            TEncRateControl rc;
            rc.m_AppType = app;
            ASSERT_EQ(rc.create(c.fps, 30, c.minQp, c.maxQp, 352, 288, 60, c.gop, c.kbps, 1), H265_OK);
            SCOPED_TRACE(testing::Message() << "app " << app << " fps " << c.fps << " gop " << c.gop);
            EXPECT_EQ(rc.m_MinQP, c.expMin);
            EXPECT_EQ(rc.m_MaxQP, c.expMax);
            EXPECT_EQ(rc.m_BitRate, c.kbps * 1000.0);
            EXPECT_DOUBLE_EQ(rc.m_BitsPerFrame, c.kbps * 1000.0 / c.fps);
            EXPECT_EQ(rc.m_VbvLevel, int32_t(0.9 * c.kbps * 1000.0 * c.fps));
            EXPECT_DOUBLE_EQ(rc.m_IFrameRatio, c.iRatio);
            EXPECT_DOUBLE_EQ(rc.m_PFrameRatio, c.pRatio);
            EXPECT_EQ(rc.m_NeedInit, 1);
            EXPECT_EQ(rc.m_FrameRate, c.fps);
            EXPECT_EQ(rc.m_Width, 352);
            EXPECT_EQ(rc.m_Height, 288);
            EXPECT_EQ(rc.m_SliceCount, 1);
        }
}

TEST(RateControlCreate, InitialQpByBitsPerPixel) {
    // 1000 x 1000 samples at one frame per second: bits per pixel = kbit/s / 1000.
    struct Case {
        int kbps, qp, qpReEncode;
    } cases[] = {
        {500, 26, 26}, {211, 26, 26}, {210, 28, 28}, {170, 30, 30}, {166, 30, 30}, {161, 34, 34}, {155, 30, 30},
        {148, 35, 35}, {142, 41, 41}, {135, 40, 40}, {125, 30, 30}, {122, 34, 34}, {101, 34, 34}, {95, 35, 35},
        {91, 44, 44},  {90, 35, 35},  {50, 36, 36},  {47, 36, 36},  {46, 38, 38},  {22, 38, 38},  {20, 40, 45},
        {10, 41, 45},  {5, 41, 45},   {4, 44, 45},   {3, 44, 45},   {2, 46, 46},   {1, 46, 46},   {0, 46, 46},
    };
    for (const Case& c : cases) {
        for (int app : {int(APP_TYPE_DEFAULT), int(APP_TYPE_REENCODE), int(APP_TYPE_STILL)}) {
            TEncRateControl rc;
            rc.m_AppType = app;
            rc.create(1, 30, 0, 51, 1000, 1000, 1, 1, c.kbps, 1);
            EXPECT_EQ(rc.m_FrameQP, app == APP_TYPE_REENCODE ? c.qpReEncode : c.qp) << c.kbps << " app " << app;
        }
    }
}

TEST(RateControlCreate, FrameRateBelowOneBudgetsOneFramePerSecond) {
    TEncRateControl rc;
    rc.create(0, 30, 20, 40, 64, 64, 1, 8, 100, 1);
    EXPECT_EQ(rc.m_FrameRate, 1);
    EXPECT_EQ(rc.m_BitsPerFrame, 100000.0);
    EXPECT_TRUE(std::isfinite(rc.m_PFrameRatio));
}

TEST(RateControlCreate, ArraysAreKeptAndGrownAcrossReconfiguration) {
    TEncRateControl rc;
    rc.create(30, 30, 20, 40, 176, 144, 1, 8, 500, 1);
    ASSERT_NE(rc.m_pAqOffset, nullptr);
    ASSERT_NE(rc.m_pAqActivity, nullptr);
    EXPECT_GE(rc.m_AqCap, 11 * 9);
    EXPECT_GE(rc.m_BlockCostCap, kRcMinBlockCostCap);
    float* offset = rc.m_pAqOffset;
    float* activity = rc.m_pAqActivity;
    rc.m_FrameCount = 7;
    rc.m_BitOverflow = 1234;
    rc.m_VbvLevel = 99;
    rc.create(25, 30, 22, 38, 160, 128, 1, 8, 400, 1);  // smaller: same arrays, statistics kept
    EXPECT_EQ(rc.m_pAqOffset, offset);
    EXPECT_EQ(rc.m_pAqActivity, activity);
    EXPECT_EQ(rc.m_FrameCount, 7);
    EXPECT_EQ(rc.m_BitOverflow, 1234);
    EXPECT_EQ(rc.m_VbvLevel, int32_t(0.9 * 400000.0 * 25));  // the level restarts with the new rate
    rc.create(25, 30, 22, 38, 2560, 2048, 1, 8, 400, 1);     // larger: room for every block
    EXPECT_GE(rc.m_AqCap, 160 * 128);
    EXPECT_GE(rc.m_BlockCostCap, 40 * 32);
}

// An array that cannot be made fails create with H265_ERR_NO_MEM.
TEST(RateControlCreate, ArrayAllocationFailureIsReported) {
    TEncRateControl rc;
    rc.m_pfArrayAlloc = [](size_t, size_t) -> void* { return nullptr; };
    testing::internal::CaptureStdout();
    EXPECT_EQ(rc.create(25, 30, 0, 51, 704, 576, 1, 8, 1000, 1), H265_ERR_NO_MEM);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: bad pointer\n");
    rc.m_pfArrayAlloc = calloc;
    EXPECT_EQ(rc.create(25, 30, 0, 51, 704, 576, 1, 8, 1000, 1), H265_OK);
}

TEST(RateControlCreate, RateControlInitTakesBlockCountFromThePicture) {
    TEncRateControl rc;
    rc.create(30, 30, 21, 39, 130, 70, 1, 8, 500, 1);
    Picture p(136, 72, flat);
    rc.hm_ratecontrol_init(&p.pic, 0);
    EXPECT_EQ(rc.m_BlockCount, 3 * 2);
    EXPECT_EQ(rc.m_CtbMinQP, 21);
    EXPECT_EQ(rc.m_CtbMaxQP, 39);
    EXPECT_EQ(rc.m_NeedInit, 0);
}

// ---------------------------------------------------------------------------
// Picture analysis

TEST(RateControlAnalysis, FourByThreeBlocksMeasureSixAndCopyTheRest) {
    TEncRateControl rc;
    rc.create(30, 30, 0, 51, 256, 192, 1, 8, 500, 1);
    Picture p(256, 192, texture);
    std::vector<uint32_t> quarter(12);
    for (int i = 0; i < 12; ++i) quarter[size_t(i)] = 100 + 10 * uint32_t(i);
    useStubs(rc, 4, quarter);
    rc.m_FrameCost = 0;
    const double measured = rc.hm_rc_analyse_slice(p.as(I_SLICE, 0), I_SLICE, nullptr);
    // Measured: columns 0..2 of rows 0 and 1; column 3 copies its left
    // neighbour; row 2 copies the row above.
    const int expected[12] = {400, 440, 480, 480, 560, 600, 640, 640, 560, 600, 640, 640};
    double all = 0;
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(rc.m_BlockCost[i], expected[i]) << i;
        all += expected[i];
    }
    EXPECT_EQ(measured, 400 + 440 + 480 + 560 + 600 + 640);
    EXPECT_EQ(rc.m_FrameCost, all);
    EXPECT_TRUE(g_interCalls.empty());  // I picture: intra only
    ASSERT_EQ(g_intraCalls.size(), 6u * 4);
    // Quarters in the order (x, y), (x + 32, y), (x, y + 32), (x + 32, y + 32)
    // of the block copy, stride 64.
    const int qx[4] = {0, 32, 0, 32}, qy[4] = {0, 0, 32, 32};
    const intptr_t off[4] = {0, 32, 2048, 2080};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(g_intraCalls[size_t(4 + k)].x, 64 + qx[k]);
        EXPECT_EQ(g_intraCalls[size_t(4 + k)].y, qy[k]);
        EXPECT_EQ(g_intraCalls[size_t(4 + k)].stride, 64);
        EXPECT_EQ(g_intraCalls[size_t(4 + k)].quarter, off[k]);
    }
}

TEST(RateControlAnalysis, SmallPicturesAndOneBlockWideOnesAreMeasuredWhole) {
    struct Case {
        int w, h, measured, total;
    } cases[] = {
        {64, 64, 1, 1},  {192, 64, 3, 3}, {40, 130, 3, 3}, {72, 72, 1, 4},  // 2x2: one measured
        {64, 320, 4, 5},  // one column: only the last row copies (from above)
        {320, 64, 4, 5},  // one row: only the last column copies (from the left)
    };
    for (const Case& c : cases) {
        TEncRateControl rc;
        rc.create(30, 30, 0, 51, c.w, c.h, 1, 8, 500, 1);
        Picture p(c.w, c.h, texture);
        const int cols = (c.w + 63) / 64;
        useStubs(rc, cols, std::vector<uint32_t>(64, 250));
        rc.m_FrameCost = 0;
        const double measured = rc.hm_rc_analyse_slice(p.as(I_SLICE, 0), I_SLICE, nullptr);
        EXPECT_EQ(g_intraCalls.size(), size_t(4 * c.measured)) << c.w << "x" << c.h;
        EXPECT_EQ(measured, 1000.0 * c.measured) << c.w << "x" << c.h;
        const int n = cols * ((c.h + 63) / 64);
        EXPECT_EQ(rc.m_FrameCost, 1000.0 * n) << c.w << "x" << c.h;
    }
}

TEST(RateControlAnalysis, PPictureTakesTheCheaperEstimateAtLeastFour) {
    TEncRateControl rc;
    rc.create(30, 30, 0, 51, 64, 64, 1, 8, 500, 1);
    Picture src(64, 64, texture), ref(64, 64, texture, true);
    struct Case {
        uint32_t intraQuarter, inter, cost;
    } cases[] = {{300, 200, 800}, {200, 300, 800}, {0, 0, 4}, {1, 5, 4}, {50, 0, 4}};
    for (const Case& c : cases) {
        useStubs(rc, 1, {c.intraQuarter}, c.inter);
        rc.m_FrameCost = 0;
        rc.hm_rc_analyse_slice(src.as(P_SLICE, 1), P_SLICE, ref.yuv);
        EXPECT_EQ(rc.m_BlockCost[0], int32_t(c.cost)) << c.intraQuarter << " " << c.inter;
        ASSERT_EQ(g_interCalls.size(), 4u);
        EXPECT_EQ(g_interCalls[3].x, 32);
        EXPECT_EQ(g_interCalls[3].y, 32);
        EXPECT_EQ(g_interCalls[3].stride, 64);
    }
    // Without a reference a P picture falls back to the intra estimate.
    useStubs(rc, 1, {300}, 0);
    rc.m_FrameCost = 0;
    rc.hm_rc_analyse_slice(src.as(P_SLICE, 1), P_SLICE, nullptr);
    EXPECT_EQ(rc.m_BlockCost[0], 1200);
}

class RateControlKernels : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(InitEncGlobeVar(nullptr), 0u); }
};

// With the real estimators: a picture smaller than its blocks is measured as
// if its edge samples were repeated, exactly like the same content stored in
// a picture that covers the whole block.
TEST_F(RateControlKernels, SamplesOutsideThePictureRepeatTheEdge) {
    // Cut sizes: one block, one block wide (every block measured at its cut
    // width), three blocks in a row, and a picture smaller than a quarter.
    const int sizes[][2] = {{40, 24}, {40, 320}, {130, 40}, {8, 8}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1], W = (w + 63) / 64 * 64, H = (h + 63) / 64 * 64;
        for (SLICE_TYPE type : {I_SLICE, P_SLICE}) {
            for (int shift : {0, 3}) {
                auto moved = [shift](int x, int y) { return texture(x + shift, y * 2 + shift); };
                auto edge = [&](int x, int y) { return moved(std::min(x, w - 1), std::min(y, h - 1)); };
                Picture cut(w, h, moved), whole(W, H, edge);
                Picture cutRef(w, h, moved, true), wholeRef(W, H, edge, true);
                TEncRateControl a, b;
                a.create(30, 30, 0, 51, w, h, 1, 8, 500, 1);
                b.create(30, 30, 0, 51, W, H, 1, 8, 500, 1);
                const double costA = a.hm_rc_analyse_slice(cut.as(type, 1), type, cutRef.yuv);
                const double costB = b.hm_rc_analyse_slice(whole.as(type, 1), type, wholeRef.yuv);
                SCOPED_TRACE(testing::Message() << w << "x" << h << " slice " << type << " shift " << shift);
                EXPECT_EQ(costA, costB);
                EXPECT_EQ(a.m_FrameCost, b.m_FrameCost);
                for (int i = 0; i < (W / 64) * (H / 64); ++i) EXPECT_EQ(a.m_BlockCost[i], b.m_BlockCost[i]) << i;
                EXPECT_GE(costA, 4);
            }
        }
    }
}

TEST_F(RateControlKernels, StillContentAgainstItselfCostsTheMinimum) {
    Picture src(200, 136, texture), ref(200, 136, texture, true);
    TEncRateControl rc;
    rc.create(30, 30, 0, 51, 200, 136, 1, 8, 500, 1);
    rc.m_FrameCost = 0;
    const double measured = rc.hm_rc_analyse_slice(src.as(P_SLICE, 1), P_SLICE, ref.yuv);
    EXPECT_EQ(measured, 4.0 * 6);  // 4 x 3 blocks: six measured, each a zero SAD
    EXPECT_EQ(rc.m_FrameCost, 4.0 * 12);
    rc.m_FrameCost = 0;
    const double intra = rc.hm_rc_analyse_slice(src.as(I_SLICE, 0), I_SLICE, nullptr);
    EXPECT_GT(intra, 1000);  // textured: intra prediction leaves a large residual
}

// ---------------------------------------------------------------------------
// Frame QP

// A controller with one 64x64 block whose every quarter costs quarterCost.
struct OneBlockRc {
    OneBlockRc(int app, int minQp, int maxQp, int gop, int kbps, int fps = 25) : pic(64, 64, flat) {
        rc.m_AppType = app;
        rc.create(fps, 30, minQp, maxQp, 64, 64, 1, gop, kbps, 1);
        useStubs(rc, 1, {1000});
    }
    void setCost(uint32_t quarterCost) { g_quarterCost.assign(1, quarterCost); }
    int start(SLICE_TYPE type, int frameType) {
        TInputPic* p = pic.as(type, frameType);
        if (rc.m_AppType == APP_TYPE_REENCODE)
            rc.rc_frame_start(p, 0);
        else
            rc.rc_frame_start(p, 0, nullptr);
        return rc.m_FrameQP;
    }
    TEncRateControl rc;
    Picture pic;
};

TEST(RateControlFrameQp, FirstTwoPicturesByHand) {
    // 100 kbit/s at 25 frames: 4000 bits per frame over 4096 samples
    // (0.98 bit per pixel: initial QP 26); GOP 1: both weights 1.
    OneBlockRc t(APP_TYPE_DEFAULT, 10, 51, 1, 100);
    EXPECT_EQ(t.rc.m_FrameQP, 26);
    EXPECT_EQ(t.start(I_SLICE, 0), 26);
    const double cplxr = qscale(26) * 4000 / std::sqrt(4000.0);
    EXPECT_NEAR(t.rc.m_CplxrSum, cplxr, 1e-9);
    EXPECT_EQ(t.rc.m_WantedBits, 4000);
    EXPECT_EQ(t.rc.m_TargetBits, 4000);
    EXPECT_EQ(t.rc.m_RemainBits, 4000);
    EXPECT_EQ(t.rc.m_BitsPerCost, 1.0);
    EXPECT_EQ(t.rc.m_BlockCount, 1);
    EXPECT_NEAR(t.rc.m_Qscale, qscale(26), 1e-9);
    t.rc.rc_frame_end(&t.pic.pic, 8000, 38);
    EXPECT_EQ(t.rc.m_IFrameExcess, 4000);
    EXPECT_NEAR(t.rc.m_BitOverflow, 4000 * 0.5 / 150, 1e-9);
    EXPECT_EQ(t.rc.m_LastAvgQP, 26);
    EXPECT_EQ(t.rc.m_PrevQP, 26);
    EXPECT_EQ(t.rc.m_HeaderBits[0], 38);

    // Second picture, same complexity: the plan allowed 8000 bits so far,
    // giving half the first scale (QP 20), raised a little by the overflow;
    // the band around 26 lets it fall to 22 only.
    const int qp = t.start(P_SLICE, 1);
    const double r = 1 + (4000 * 0.5 / 150) / 100000.0;
    EXPECT_DOUBLE_EQ(t.rc.m_OverflowRatio, r);
    EXPECT_NEAR(t.rc.m_TargetBits, 4000 / r, 1e-9);
    EXPECT_NEAR(t.rc.m_Qscale, std::sqrt(4000.0) / (8000 / cplxr) * r, 1e-9);
    EXPECT_EQ(qpOf(t.rc.m_Qscale), 20);
    EXPECT_EQ(qp, 22);
    EXPECT_EQ(t.rc.m_SliceQP, 22);
    EXPECT_EQ(t.rc.m_LastCtbQP, 22);
}

TEST(RateControlFrameQp, FirstPictureKeepsTheInitialQpInsideTheLimits) {
    struct Case {
        int app, frameType, minQp, maxQp, qp;
    } cases[] = {
        {APP_TYPE_DEFAULT, 0, 10, 51, 26},
        {APP_TYPE_DEFAULT, 0, 30, 51, 30},
        {APP_TYPE_DEFAULT, 0, 10, 24, 24},
        // REENCODE: a key picture to the limits only, any other kind also to 40.
        {APP_TYPE_REENCODE, 0, 10, 51, 26},
        {APP_TYPE_REENCODE, 1, 10, 51, 26},
    };
    for (const Case& c : cases) {
        OneBlockRc t(c.app, c.minQp, c.maxQp, 1, 100);
        EXPECT_EQ(t.start(c.frameType == 0 ? I_SLICE : P_SLICE, c.frameType), c.qp) << c.app << " " << c.minQp;
    }
    // Low rate (0.0024 bit per pixel or less): 46, which REENCODE P pictures cap at 40.
    OneBlockRc low(APP_TYPE_REENCODE, 0, 51, 1, 0);
    EXPECT_EQ(low.rc.m_FrameQP, 46);
    EXPECT_EQ(low.start(P_SLICE, 1), 40);
    OneBlockRc lowKey(APP_TYPE_REENCODE, 0, 51, 1, 0);
    EXPECT_EQ(lowKey.start(I_SLICE, 0), 46);
}

// P pictures far easier or harder than the plan: the candidate leaves the
// band, and the band around the previous QP decides.
TEST(RateControlFrameQp, PictureQpStaysInTheBandAroundThePreviousQp) {
    struct Case {
        int base;
        uint32_t cost;  // per quarter: 1 = nearly free, 1e8 = very hard
        int qp;
    } cases[] = {
        {20, 100000000, 25}, {20, 1, 18},         {21, 100000000, 26}, {22, 100000000, 26}, {30, 1, 26},
        {40, 100000000, 44}, {41, 100000000, 43}, {45, 1, 39},         {45, 100000000, 47},
    };
    for (const Case& c : cases) {
        OneBlockRc t(APP_TYPE_DEFAULT, 0, 51, 1, 100);
        t.start(I_SLICE, 0);
        t.rc.rc_frame_end(&t.pic.pic, 4000, 38);
        t.rc.rc_frame_end(&t.pic.pic, 4000, 38);  // two pictures booked: the halving rule applies
        t.rc.m_LastAvgQP = c.base;
        t.setCost(c.cost);
        EXPECT_EQ(t.start(P_SLICE, 1), c.qp) << "base " << c.base << " cost " << c.cost;
    }
}

TEST(RateControlFrameQp, ReEncodeBandsAndTheTighterLimitOfNonReferencePictures) {
    struct Case {
        int frameType, base;
        uint32_t cost;
        int qp;
    } cases[] = {
        {4, 30, 1, 29},                                  // band 25.., then base - 1
        {3, 30, 100000000, 36},                          // band ..36, within base + 8
        {1, 30, 1, 25},                                  // band base - 5
        {1, 31, 100000000, 37}, {1, 36, 100000000, 40},  // band allows 46, P pictures stop at 40
        {1, 45, 1, 40},         {2, 41, 100000000, 40},
    };
    for (const Case& c : cases) {
        OneBlockRc t(APP_TYPE_REENCODE, 0, 51, 1, 100);
        t.start(I_SLICE, 0);
        t.rc.rc_frame_end(&t.pic.pic, 4000, 38);
        t.rc.rc_frame_end(&t.pic.pic, 4000, 38);
        t.rc.m_LastAvgQP = c.base;
        t.setCost(c.cost);
        const int qp = t.start(P_SLICE, c.frameType);
        EXPECT_EQ(qp, c.qp) << "type " << c.frameType << " base " << c.base;
        EXPECT_EQ(t.rc.m_ReEncFrameType, c.frameType);
    }
}

// Key pictures after the first: weighted towards the estimate by the
// overflow ratio, at least 26, no band.
TEST(RateControlFrameQp, KeyPictureFollowsTheEstimateByOverflow) {
    struct Case {
        int app;
        double overflow;  // x bit rate
    } cases[] = {{APP_TYPE_DEFAULT, 0.2},  {APP_TYPE_DEFAULT, 0.0},  {APP_TYPE_DEFAULT, -0.2},
                 {APP_TYPE_REENCODE, 0.2}, {APP_TYPE_REENCODE, 0.0}, {APP_TYPE_REENCODE, -0.2}};
    for (const Case& c : cases) {
        for (uint32_t cost : {1u, 3000u, 100000000u}) {
            OneBlockRc t(c.app, 0, 51, 1, 100);
            t.start(I_SLICE, 0);
            t.rc.rc_frame_end(&t.pic.pic, 4000, 38);
            t.rc.m_LastAvgQP = 33;
            t.rc.m_BitOverflow = c.overflow * t.rc.m_BitRate;
            t.setCost(cost);
            const int qp = t.start(I_SLICE, 0);
            const int e = qpOf(t.rc.m_Qscale);
            const double r = t.rc.m_OverflowRatio;
            int want = r > 1.05   ? (33 + 7 * e + 4) / 8
                       : r > 0.95 ? (33 + 3 * e + 2) / 4
                                  : (33 + e) / 2 + (c.app == APP_TYPE_REENCODE ? 1 : -1);
            want = std::min(std::max(want, 26), 51);
            EXPECT_EQ(qp, want) << c.app << " overflow " << c.overflow << " cost " << cost;
            if (cost == 1) {
                EXPECT_EQ(qp, 26);
            }
        }
    }
}

TEST(RateControlFrameQp, RaisedReEncodeAddsItsStepToTheBase) {
    struct Case {
        int frameType, base, deta, minQp, qp, detaAfter;
    } cases[] = {
        {1, 36, 15, 0, 40, 10},                        // 46 capped at 40
        {1, 30, 4, 0, 34, 4},   {2, 30, 1, 0, 32, 2},  // at least 2
        {1, 30, 4, 38, 38, 4},                         // minimum above base + step
        {1, 30, 4, 45, 40, 4},                         // ... but never above 40
        {0, 40, 8, 0, 45, 8},                          // key picture: at most 45
        {0, 30, 3, 0, 33, 3},
    };
    for (const Case& c : cases) {
        OneBlockRc t(APP_TYPE_REENCODE, c.minQp, 51, 1, 100);
        t.start(I_SLICE, 0);
        t.rc.rc_frame_end(&t.pic.pic, 4000, 38);
        t.rc.rc_frame_end(&t.pic.pic, 4000, 38);
        t.rc.m_LastAvgQP = c.base;
        t.rc.m_ReEncRaised = 1;
        t.rc.m_ReEncFrameDetaQP = c.deta;
        const int qp = t.start(c.frameType == 0 ? I_SLICE : P_SLICE, c.frameType);
        EXPECT_EQ(qp, c.qp) << "type " << c.frameType << " base " << c.base << " step " << c.deta;
        EXPECT_EQ(t.rc.m_ReEncFrameDetaQP, c.detaAfter);
    }
}

// A synthetic sequence: complexities vary, the coded size follows the QP
// (halving every 6 QP); the frame QP never leaves its band around the
// previous QP nor the configured limits, and the rate settles near the target.
TEST(RateControlFrameQp, SyntheticSequenceStaysInsideItsLimits) {
    for (int app : {int(APP_TYPE_DEFAULT), int(APP_TYPE_REENCODE)}) {
        const int minQp = 18, maxQp = 46;
        TEncRateControl rc;
        rc.m_AppType = app;
        rc.create(25, 30, minQp, maxQp, 256, 128, 25, 8, 300, 1);
        Picture pic(256, 128, flat);
        useStubs(rc, 4, std::vector<uint32_t>(8, 1000));
        double spent = 0;
        int frames = 0;
        for (int i = 0; i < 150; ++i) {
            const int frameType = i % 25 == 0 ? 0 : (i % 2 ? 3 : 1);
            const SLICE_TYPE type = frameType == 0 ? I_SLICE : P_SLICE;
            const uint32_t c = uint32_t(2000 + 1500 * std::sin(i * 0.37) + (i >= 60 && i < 80 ? 20000 : 0));
            g_quarterCost.assign(8, c);
            const int base = rc.m_LastAvgQP;
            const int booked = rc.m_FrameCount;
            if (app == APP_TYPE_REENCODE)
                rc.rc_frame_start(pic.as(type, frameType), i);
            else
                rc.rc_frame_start(pic.as(type, frameType), i, nullptr);
            const int qp = rc.m_FrameQP;
            SCOPED_TRACE(testing::Message() << "app " << app << " picture " << i << " base " << base);
            ASSERT_GE(qp, minQp);
            ASSERT_LE(qp, maxQp);
            if (booked > 0 && type == P_SLICE) {
                const int lo = app == APP_TYPE_REENCODE ? (base <= 30   ? base - 5
                                                           : base <= 40 ? base - 4
                                                                        : base - 5)
                                                        : (base <= 21   ? base - 2
                                                           : base <= 40 ? base - 4
                                                                        : base - 6);
                const int hi = app == APP_TYPE_REENCODE ? (base <= 30 || base <= 32 ? base + 6
                                                           : base <= 40             ? base + 10
                                                                                    : base + 2)
                                                        : (base <= 21   ? base + 5
                                                           : base <= 40 ? base + 4
                                                                        : base + 2);
                EXPECT_GE(qp, std::max(lo, minQp));
                EXPECT_LE(qp, std::min(hi, maxQp));
                if (app == APP_TYPE_REENCODE) {
                    EXPECT_LE(qp, 40);
                }
            }
            if (booked > 0 && type == I_SLICE) {
                EXPECT_GE(qp, 26);
            }
            // Bits of a picture: complexity x 2^((30 - qp) / 6) / 5.
            const int bits = int(8.0 * c * std::pow(2.0, (30 - qp) / 6.0) / 5);
            rc.rc_frame_end(&pic.pic, bits, 38);
            if (rc.m_ReEncFrameFlag)
                continue;
            spent += bits;
            frames++;
        }
        const double rate = spent / frames * 25;
        EXPECT_GT(rate, 0.3 * 300000) << app;
        EXPECT_LT(rate, 3.0 * 300000) << app;
    }
}

// ---------------------------------------------------------------------------
// Frame booking and the buffer model

TEST(RateControlBooking, OverflowSpreadsTheKeyPictureExcessOverLaterPictures) {
    // 25 frames, 40000 bits per frame; a key picture 20000 over the plan.
    struct Case {
        int app, n;
        double extra;  // overflow of a P picture on plan, besides its own excess (0)
    } cases[] = {
        {APP_TYPE_DEFAULT, 1, 20000 * 0.5 / 150},
        {APP_TYPE_DEFAULT, 49, 20000 * 0.5 / 150},
        {APP_TYPE_DEFAULT, 50, 20000.0 / 150},
        {APP_TYPE_DEFAULT, 99, 20000.0 / 150},
        {APP_TYPE_DEFAULT, 100, 1.5 * 20000 / 150},
        {APP_TYPE_DEFAULT, 149, 1.5 * 20000 / 150},
        {APP_TYPE_DEFAULT, 150, 0},
        {APP_TYPE_REENCODE, 1, 20000.0 / 125},
        {APP_TYPE_REENCODE, 124, 20000.0 / 125},
        {APP_TYPE_REENCODE, 125, 0},
        {APP_TYPE_STILL, 1, 20000 * 0.5 / 150},
        {APP_TYPE_ANIMATION, 149, 1.5 * 20000 / 150},
    };
    for (const Case& c : cases) {
        TEncRateControl rc;
        rc.m_AppType = c.app;
        rc.create(25, 30, 0, 51, 1920, 1080, 25, 8, 1000, 1);
        Picture pic(64, 64, flat);
        rc.rc_frame_end(pic.as(I_SLICE, 0), 60000, 38);
        const double key = c.app == APP_TYPE_REENCODE ? 20000.0 / 125 : 20000 * 0.5 / 150;
        EXPECT_NEAR(rc.m_BitOverflow, key, 1e-9);
        EXPECT_EQ(rc.m_IFrameExcess, 20000);
        rc.m_FrameCount = c.n;
        rc.m_ReEncFrameType = 1;
        rc.m_VbvLevel = 1 << 30;
        rc.rc_frame_end(pic.as(P_SLICE, 1), 40000 + 500, 40);
        EXPECT_NEAR(rc.m_BitOverflow, key + 500 + c.extra, 1e-9) << c.app << " n " << c.n;
        EXPECT_EQ(rc.m_HeaderBits[1], 40);
        EXPECT_EQ(rc.m_ReEncFrameFlag, 0);
    }
}

TEST(RateControlBooking, OverflowNeverFallsBelowAFifthOfTheRate) {
    for (int app : {int(APP_TYPE_DEFAULT), int(APP_TYPE_REENCODE), int(APP_TYPE_STILL)}) {
        TEncRateControl rc;
        rc.m_AppType = app;
        rc.create(25, 30, 0, 51, 352, 288, 25, 8, 500, 1);
        Picture pic(64, 64, flat);
        rc.rc_frame_end(pic.as(I_SLICE, 0), 0, 38);
        for (int i = 0; i < 100; ++i) {
            rc.m_ReEncFrameType = 1;
            rc.rc_frame_end(pic.as(P_SLICE, 1), 8, 38);
            ASSERT_GE(rc.m_BitOverflow, -0.2 * 500000) << app << " " << i;
        }
        EXPECT_EQ(rc.m_BitOverflow, -0.2 * 500000);
    }
}

TEST(RateControlBooking, PreviousQpSumsAndHalving) {
    TEncRateControl rc;
    rc.create(2, 30, 0, 51, 64, 64, 1, 8, 100, 1);
    Picture pic(64, 64, flat);
    rc.m_FrameOpen = 1;
    rc.m_SliceQP = 31;
    rc.m_CtbCount = 3;
    rc.m_CtbQpSum = 30 + 31 + 33;  // 94 / 3 = 31.33: 31
    rc.m_FrameCount = 1;
    rc.rc_frame_end(pic.as(P_SLICE, 1), 1000, 38);
    EXPECT_EQ(rc.m_PrevQP, 31);
    EXPECT_EQ(rc.m_LastAvgQP, 31);  // still one of the first two pictures: the slice QP
    rc.m_FrameOpen = 1;
    rc.m_SliceQP = 20;
    rc.m_CtbCount = 2;
    rc.m_CtbQpSum = 30 + 31;  // 30.5 rounds up
    rc.rc_frame_end(pic.as(P_SLICE, 1), 1000, 38);
    EXPECT_EQ(rc.m_PrevQP, 31);
    EXPECT_EQ(rc.m_LastAvgQP, 31);
    // Wanted bits are pulled down to 0.9 x when the plan runs far ahead.
    rc.m_WantedBits = 100000;
    rc.m_TotalBits = 0;
    rc.m_CtbCount = 0;
    rc.rc_frame_end(pic.as(P_SLICE, 1), 1000, 38);
    EXPECT_EQ(rc.m_WantedBits, 90000);
    EXPECT_EQ(rc.m_PrevQP, 20);  // no CTB booked: the slice QP
    // Long-term sums halve before the count reaches 1024 seconds of frames.
    rc.m_FrameCount = 1024 * 2 - 1;
    rc.m_WantedBits = 5001;
    rc.m_CplxrSum = 10;
    rc.m_TotalBits = 8000;
    rc.rc_frame_end(pic.as(P_SLICE, 1), 0, 38);
    EXPECT_EQ(rc.m_FrameCount, 1023 + 1);
    EXPECT_EQ(rc.m_WantedBits, 2500);
    EXPECT_EQ(rc.m_CplxrSum, 5);
    EXPECT_EQ(rc.m_TotalBits, 4000);
}

// The buffer model of APP_TYPE_REENCODE at 10 frames per second, 100 kbit/s.
class ReEncodeModel : public testing::Test {
protected:
    void SetUp() override {
        rc.m_AppType = APP_TYPE_REENCODE;
        rc.create(10, 30, 0, 51, 64, 64, 10, 8, 100, 1);
        rc.m_FrameCount = 60;  // past the key picture's spreading
        rc.m_FrameQP = 30;
    }
    // Books a P picture of the given kind and size; returns what was printed.
    std::string book(int frameType, int bits) {
        rc.m_ReEncFrameType = frameType;
        testing::internal::CaptureStdout();
        rc.rc_frame_end(pic.as(frameType == 0 ? I_SLICE : P_SLICE, frameType), bits, 38);
        return testing::internal::GetCapturedStdout();
    }
    TEncRateControl rc;
    Picture pic{64, 64, flat};
    const double R = 100000;
};

TEST_F(ReEncodeModel, LevelRisesByTwiceTheRateUpToItsCap) {
    rc.m_VbvLevel = 0;
    EXPECT_EQ(book(1, 5000), "");
    EXPECT_EQ(rc.m_VbvLevel, -2 * 10 * 5000 + 200000);
    EXPECT_EQ(rc.m_ReEncFrameFlag, 0);
    for (int i = 0; i < 50; ++i) book(1, 1000);
    EXPECT_EQ(rc.m_VbvLevel, 10 * 2 * 100000);  // F x 2 x R
}

TEST_F(ReEncodeModel, NonReferencePicturesAreDroppedAtMostTwiceInARow) {
    for (int frameType : {3, 4}) {
        rc.m_DropCount = 0;
        for (int k = 0; k < 3; ++k) {
            rc.m_VbvLevel = 1000;  // goes negative with any picture of more than 50 bits
            rc.m_BitOverflow = 0;
            const int32_t before = rc.m_VbvLevel;
            const double overflow = rc.m_BitOverflow;
            EXPECT_EQ(book(frameType, 3000), "");
            if (k < 2) {
                EXPECT_EQ(rc.m_ReEncFrameFlag, 1) << k;
                EXPECT_EQ(rc.m_DropCount, k + 1);
                EXPECT_EQ(rc.m_VbvLevel, before + 200000);  // its bits given back, plus 2R
                EXPECT_EQ(rc.m_ReEncFrameDetaQP, 0);
                EXPECT_EQ(rc.m_ReEncRaised, 0);
                EXPECT_NEAR(rc.m_BitOverflow, overflow + (3000 - 10000) - 3000, 1e-6);
            } else {
                EXPECT_EQ(rc.m_ReEncFrameFlag, 0) << "third in a row";
                EXPECT_EQ(rc.m_DropCount, 0);
            }
        }
    }
    // A picture of more than 0.6 R is dropped even with a full buffer; a
    // reference kind is not.
    rc.m_VbvLevel = 1 << 28;
    book(4, 61000);
    EXPECT_EQ(rc.m_ReEncFrameFlag, 1);
    book(1, 61000);
    EXPECT_EQ(rc.m_ReEncFrameFlag, 0);
}

TEST_F(ReEncodeModel, OversizedPicturesAreCodedAgainWithAHigherQp) {
    struct Case {
        int frameType, frameQp, maxQp;
        int bits;
        bool again;
        int deta;
    } cases[] = {
        {1, 30, 51, 400000, true, 4},  {2, 30, 51, 400000, true, 4},  {1, 30, 51, 300000, false, 0},
        {1, 30, 51, 300001, true, 0},  {1, 37, 51, 600000, true, 12}, {1, 38, 51, 400000, false, 0},
        {0, 38, 51, 400000, true, 4},  {0, 48, 51, 400000, true, 4},  {0, 49, 51, 400000, false, 0},
        {1, 30, 32, 400000, false, 0}, {1, 30, 33, 400000, true, 4},  // frame QP below the maximum - 2
    };
    for (const Case& c : cases) {
        rc.m_MaxQP = c.maxQp;
        rc.m_FrameQP = c.frameQp;
        rc.m_VbvLevel = 1 << 28;
        rc.m_ReEncRaised = 0;
        rc.m_ReEncFrameDetaQP = 0;
        const int bits = c.bits;
        const std::string out = book(c.frameType, bits);
        SCOPED_TRACE(testing::Message() << "type " << c.frameType << " qp " << c.frameQp << " bits " << bits);
        EXPECT_EQ(rc.m_ReEncFrameFlag, c.again ? 1 : 0);
        EXPECT_EQ(rc.m_ReEncRaised, c.again ? 1 : 0);
        EXPECT_EQ(rc.m_ReEncFrameDetaQP, c.deta);
        if (c.again) {
            char want[200];
            snprintf(want, sizeof(want),
                     "m_ReEncFrameType: %d, m_ReEncFrameDetaQP: %d\xA3\xAC"
                     "bits\xA3\xBA %d,maxbits: %f ",
                     c.frameType, c.deta, bits, 3 * R);
            EXPECT_EQ(out, want);
            EXPECT_EQ(out.find('\n'), std::string::npos);
        } else {
            EXPECT_EQ(out, "");
        }
    }
}

TEST_F(ReEncodeModel, SecondCodingOfARaisedPictureGetsTheStepAndIsNotRaisedAgain) {
    useStubs(rc, 1, {1000});
    rc.m_VbvLevel = 1 << 28;
    rc.m_LastAvgQP = 30;
    rc.m_FrameQP = 30;
    rc.m_CplxrSum = 100;
    rc.m_WantedBits = 100000;
    const std::string first = book(1, 400001);
    EXPECT_EQ(rc.m_ReEncFrameDetaQP, 4);
    EXPECT_FALSE(first.empty());
    const int base = rc.m_LastAvgQP;
    rc.rc_frame_start(pic.as(P_SLICE, 1), 0);
    EXPECT_EQ(rc.m_FrameQP, base + 4);
    // Still too large: the raise is refused while the flag stands, and the
    // next booking clears it.
    EXPECT_EQ(book(1, 400001), "");
    EXPECT_EQ(rc.m_ReEncFrameFlag, 0);
    EXPECT_EQ(rc.m_ReEncRaised, 0);
}

TEST(RateControlBooking, FixedQpTypesNeverRunTheBufferModel) {
    for (int app : {int(APP_TYPE_STILL), int(APP_TYPE_ANIMATION), int(APP_TYPE_DEFAULT)}) {
        TEncRateControl rc;
        rc.m_AppType = app;
        rc.create(10, 30, 30, 30, 64, 64, 10, 8, 100, 1);
        Picture pic(64, 64, flat);
        const int32_t level = rc.m_VbvLevel;
        testing::internal::CaptureStdout();
        for (int i = 0; i < 5; ++i) {
            rc.m_ReEncFrameType = 4;
            rc.rc_frame_end(pic.as(i == 0 ? I_SLICE : P_SLICE, i == 0 ? 0 : 4), 10000000, 38);
            EXPECT_EQ(rc.m_ReEncFrameFlag, 0);
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(rc.m_VbvLevel, level);
        EXPECT_EQ(rc.m_FrameCount, 5);
    }
}

// ---------------------------------------------------------------------------
// CTB QP

// A controller in the middle of a picture (frame count 5, frame QP q).
struct MidPicture {
    explicit MidPicture(int q = 30) : pic(64, 64, flat) {
        rc.create(25, 30, 0, 51, 704, 64, 1, 8, 1000, 1);
        rc.m_FrameCount = 5;
        rc.m_FrameOpen = 1;
        rc.m_SliceQP = q;
        rc.m_LastCtbQP = q;
        rc.m_CtbMinQP = 0;
        rc.m_CtbMaxQP = 51;
        rc.m_BlockCount = 11;
        rc.m_FrameCost = 11000;
        for (int i = 0; i < 11; ++i) rc.m_BlockCost[i] = 1000;
        rc.m_BitsPerCost = 1000;
        rc.m_BitsPerCostLeft = 1000;
        rc.m_CtbCount = 1;
        rc.m_RemainBits = -1;  // over budget: e is the frame QP (+1 for cheap blocks)
        rc.m_BlockCost[1] = 2000;
    }
    int estimate() { return rc.rc_slice_cu_estimate_qscale(pic.as(P_SLICE, 1), 0); }
    TEncRateControl rc;
    Picture pic;
};

TEST(RateControlCtbQp, TargetFollowsTheBitsLeftPerComplexity) {
    struct Case {
        double ratio;  // bits left per complexity / planned
        int qp;
    } cases[] = {{0.5, 32}, {0.59, 32}, {0.6, 31}, {0.7, 31}, {0.8, 31}, {0.85, 31}, {0.9, 30}, {1.0, 30},
                 {1.1, 30}, {1.15, 29}, {1.2, 29}, {1.3, 29}, {1.4, 29}, {1.5, 27},  {-3.0, 32}};
    for (const Case& c : cases) {
        MidPicture m;
        m.rc.m_BitsPerCostLeft = c.ratio * 1000;
        EXPECT_EQ(m.estimate(), c.qp) << c.ratio;
        EXPECT_EQ(m.rc.m_CtbQP, c.qp);
    }
}

TEST(RateControlCtbQp, EstimateBlendsTargetAndRateEstimate) {
    // last 30, target 34, e 30: (1360 + 720 + 31) / 64 = 32.
    MidPicture m;
    m.rc.m_BitsPerCostLeft = 500;
    EXPECT_EQ(m.estimate(), 32);
    // Over budget, a block of at most average cost: e = 31, giving 33.
    MidPicture cheap;
    cheap.rc.m_BlockCost[1] = 1100;  // average 11000 / 10
    cheap.rc.m_BitsPerCostLeft = 500;
    EXPECT_EQ(cheap.estimate(), 33);
    // Bits left: e from the scale; qscale(30) x 2 / (1000 / 1000) / 0.85 =
    // 16.16 gives 36 (12 + 6 log2 16.16), and (40 x 30 + 24 x 36 + 31) / 64 = 32.
    MidPicture left;
    left.rc.m_RemainBits = 1000;
    left.rc.m_CtbWanted = 900;
    left.rc.m_RateFactor = 2.02;
    left.rc.m_CplxrSum = 1000;
    EXPECT_EQ(left.estimate(), 32);
    EXPECT_DOUBLE_EQ(left.rc.m_CtbWanted, 1000);
    // A last CTB QP far from the blend: at most 4 away, then the CTB limits.
    MidPicture far;
    far.rc.m_LastCtbQP = 20;
    EXPECT_EQ(far.estimate(), 24);
    MidPicture top(50);
    top.rc.m_BitsPerCostLeft = 100;
    EXPECT_EQ(top.estimate(), 51);
    MidPicture bottom(2);
    bottom.rc.m_BitsPerCostLeft = 5000;
    bottom.rc.m_CtbMinQP = 1;
    EXPECT_EQ(bottom.estimate(), 1);
}

TEST(RateControlCtbQp, FirstCtbTakesTheFrameQpAndReservesHeaderBits) {
    MidPicture m;
    m.rc.m_CtbCount = 0;
    m.rc.m_WantedBits = 50000;
    m.rc.m_RemainBits = 8000;
    m.rc.m_SliceShare = 1.0;
    m.rc.m_HeaderBits[0] = 100;
    m.rc.m_HeaderBits[1] = 38;
    m.rc.m_LastCtbQP = 12;
    EXPECT_EQ(m.estimate(), 30);
    EXPECT_EQ(m.rc.m_LastCtbQP, 30);
    EXPECT_EQ(m.rc.m_CtbWanted, 42000);
    EXPECT_EQ(m.rc.m_RemainBits, 8000 - 38);
    // While at most one picture is booked, every CTB gets the frame QP.
    for (int n : {0, 1}) {
        MidPicture early;
        early.rc.m_FrameCount = n;
        early.rc.m_BitsPerCostLeft = 1;
        EXPECT_EQ(early.estimate(), 30);
        EXPECT_EQ(early.rc.m_RemainBits, -1);
    }
}

TEST(RateControlCtbQp, BookingUpdatesBitsLeftAndComplexityLeft) {
    MidPicture m;
    m.rc.m_CtbCount = 0;
    m.rc.m_RemainBits = 11000;
    m.rc.m_CostLeft = 11000;
    m.rc.m_CtbBits = 0;
    m.rc.m_CtbQpSum = 0;
    m.rc.m_CplxrSum = 10;
    m.rc.m_CplxEq = 2;
    EXPECT_EQ(m.rc.rc_slice_cu_end(&m.pic.pic, 3000, 0, 33), 0);
    EXPECT_EQ(m.rc.m_LastCtbQP, 33);
    EXPECT_EQ(m.rc.m_CtbCount, 1);
    EXPECT_EQ(m.rc.m_RemainBits, 8000);
    EXPECT_EQ(m.rc.m_CtbBits, 3000);
    EXPECT_EQ(m.rc.m_CtbQpSum, 33);
    EXPECT_EQ(m.rc.m_CostLeft, 10000);
    EXPECT_EQ(m.rc.m_BitsPerCostLeft, 0.8);
    EXPECT_NEAR(m.rc.m_CplxrSum, 10 + qscale(33) * 3000 / 2, 1e-9);
    // The last CTB leaves the per-complexity figure alone.
    m.rc.m_CtbCount = 10;
    m.rc.rc_slice_cu_end(&m.pic.pic, 1000, 0, 33);
    EXPECT_EQ(m.rc.m_BitsPerCostLeft, 0.8);
    EXPECT_EQ(m.rc.m_CostLeft, 10000);
}

// Wavefront rows book their CTBs out of raster order: the complexity left
// loses the block cost of the CTB booked (its address), and the estimate of
// an over-budget CTB looks at its own block.  Eleven CTBs (one row of 704
// samples) with block costs 100, 200, .. 1100, booked in the order rows
// finish (4 before 2 before 1 ...).
TEST(RateControlCtbQp, CtbsAreBookedAndEstimatedAtTheirAddress) {
    MidPicture m;
    for (int i = 0; i < 11; ++i) m.rc.m_BlockCost[i] = 100 * (i + 1);
    m.rc.m_FrameCost = 6600;
    m.rc.m_CtbCount = 0;
    m.rc.m_RemainBits = 66000;
    m.rc.m_CostLeft = 6600;
    const int order[] = {0, 1, 4, 2, 7, 3, 5, 10, 6, 8};
    double left = 6600;
    for (int addr : order) {
        SCOPED_TRACE(addr);
        m.rc.rc_slice_cu_end(&m.pic.pic, 1000, 0, 30, addr);
        left -= 100 * (addr + 1);
        EXPECT_EQ(m.rc.m_CostLeft, left);
        EXPECT_DOUBLE_EQ(m.rc.m_BitsPerCostLeft, m.rc.m_RemainBits / left);
    }
    // Over budget: CTB 9 (cost 1000) is above the average 6600 / 10 and keeps
    // the frame QP as its rate estimate; CTB 2 (300) is below and gets one
    // more, whatever the count of CTBs booked says.
    for (int addr : {9, 2}) {
        MidPicture over;
        for (int i = 0; i < 11; ++i) over.rc.m_BlockCost[i] = 100 * (i + 1);
        over.rc.m_FrameCost = 6600;
        over.rc.m_CtbCount = 9;  // raster order would read block 9 for both
        over.rc.m_BitsPerCostLeft = 500;  // target 34
        const int e = addr == 9 ? 30 : 31;
        EXPECT_EQ(over.rc.rc_slice_cu_estimate_qscale(over.pic.as(P_SLICE, 1), 0, addr),
                  (40 * 34 + 24 * e + 31) / 64)
            << addr;
    }
}

// Whole pictures with the estimate and booking per CTB: QPs stay in 0..51,
// move at most 4 from CTB to CTB (so cu_qp_delta stays well inside -26..25),
// and rise when the CTBs spend more than planned, fall when they spend less.
TEST(RateControlCtbQp, PictureRunFollowsTheSpending) {
    struct Run {
        double spend;  // coded bits per CTB relative to plan
        int lastQp;    // CTB QP at the end of the third picture
    };
    std::vector<Run> runs = {{4.0, 0}, {1.0, 0}, {0.25, 0}};
    for (Run& run : runs) {
        TEncRateControl rc;
        rc.create(25, 30, 0, 51, 704, 576, 1, 8, 2000, 1);
        Picture pic(704, 576, flat);
        useStubs(rc, 11, std::vector<uint32_t>(99, 500));
        int frameQp = 0;
        for (int f = 0; f < 3; ++f) {
            const SLICE_TYPE type = f == 0 ? I_SLICE : P_SLICE;
            rc.rc_frame_start(pic.as(type, f == 0 ? 0 : 1), f, nullptr);
            frameQp = rc.m_FrameQP;
            int last = frameQp, bits = 0;
            for (int c = 0; c < rc.m_BlockCount; ++c) {
                const int qp = rc.rc_slice_cu_estimate_qscale(&pic.pic, 0);
                ASSERT_GE(qp, 0);
                ASSERT_LE(qp, 51);
                ASSERT_LE(std::abs(qp - last), 4) << "picture " << f << " CTB " << c;
                const int planned = int(rc.m_TargetBits / rc.m_BlockCount);
                const int ctbBits = int(run.spend * planned * std::pow(2.0, (frameQp - qp) / 6.0));
                rc.rc_slice_cu_end(&pic.pic, ctbBits, 0, qp);
                bits += ctbBits;
                last = qp;
            }
            run.lastQp = last;
            rc.rc_frame_end(&pic.pic, bits, 38);
        }
        if (run.spend > 1) {
            EXPECT_GT(run.lastQp, frameQp);
        }
        if (run.spend < 1) {
            EXPECT_LT(run.lastQp, frameQp);
        }
    }
    EXPECT_GT(runs[0].lastQp, runs[1].lastQp);
    EXPECT_GT(runs[1].lastQp, runs[2].lastQp);
}

// The fixed-QP types never open a picture: per CTB (the wavefront path asks)
// the estimate gives their QP exactly, over any number of pictures.
TEST(RateControlCtbQp, FixedQpTypesGiveTheirQpToEveryCtb) {
    for (int app : {int(APP_TYPE_STILL), int(APP_TYPE_ANIMATION)}) {
        for (int q : {0, 22, 51}) {
            TEncRateControl rc;
            rc.m_AppType = app;
            rc.create(10, 30, q, q, 200, 130, 1, 1, 0, 1);
            Picture pic(200, 136, flat);
            for (int f = 0; f < 6; ++f) {
                const int type = f == 0 ? 0 : 1 + f % 4;
                for (int c = 0; c < 12; ++c) {
                    ASSERT_EQ(rc.rc_slice_cu_estimate_qscale(pic.as(type ? P_SLICE : I_SLICE, type), 0), q);
                    rc.rc_slice_cu_end(&pic.pic, 5000, 0, q);
                }
                rc.rc_frame_end(&pic.pic, 60000, 38);
                EXPECT_EQ(rc.m_CtbCount, 0);
                EXPECT_EQ(rc.m_ReEncFrameFlag, 0);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Adaptive quantisation

TEST(RateControlAq, EnergyMeasuresOnCraftedBlocks) {
    uint8_t block[16 * 20];
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x) block[y * 20 + x] = ((x + y) & 1) ? 255 : 0;
    const uint64_t v = pixel_var(block, 20, 16);
    EXPECT_EQ(uint32_t(v), 128u * 255);
    EXPECT_EQ(uint32_t(v >> 32), 128u * 255 * 255);
    EXPECT_EQ(pixel_var(block, 20, 0), 0u);
    EXPECT_EQ(pixel_var(block, 20, -3), 0u);
    // Sum of squares minus squared sum / 256 (luma) or / 64 (chroma).
    EXPECT_EQ(acEnergyPlane(block, 20, 0), 128u * 65025 - (32640u * 32640 >> 8));
    EXPECT_EQ(acEnergyPlane(block, 20, 1), 32u * 65025 - (8160u * 8160 >> 6));
    uint8_t flatBlock[16 * 16];
    memset(flatBlock, 77, sizeof(flatBlock));
    for (int plane = 0; plane < 3; ++plane) EXPECT_EQ(acEnergyPlane(flatBlock, 16, plane), 0u);
    // A ramp of 0..15 per row: sum of squares 16 x 1240, sum 16 x 120.
    uint8_t ramp[16 * 16];
    for (int i = 0; i < 256; ++i) ramp[i] = uint8_t(i % 16);
    EXPECT_EQ(acEnergyPlane(ramp, 16, 0), 16u * 1240 - ((16u * 120) * (16u * 120) >> 8));

    // The CU energy adds both chroma planes at half the position.
    Picture pic(
        64, 64, [](int x, int y) { return uint8_t(x >= 16 && x < 32 && y >= 32 && y < 48 ? ((x + y) & 1) * 255 : 9); },
        false, [](int x, int y) { return uint8_t(x >= 8 && x < 16 && y >= 16 && y < 24 ? x * 4 : 50); });
    uint32_t chromaEnergy = 0;
    {
        uint64_t s = 0, q = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 8; x < 16; ++x) {
                s += x * 4;
                q += (x * 4) * (x * 4);
            }
        chromaEnergy = uint32_t(q - (s * s >> 6));
    }
    EXPECT_EQ(acEnergyCu(&pic.pic, 16, 32), acEnergyPlane(block, 20, 0) + 2 * chromaEnergy);
    EXPECT_EQ(acEnergyCu(&pic.pic, 0, 0), 0u);
}

TEST(RateControlAq, OffsetsOfA48By48Picture) {
    // Interior blocks: (0,0), (1,0), (0,1), (1,1); block (1,0) textured.
    Picture pic(48, 48, [](int x, int y) { return uint8_t(x >= 16 && x < 32 && y < 16 ? ((x + y) & 1) * 200 : 60); });
    TEncRateControl rc;
    rc.create(25, 30, 22, 22, 48, 48, 1, 1, 0, 1);
    rc.rc_calc_adaptive_quant_frame(&pic.pic);
    const uint32_t energy = acEnergyCu(&pic.pic, 16, 0);
    EXPECT_EQ(energy, 128u * 40000 - (25600u * 25600 >> 8));
    const double aTex = std::pow(double(energy + 1), 0.1), aFlat = 1.0;
    const double s1 = 3 * aFlat + aTex, s2 = 3 * aFlat * aFlat + aTex * aTex;
    const double m1 = s1 / 9, m2 = s2 / 9;  // nine blocks, edge blocks included
    const double strength = double(1.2f) * m1, centre = m1 + (m2 - 11) * -0.5 / m1;
    const float expFlat = float((float(aFlat) - centre) * strength);
    const float expTex = float((double(float(aTex)) - centre) * strength);
    const float want[9] = {expFlat, expTex, 0, expFlat, expFlat, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(rc.m_pAqOffset[i], want[i]) << i;
    EXPECT_FLOAT_EQ(rc.m_pAqActivity[1], float(aTex));
    EXPECT_GT(rc.m_pAqOffset[1], rc.m_pAqOffset[0]);  // more AC energy, higher QP

    // The CTB's QP: 22 + mean offset over its nine blocks + 0.5, truncated.
    TAddr ctb = {0, 0, 0, 1, 1, 1};
    const double mean = (3.0 * expFlat + expTex) / 9;
    EXPECT_EQ(rc.rc_calc_qp_for_cu(&ctb, 22.0), int(22.0 + mean + 0.5));
}

TEST(RateControlAq, NarrowPicturesAndPicturesWithoutSetUpHaveZeroOffsets) {
    for (int w : {16, 8}) {
        Picture pic(w, 64, texture);
        TEncRateControl rc;  // no create: sized from the picture
        rc.rc_calc_adaptive_quant_frame(&pic.pic);
        ASSERT_NE(rc.m_pAqOffset, nullptr);
        EXPECT_EQ(rc.m_Width, w);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(rc.m_pAqOffset[i], 0.0f) << w;
        TAddr ctb = {0, 0, 0, 1, 1, 1};
        EXPECT_EQ(rc.rc_calc_qp_for_cu(&ctb, 27.4), 27);
        EXPECT_EQ(rc.rc_calc_qp_for_cu(&ctb, 27.5), 28);
    }
    Picture pic(96, 96, texture);
    TEncRateControl rc;
    rc.rc_calc_adaptive_quant_frame(&pic.pic);
    for (int i = 0; i < 36; ++i) {
        const bool interior = i % 6 < 5 && i / 6 < 5;
        if (!interior) {
            EXPECT_EQ(rc.m_pAqOffset[i], 0.0f) << i;
        }
    }
}

TEST(RateControlAq, CtbQpAveragesItsBlocksCutAtThePictureEdge) {
    TEncRateControl rc;
    rc.create(25, 30, 20, 20, 80, 70, 1, 1, 0, 1);                  // W16 5, H16 5
    for (int i = 0; i < 25; ++i) rc.m_pAqOffset[i] = float(i % 5);  // column number
    struct Case {
        int ctbX, ctbY;
        double base;
        int qp;
    } cases[] = {
        {0, 0, 30, 32},     // columns 0..3: mean 1.5, 30 + 1.5 + 0.5 = 32
        {1, 0, 30, 34},     // column 4 only: 34.5 -> 34
        {1, 1, 30.2, 34},   // row 4 of column 4
        {1, 0, 48, 51},     // limited to 51
        {0, 0, -5, 0},      // and to 0
        {0, 1, 10.49, 12},  // 10.49 + 1.5 + 0.5 = 12.49
    };
    for (const Case& c : cases) {
        TAddr ctb = {c.ctbX, c.ctbY, 0, 0, 0, 0};
        EXPECT_EQ(rc.rc_calc_qp_for_cu(&ctb, c.base), c.qp) << c.ctbX << "," << c.ctbY << " base " << c.base;
    }
}

}  // namespace
