// The CTB encoder's per-CTB set-up (initCtb) on a real encoder's
// parameters: the CTB's QP (the picture's, a wavefront row's rate estimate,
// or the adaptive QP where cu_qp_delta can carry it), the lambdas, the
// early-skip thresholds, the MVD cost row, the mvp and ref_idx costs from
// the live CABAC contexts, and that I slices leave the inter fields alone;
// the coding-unit tree an edge CTB is given; and the rate-control plug-in's
// call after every CTB of one thread.
#include <gtest/gtest.h>

#include "RcBase.h"
#include "cabacContexts.h"
#include "ctbEncoder.h"
#include "encoderTestSupport.h"
#include "mvdCostTable.h"
#include "refManager.h"

namespace {

using namespace enc_test;

// Opens the CTB encoder's context bytes to the test.
class CtbEncProbe : public CCtbEnc {
public:
    explicit CtbEncProbe(TEncParam* p) : CCtbEnc(p) {}
    uint8_t* contexts() { return const_cast<uint8_t*>(m_pSbac->GetContexts()); }
};

constexpr uint32_t kUntouched = 0xDEAD;

struct InitCase {
    const char* name;
    SLICE_TYPE slice;
    int paramQp;          // the parameters' iQp (the picture's QP)
    int override;         // a wavefront row's rate estimate, -1 none
    int quality;          // iQualityFactor
    int cuQpDelta;        // bCuQpDelta
    int qpArg;            // the QP handed to the CTB
    int refs0, refs1;     // reference pictures in list 0 and 1
    int qp, qpC;          // expected CTB QPs
    int skip[8];          // expected aiSkipThresh[1..8]
    int mvdOffset;        // expected pMvdCost - pMvdCostSet (529 entries per QP row)
    uint32_t mvp[2];      // expected uiMvpIdxBits in units of the sqrt lambda
    uint32_t refBits[4];  // expected uiRefIdxBits[0][0..3] in units of the sqrt lambda, kUntouched kept
};

// Context states the costs are read from: mvp_l0_flag in state 10 with MPS
// 1 (bin 1 costs 16708, bin 0 57371 units of 1/32768 bit); ref_idx bin 0 in
// state 5 with MPS 0 (23196 / 44891); ref_idx bin 1 in state 30 with MPS 1
// (5244 / 106627).  A cost is (cost + 16384) >> 15 whole bits times the
// sqrt lambda, and ref_idx bins past the second are bypass bits.
constexpr uint8_t kMvpCtx = 2 * 10 + 1, kRefCtx0 = 2 * 5, kRefCtx1 = 2 * 30 + 1;

TEST(CtbEncoderInit, PerCtbSetUp) {
    const uint32_t U = kUntouched;
    const InitCase cases[] = {
        {"P, QP 22, one reference", P_SLICE, 22, -1, 0, 0, 0, 1, 0, 22, 22,
         {153, 153, 80, 45, 250, 160, 160, 160}, 11902, {2, 1}, {0, U, U, U}},
        {"P, QP 37, three references", P_SLICE, 37, -1, 0, 1, 0, 3, 0, 37, 34,
         {863, 863, 453, 255, 1000, 640, 640, 640}, 19837, {2, 1}, {1, 5, 2, U}},
        {"P, QP 51, four references", P_SLICE, 51, -1, 0, 1, 0, 4, 0, 51, 45,
         {4348, 4348, 2281, 1283, 3563, 2281, 2281, 2281}, 27243, {2, 1}, {1, 5, 3, 3}},
        {"P, two references, row estimate 26", P_SLICE, 30, 26, 0, 1, 0, 2, 0, 26, 26,
         {242, 242, 127, 71, 397, 254, 254, 254}, 14018, {2, 1}, {1, 1, U, U}},
        {"adaptive QP 41 with cu_qp_delta", P_SLICE, 30, -1, 60, 1, 41, 1, 0, 41, 36,
         {1369, 1369, 718, 404, 1260, 806, 806, 806}, 21953, {2, 1}, {0, U, U, U}},
        {"adaptive QP 41 over a row estimate", P_SLICE, 30, 26, 60, 1, 41, 1, 0, 41, 36,
         {1369, 1369, 718, 404, 1260, 806, 806, 806}, 21953, {2, 1}, {0, U, U, U}},
        {"adaptive QP without cu_qp_delta: the picture's QP", P_SLICE, 30, -1, 60, 0, 41, 1, 0, 30, 29,
         {384, 384, 202, 113, 561, 359, 359, 359}, 16134, {2, 1}, {0, U, U, U}},
        {"adaptive QP 60 is kept to 51", P_SLICE, 30, -1, 60, 1, 60, 1, 0, 51, 45,
         {4348, 4348, 2281, 1283, 3563, 2281, 2281, 2281}, 27243, {2, 1}, {0, U, U, U}},
        {"I slice leaves the inter fields alone", I_SLICE, 30, -1, 0, 1, 0, 0, 0, 30, 29,
         {U, U, U, U, U, U, U, U}, -1, {U, U}, {U, U, U, U}},
    };

    TEncConfigExt cfg = extConfig(APP_TYPE_DEFAULT, 128, 128, 30);
    IHevcEncode* enc = createHevcEncoder(&cfg);
    ASSERT_NE(enc, nullptr);
    TEncParam* p = const_cast<TEncParam*>(static_cast<CHevcEncode*>(enc)->param());
    ASSERT_EQ(p->pMvdCostTable->iNumEntries, 529);
    int16_t sqrtRow[52], lambdaRow[52];
    for (int q = 0; q < 52; ++q) {
        sqrtRow[q] = static_cast<int16_t>(3 + q);
        lambdaRow[q] = static_cast<int16_t>(1000 + q);
    }
    p->pSqrtLambdaRow = sqrtRow;
    p->pLambdaRow = lambdaRow;
    p->pMvdCostSet = p->pMvdCostTable->apCostSet[0];
    {
        CtbEncProbe ctb(p);
        ASSERT_TRUE(ctb.isValid());
        ctb.contexts()[CTX_MVP_L0_FLAG] = kMvpCtx;
        ctb.contexts()[CTX_REF_IDX_L0] = kRefCtx0;
        ctb.contexts()[CTX_REF_IDX_L0 + 1] = kRefCtx1;
        TAddr addr = {1, 1, 3, 1, 1, 1};
        for (const InitCase& c : cases) {
            SCOPED_TRACE(c.name);
            p->eSliceType = c.slice;
            p->iQp = c.paramQp;
            p->iQualityFactor = c.quality;
            p->bCuQpDelta = c.cuQpDelta;
            p->pRefPicList->aiNumRefIdx[0] = c.refs0;
            p->pRefPicList->aiNumRefIdx[1] = c.refs1;
            ctb.setCtbQp(c.override);
            TCtbInfo* info = ctb.ctbInfo();
            tME* me = info->pMe;
            for (int& t : info->aiSkipThresh) t = static_cast<int>(U);
            me->pMvdCost = nullptr;
            me->uiMvpIdxBits[0] = me->uiMvpIdxBits[1] = U;
            for (auto& row : me->uiRefIdxBits)
                for (auto& bits : row) bits = U;
            info->iPrevQp = 24;
            info->pCurAddr = &addr;

            ctb.initCtb(c.qpArg);

            EXPECT_EQ(info->iQp, c.qp);
            EXPECT_EQ(info->iQpC, c.qpC);
            EXPECT_EQ(info->iCodedQp, c.qp);
            EXPECT_EQ(info->iDQp, c.qp - 24);
            EXPECT_EQ(info->bDQpDone, c.cuQpDelta == 0);
            EXPECT_EQ(info->iSqrtLambda, 3 + c.qp);
            EXPECT_EQ(me->iSqrtLambda, 3 + c.qp);
            EXPECT_EQ(info->iLambda, 1000 + c.qp);
            const uint32_t unit = c.slice == I_SLICE ? 1 : static_cast<uint32_t>(3 + c.qp);
            for (int k = 0; k < 8; ++k) EXPECT_EQ(info->aiSkipThresh[k + 1], c.skip[k]) << "entry " << k + 1;
            if (c.mvdOffset < 0)
                EXPECT_EQ(me->pMvdCost, nullptr);
            else
                EXPECT_EQ(me->pMvdCost - p->pMvdCostSet, c.mvdOffset);
            for (int k = 0; k < 2; ++k)
                EXPECT_EQ(me->uiMvpIdxBits[k], c.mvp[k] == U ? U : c.mvp[k] * unit) << "mvp " << k;
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(me->uiRefIdxBits[0][k], c.refBits[k] == U ? U : c.refBits[k] * unit) << "ref_idx " << k;
            // List 1 is empty: a P slice sets its entry 0 to 0, an I slice nothing.
            EXPECT_EQ(me->uiRefIdxBits[1][0], c.slice == I_SLICE ? U : 0u);
            EXPECT_EQ(me->uiRefIdxBits[1][1], U);
        }
    }
    p->pSqrtLambdaRow = nullptr;
    p->pLambdaRow = nullptr;
    destroyHevcEncoder(enc);
}

// Each CTB gets the coding-unit tree cut to its own extent: at 136 x 72 the
// last CTB column and row hold 8 samples, so the 32x32 quarters right of and
// below the first lie outside the picture exactly in the trees of the last
// column and of the last row.
TEST(CtbEncoderInit, EdgeCtbsGetTheTreeCutToTheirExtent) {
    TEncConfigExt cfg = extConfig(APP_TYPE_ANIMATION, 136, 72, 30);
    IHevcEncode* enc = createHevcEncoder(&cfg);
    ASSERT_NE(enc, nullptr);
    TEncParam* p = const_cast<TEncParam*>(static_cast<CHevcEncode*>(enc)->param());
    p->eSliceType = I_SLICE;
    {
        CCtbEnc ctb(p);
        ASSERT_TRUE(ctb.isValid());
        for (int lastRow : {0, 1}) {
            for (int lastCol : {0, 1}) {
                SCOPED_TRACE(std::string(lastRow ? "last row, " : "first row, ") +
                             (lastCol ? "last column" : "first column"));
                TAddr addr{};
                addr.ctbX = lastCol ? 2 : 0;
                addr.ctbY = lastRow;
                addr.ctbAddr = 3 * addr.ctbY + addr.ctbX;
                addr.isLastCtbCol = lastCol;
                addr.isLastCtbRow = lastRow;
                addr.isLastCtbInSlice = lastCol && lastRow;
                ctb.ctbInfo()->pCurAddr = &addr;
                ctb.initCtb(30);
                const TCodingUnit* root = ctb.ctbInfo()->pRootCu;
                ASSERT_NE(root, nullptr);
                EXPECT_EQ(root->bCuCrossBorder, lastRow || lastCol);
                EXPECT_FALSE(root->apChildCu[0]->bCuOutside);
                EXPECT_EQ(root->apChildCu[1]->bCuOutside, lastCol == 1);
                EXPECT_EQ(root->apChildCu[2]->bCuOutside, lastRow == 1);
                EXPECT_EQ(root->apChildCu[3]->bCuOutside, lastRow || lastCol);
            }
        }
    }
    destroyHevcEncoder(enc);
}

// The fixed-QP plug-in with a count of its per-CTB calls.
class CountingRc : public CEncRCDisable {
public:
    explicit CountingRc(TEncParam* p) : CEncRCDisable(p) {}
    void RCUpdateCTU() override { ++ctbs; }
    int ctbs = 0;
};

TEST(CtbEncoderInit, RateControlPluginHearsOfEveryCtbOfOneThread) {
    // 200x136: 4 x 3 CTBs.  Wavefront rows do not call it.
    for (int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        TEncConfigExt cfg = extConfig(APP_TYPE_ANIMATION, 200, 136, 30, threads);
        CHevcEncode* enc = static_cast<CHevcEncode*>(createHevcEncoder(&cfg));
        ASSERT_NE(enc, nullptr);
        TEncParam* p = const_cast<TEncParam*>(enc->param());
        CEncRCBase* own = p->pRcPlugin;
        CountingRc counting(p);
        p->pRcPlugin = &counting;
        Picture pic(200, 136);
        fillPicture(pic, 0);
        ZU265Picture in, out;
        memset(&in, 0, sizeof(in));
        in.iFrameType = FRAME_TYPE_KEY;
        in.pYuv = &pic.yuv;
        ZU265Nal* nals = nullptr;
        int n = 0;
        EXPECT_GT(enc->encodeFrame(&nals, &n, &in, &out), 1);
        EXPECT_EQ(counting.ctbs, threads == 1 ? 12 : 0);
        p->pRcPlugin = own;
        destroyHevcEncoder(enc);
    }
}

}  // namespace
