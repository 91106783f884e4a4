// Input picture manager: POC, slice type, temporal layer, QP offset, key and
// reference status per frame type and GOP size; key requests; anchors; the
// copy into the coded-size buffer with edge replication; refused pictures.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "ZU265EncDef.h"
#include "encParam.h"
#include "gopStructure.h"
#include "addressSpaceCap.h"
#include "h265Result.h"
#include "inputPicManager.h"
#include "memAlloc.h"

using namespace h265_codec;

namespace {

// A caller picture: planes filled with a pattern that tells samples apart.
struct SourcePicture {
    // Planes are stored with rows longer than the picture by pad samples, and chroma at half size
    // rounded up. Each sample's value depends on its row and column (luma row 2, column 3 holds
    // 17, wrapping at 256), so a sample copied from the wrong place is detected.
    SourcePicture(int w, int h, int pad = 3) : width(w), height(h) {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        y.resize(static_cast<size_t>((w + pad) * h));
        u.resize(static_cast<size_t>((cw + pad) * ch));
        v.resize(u.size());
        for (int r = 0; r < h; r++)
            for (int c = 0; c < w; c++) y[r * (w + pad) + c] = static_cast<uint8_t>((r * 7 + c) & 0xFF);
        for (int r = 0; r < ch; r++)
            for (int c = 0; c < cw; c++) {
                u[r * (cw + pad) + c] = static_cast<uint8_t>((r * 5 + c + 1) & 0xFF);
                v[r * (cw + pad) + c] = static_cast<uint8_t>((r * 3 + c + 2) & 0xFF);
            }
        // Sets width, height, the three plane pointers and the luma, Cb and Cr strides, in the
        // struct's member order.
        yuv = {w, h, y.data(), u.data(), v.data(), w + pad, cw + pad, cw + pad};
        // Zeroing leaves the frame type, requested slice type, alpha flag and user values at 0
        // until a test sets them.
        memset(&pic, 0, sizeof(pic));
        pic.pYuv = &yuv;
    }
    int width, height;
    std::vector<uint8_t> y, u, v;
    ZU265YUV yuv;
    ZU265Picture pic;
};

class InputPicTest : public testing::Test {
protected:
    void SetUp() override { pool = createMemPool(); ASSERT_NE(pool, nullptr); }
    void TearDown() override {
        // The manager is released before the GOP structure it was built with, and both are
        // released before the check that the pool has no block left.
        mgr.reset();
        gop.reset();
        for (int k = 0; k < kMemPoolClassNum; k++) EXPECT_EQ(pool->apUsedList[k], nullptr) << k;
        deleteMemPool(pool);
    }

    // Fills the GOP configuration and the encoder parameters with the same non-reference layer and
    // intra period, since each object is built from its own struct. The coded size defaults to
    // 104x56, larger than the 100x50 source.
    void build(int log2Gop, int appType = APP_TYPE_DEFAULT, int nonRefLayer = 3, int w = 104,
               int h = 56, int period = 30) {
        memset(&cfg, 0, sizeof(cfg));
        FillDefaultCfgs(&cfg, static_cast<ZU265EncAppType>(appType));
        cfg.iLog2GopSize = log2Gop;
        cfg.iMaxRefNum = 3;
        cfg.iNonRefTemporalLayer = nonRefLayer;
        cfg.aiPeriod[0] = period;
        gop = std::make_unique<GopStructure>(&cfg, pool);
        ASSERT_EQ(gop->createResult(), H265_OK);
        memset(&param, 0, sizeof(param));
        param.eAppType = appType;
        param.iNonRefTemporalLayer = nonRefLayer;
        param.aiPeriod[0] = period;
        param.iPicWidth = w;
        param.iPicHeight = h;
        param.pMemPool = pool;
        mgr = std::make_unique<CInputPicManageP>(&param, gop.get());
        ASSERT_EQ(mgr->init(), H265_OK);
    }

    // Every call reuses the one source picture, changing only its frame type and requested slice
    // type.
    TInputPic* feed(EmFrameType type, int requestedSliceType = 0) {
        src.pic.iFrameType = type;
        src.pic.iSliceType = requestedSliceType;
        return mgr->onNewInputPic(&src.pic);
    }

    TMemPool* pool = nullptr;
    TEncConfigExt cfg;
    TEncParam param;
    std::unique_ptr<GopStructure> gop;
    std::unique_ptr<CInputPicManageP> mgr;
    SourcePicture src{100, 50};
};

}  // namespace

// For each GOP size, feeds a key picture and then ten P_T1B pictures. POCs run 0 to 10, every
// picture is a reference with QP offset 0, and each points at the table entry of POC modulo G, or
// at key entry G for the first. Example: with G = 4, POC 6 uses entry 6 & 3 = 2.
TEST_F(InputPicTest, KeyThenP_T1BPicturesPerGopSize) {
    for (int log2Gop = 0; log2Gop <= 3; log2Gop++) {
        SCOPED_TRACE(testing::Message() << "GOP " << (1 << log2Gop));
        build(log2Gop);
        const int G = 1 << log2Gop;
        // The GOP structure's own lambda index of each position survives
        // the per-picture rewrite of the entry.
        std::vector<int> lambdaIdx;
        // Saved before any picture is fed, because feeding rewrites the entry's layer, slice type,
        // QP offset, position (0) and set index (-1).
        for (int p = 0; p <= G; p++) lambdaIdx.push_back(gop->pPicInGopTab[p].iLambdaIdx);
        for (int n = 0; n < 11; n++) {
            SCOPED_TRACE(n);
            TInputPic* pic = feed(n == 0 ? FRAME_TYPE_KEY : FRAME_TYPE_P_T1B);
            ASSERT_NE(pic, nullptr);
            EXPECT_EQ(pic->iPoc, n);
            EXPECT_EQ(pic->eSliceType, n == 0 ? I_SLICE : P_SLICE);
            EXPECT_EQ(pic->bIsIntra, n == 0);
            EXPECT_EQ(pic->bIsRef, 1);
            EXPECT_EQ(pic->iQpOffset, 0);
            const TPicInGop* expectEntry = n == 0 ? &gop->pPicInGopTab[G] : &gop->pPicInGopTab[n & (G - 1)];
            EXPECT_EQ(pic->pPicInGop, expectEntry);
            EXPECT_EQ(pic->pPicInGop->iTemporalLayer, n == 0 ? 0 : 1);
            EXPECT_EQ(pic->pPicInGop->eSliceType, pic->eSliceType);
            EXPECT_EQ(pic->pPicInGop->iQpOffset, 0);
            EXPECT_EQ(pic->pPicInGop->iPosInGop, 0);
            EXPECT_EQ(pic->pPicInGop->iStRpsIdx, -1);
            EXPECT_EQ(pic->pPicInGop->iLambdaIdx, lambdaIdx[n == 0 ? G : (n & (G - 1))]);
            // The manager also writes each picture's POC and slice type into param.
            EXPECT_EQ(param.iPoc, n);
            EXPECT_EQ(param.eSliceType, pic->eSliceType);
        }
    }
}

// Each row feeds a key picture and then the tested one, which gets POC 1 unless it is a key
// picture that restarts at 0. In every row the picture is a non-reference only when its layer
// equals the non-reference layer and that layer is not 0.
TEST_F(InputPicTest, FrameTypeTable) {
    const struct {
        int appType, nonRefLayer;
        EmFrameType type;
        int layer;
        SLICE_TYPE slice;
        int isRef;
    } table[] = {
        {APP_TYPE_DEFAULT, 3, FRAME_TYPE_P_T0, 0, P_SLICE, 1},
        {APP_TYPE_DEFAULT, 3, FRAME_TYPE_P_T1, 1, P_SLICE, 1},
        {APP_TYPE_DEFAULT, 3, FRAME_TYPE_P_T2, 2, P_SLICE, 1},
        {APP_TYPE_DEFAULT, 3, FRAME_TYPE_P_T1B, 1, P_SLICE, 1},
        // Re-encoding keeps frame type 2 on the base layer.
        {APP_TYPE_REENCODE, 3, FRAME_TYPE_P_T1, 0, P_SLICE, 1},
        {APP_TYPE_REENCODE, 1, FRAME_TYPE_P_T1, 0, P_SLICE, 1},
        {APP_TYPE_REENCODE, 3, FRAME_TYPE_P_T1B, 1, P_SLICE, 1},
        // With layer 1 not kept, frame types 2 and 4 are not references.
        {APP_TYPE_DEFAULT, 1, FRAME_TYPE_P_T1, 1, P_SLICE, 0},
        {APP_TYPE_DEFAULT, 1, FRAME_TYPE_P_T1B, 1, P_SLICE, 0},
        {APP_TYPE_DEFAULT, 1, FRAME_TYPE_P_T2, 2, P_SLICE, 1},
        {APP_TYPE_DEFAULT, 2, FRAME_TYPE_P_T2, 2, P_SLICE, 0},
        // Layer 0 is always kept, even when named the non-reference layer.
        {APP_TYPE_DEFAULT, 0, FRAME_TYPE_P_T0, 0, P_SLICE, 1},
        {APP_TYPE_DEFAULT, 0, FRAME_TYPE_KEY, 0, I_SLICE, 1},
    };
    for (const auto& r : table) {
        SCOPED_TRACE(testing::Message() << "app " << r.appType << " nonRef " << r.nonRefLayer << " type "
                                        << r.type);
        build(3, r.appType, r.nonRefLayer);
        ASSERT_NE(feed(FRAME_TYPE_KEY), nullptr);
        TInputPic* pic = feed(r.type);
        ASSERT_NE(pic, nullptr);
        EXPECT_EQ(pic->iFrameType, r.type);
        EXPECT_EQ(pic->pPicInGop->iTemporalLayer, r.layer);
        EXPECT_EQ(pic->eSliceType, r.slice);
        EXPECT_EQ(pic->bIsRef, r.isRef);
        EXPECT_EQ(pic->iQpOffset, 0);
        EXPECT_EQ(pic->iPoc, r.type == FRAME_TYPE_KEY ? 0 : 1);
    }
}

TEST_F(InputPicTest, KeyRequestsRestartThePoc) {
    build(2);
    const struct {
        EmFrameType type;
        int requestSlice;   // the picture's own request (1 asks for a key picture)
        bool requestBefore; // onKeyFrameRequest before the picture
        int poc;
        SLICE_TYPE slice;
    } seq[] = {
        {FRAME_TYPE_KEY, 0, false, 0, I_SLICE},  {FRAME_TYPE_P_T1B, 0, false, 1, P_SLICE},
        {FRAME_TYPE_P_T1B, 0, false, 2, P_SLICE},
        // One picture consumes a request: the next is POC 0, the one after POC 1.
        {FRAME_TYPE_P_T1B, 0, true, 0, I_SLICE}, {FRAME_TYPE_P_T1B, 0, false, 1, P_SLICE},
        // The picture's own request.
        {FRAME_TYPE_P_T0, 1, false, 0, I_SLICE}, {FRAME_TYPE_P_T2, 0, false, 1, P_SLICE},
        {FRAME_TYPE_KEY, 0, true, 0, I_SLICE},   {FRAME_TYPE_P_T1B, 0, false, 1, P_SLICE},
    };
    int n = 0;
    for (const auto& s : seq) {
        SCOPED_TRACE(n++);
        if (s.requestBefore) mgr->onKeyFrameRequest();
        EXPECT_EQ(mgr->bKeyRequest, s.requestBefore ? 1 : 0);
        TInputPic* pic = feed(s.type, s.requestSlice);
        ASSERT_NE(pic, nullptr);
        EXPECT_EQ(pic->iPoc, s.poc);
        EXPECT_EQ(pic->eSliceType, s.slice);
        EXPECT_EQ(pic->bIsIntra, s.slice == I_SLICE);
        // A key picture is on layer 0, uses the key entry and is a reference.
        if (s.slice == I_SLICE) {
            EXPECT_EQ(pic->pPicInGop, &gop->pPicInGopTab[gop->iGopPicNum]);
            EXPECT_EQ(pic->pPicInGop->iTemporalLayer, 0);
            EXPECT_EQ(pic->bIsRef, 1);
        }
        EXPECT_EQ(mgr->bKeyRequest, 0);
    }
    EXPECT_EQ(mgr->getDelayedFrames(), 0);
}

TEST_F(InputPicTest, AnchorsLimitTheOldestReference) {
    // Frame type 1 pictures are anchors: pictures after them reference
    // nothing older; the anchor itself may reach back to the previous one.
    build(3);
    // Trace: the P_T0 at POC 3 becomes the anchor while its own limit stays 0, and POC 4 may not
    // reference anything before 3. The P_T0 at POC 5 may still reach 3 and becomes the new anchor.
    // The key picture resets the anchor to 0, and the picture after it may reference from 0.
    const struct {
        EmFrameType type;
        int poc, minRef, anchor, prevAnchor;
    } seq[] = {
        {FRAME_TYPE_KEY, 0, 0, 0, 0},    {FRAME_TYPE_P_T1, 1, 0, 0, 0}, {FRAME_TYPE_P_T1, 2, 0, 0, 0},
        {FRAME_TYPE_P_T0, 3, 0, 3, 0},   {FRAME_TYPE_P_T1, 4, 3, 3, 0}, {FRAME_TYPE_P_T0, 5, 3, 5, 3},
        {FRAME_TYPE_P_T2, 6, 5, 5, 3},   {FRAME_TYPE_KEY, 0, 5, 0, 5},  {FRAME_TYPE_P_T1B, 1, 0, 0, 5},
    };
    param.iMinRefPoc = 0;
    for (const auto& s : seq) {
        SCOPED_TRACE(testing::Message() << "POC " << s.poc);
        ASSERT_NE(feed(s.type), nullptr);
        EXPECT_EQ(param.iPoc, s.poc);
        EXPECT_EQ(param.iMinRefPoc, s.minRef);
        EXPECT_EQ(param.iAnchorPoc, s.anchor);
        EXPECT_EQ(param.iPrevAnchorPoc, s.prevAnchor);
    }
}

TEST_F(InputPicTest, AlternatingColourAndAlphaPictures) {
    // An animation with transparency is one sequence: frame k's colour
    // picture gets POC 2k, its alpha picture POC 2k + 1, all P pictures after
    // the first are kept for reference.  Caller values travel with each
    // picture.
    build(0);
    for (int n = 0; n < 6; n++) {
        SCOPED_TRACE(n);
        // Odd pictures carry the alpha plane; the POC, layer and reference status do not depend on
        // it.
        src.pic.bAlphaPlane = n & 1;
        src.pic.iUserValue = 1000 + n;
        src.pic.iUserData = -n;
        TInputPic* pic = feed(n == 0 ? FRAME_TYPE_KEY : FRAME_TYPE_P_T1B);
        ASSERT_NE(pic, nullptr);
        EXPECT_EQ(pic->iPoc, n);
        EXPECT_EQ(pic->eSliceType, n == 0 ? I_SLICE : P_SLICE);
        EXPECT_EQ(pic->pPicInGop->iTemporalLayer, n == 0 ? 0 : 1);
        EXPECT_EQ(pic->bIsRef, 1);
        EXPECT_EQ(pic->iUserValue, 1000 + n);
        EXPECT_EQ(pic->iUserData, -n);
    }
    // A still picture's alpha picture is coded as a first picture again.
    src.pic.bAlphaPlane = 0;
    ASSERT_EQ(feed(FRAME_TYPE_KEY)->iPoc, 0);
    src.pic.bAlphaPlane = 1;
    TInputPic* alpha = feed(FRAME_TYPE_KEY);
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->iPoc, 0);
    EXPECT_EQ(alpha->eSliceType, I_SLICE);
}

// With period 3, iPeriodPos counts fed pictures modulo 3 and reaches 1 after the key picture. A
// key request starts the count again, so the next picture leaves it at 1.
TEST_F(InputPicTest, PeriodPositionWraps) {
    build(0, APP_TYPE_DEFAULT, 3, 104, 56, 3);
    const int expected[] = {1, 2, 0, 1, 2, 0};
    for (int n = 0; n < 6; n++) {
        ASSERT_NE(feed(n == 0 ? FRAME_TYPE_KEY : FRAME_TYPE_P_T1B), nullptr);
        EXPECT_EQ(mgr->iPeriodPos, expected[n]) << n;
    }
    // A key picture restarts the period.
    mgr->onKeyFrameRequest();
    ASSERT_NE(feed(FRAME_TYPE_P_T1B), nullptr);
    EXPECT_EQ(mgr->iPeriodPos, 1);
}

TEST_F(InputPicTest, CopyReplicatesTheLastColumnAndRow) {
    // Source sizes into a 104x56 coded buffer, even and odd, down to one
    // sample wide or high.
    const struct { int w, h; } sizes[] = {{100, 50}, {104, 56}, {99, 49}, {97, 55}, {1, 1}, {37, 1}, {1, 9}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        build(0);
        SourcePicture in(s.w, s.h);
        YUV* out = mgr->pCurPic->pYuv;
        // The 0xEE fill covers the whole buffer from pBufY, so any coded sample the copy misses
        // fails the comparisons.
        memset(out->pBufY, 0xEE, static_cast<size_t>(out->iBufSize));
        in.pic.iFrameType = FRAME_TYPE_KEY;
        ASSERT_NE(mgr->onNewInputPic(&in.pic), nullptr);
        EXPECT_EQ(out->iValidWidth, s.w);
        EXPECT_EQ(out->iValidHeight, s.h);
        ASSERT_EQ(out->iWidth, 104);
        ASSERT_EQ(out->iHeight, 56);
        for (int y = 0; y < 56; y++)
            for (int x = 0; x < 104; x++) {
                // Coded samples past the source repeat its last column and row. For a 100x50
                // source, x = 103, y = 55 reads source column 99, row 49.
                const int sx = std::min(x, s.w - 1), sy = std::min(y, s.h - 1);
                ASSERT_EQ(out->pOrgY[y * out->iStrideY + x], in.y[sy * in.yuv.iStrideY + sx])
                    << "luma " << x << "," << y;
            }
        // Chroma is checked at half the source size rounded down. A 99x49 source uses 49x24 of the
        // 50x25 chroma samples given, repeating column 48 and row 23. When either half is 0, as
        // for 1x1, 37x1 or 1x9, every chroma sample is 128.
        const int cw = s.w / 2, ch = s.h / 2;
        for (int y = 0; y < 28; y++)
            for (int x = 0; x < 52; x++) {
                const int sx = std::min(x, cw - 1), sy = std::min(y, ch - 1);
                const bool noChroma = cw == 0 || ch == 0;
                const int u = noChroma ? 128 : in.u[sy * in.yuv.iStrideU + sx];
                const int v = noChroma ? 128 : in.v[sy * in.yuv.iStrideV + sx];
                ASSERT_EQ(out->pOrgU[y * out->iStrideC + x], u) << "Cb " << x << "," << y;
                ASSERT_EQ(out->pOrgV[y * out->iStrideCr + x], v) << "Cr " << x << "," << y;
            }
    }
}

// Each refused call returns null and must not advance the sequence: after two accepted pictures,
// the next accepted one still gets POC 2.
TEST_F(InputPicTest, RefusedPicturesChangeNothing) {
    build(2);
    ASSERT_NE(feed(FRAME_TYPE_KEY), nullptr);
    ASSERT_NE(feed(FRAME_TYPE_P_T1B), nullptr);

    EXPECT_EQ(mgr->onNewInputPic(nullptr), nullptr);
    // These frame types lie outside the known set.
    for (int type : {-1, 5, 100}) {
        src.pic.iFrameType = static_cast<EmFrameType>(type);
        EXPECT_EQ(mgr->onNewInputPic(&src.pic), nullptr) << type;
    }
    // Larger than the coded size, or rows longer than the stride.
    SourcePicture wide(105, 50), tall(100, 57);
    SourcePicture shortStride(100, 50);
    // A luma stride of 99 is shorter than the 100-sample rows.
    shortStride.yuv.iStrideY = 99;
    SourcePicture shortChroma(100, 50);
    // A Cr stride of 49 is below the 50 chroma samples per row of a 100-wide source.
    shortChroma.yuv.iStrideV = 49;
    SourcePicture noChroma(100, 50);
    noChroma.yuv.pU = nullptr;
    SourcePicture empty(100, 50);
    // Zero height is refused even though every plane is present.
    empty.yuv.iHeight = 0;
    for (SourcePicture* bad : {&wide, &tall, &shortStride, &shortChroma, &noChroma, &empty}) {
        bad->pic.iFrameType = FRAME_TYPE_P_T1B;
        EXPECT_EQ(mgr->onNewInputPic(&bad->pic), nullptr) << bad->yuv.iWidth << "x" << bad->yuv.iHeight;
    }
    src.pic.pYuv = nullptr;
    src.pic.iFrameType = FRAME_TYPE_P_T1B;
    EXPECT_EQ(mgr->onNewInputPic(&src.pic), nullptr);
    src.pic.pYuv = &src.yuv;
    // The copy routine alone also refuses a source wider than the 104-sample coded buffer.
    EXPECT_EQ(CInputPicManageP::CopyZU265YUV2YUV(mgr->pCurPic->pYuv, &wide.yuv), H265_ERR_FAIL);

    // The sequence goes on where it was.
    TInputPic* pic = feed(FRAME_TYPE_P_T1B);
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(pic->iPoc, 2);
    EXPECT_EQ(param.iPoc, 2);
}

TEST_F(InputPicTest, RequestedSliceTypeConversion) {
    build(0);
    const struct { int requested; SLICE_TYPE def, expected; } table[] = {
        {0, P_SLICE, P_SLICE}, {1, P_SLICE, I_SLICE}, {2, P_SLICE, I_SLICE}, {3, P_SLICE, I_SLICE},
        {4, I_SLICE, P_SLICE}, {5, I_SLICE, B_SLICE}, {6, P_SLICE, B_SLICE}, {7, P_SLICE, P_SLICE},
        {-1, I_SLICE, I_SLICE},
    };
    for (const auto& r : table) {
        src.pic.iSliceType = r.requested;
        EXPECT_EQ(mgr->decideSliceType(&src.pic, r.def), r.expected) << r.requested;
    }
    EXPECT_EQ(mgr->decideSliceType(nullptr, P_SLICE), P_SLICE);
}

TEST_F(InputPicTest, InitAndUninit) {
    build(0);
    TInputPic* first = mgr->pCurPic;
    ASSERT_NE(first, nullptr);
    // The first record's luma origin is 32-byte aligned, with no horizontal padding, and its
    // 104-sample rows are rounded up to a stride of 128.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first->pYuv->pOrgY) % 32, 0u);
    EXPECT_EQ(first->pYuv->iPadX, 0);
    EXPECT_EQ(first->pYuv->iStrideY, 128);
    // A second init replaces the record without leaking the first.
    ASSERT_EQ(mgr->init(), H265_OK);
    // After uninit there is no current record, feeding fails, and a second uninit is harmless.
    mgr->uninit();
    EXPECT_EQ(mgr->pCurPic, nullptr);
    EXPECT_EQ(feed(FRAME_TYPE_KEY), nullptr);
    mgr->uninit();

    // init fails without parameters, and reports an allocation failure for a zero width.
    CInputPicManageP noParam(nullptr, gop.get());
    EXPECT_EQ(noParam.init(), H265_ERR_FAIL);
    param.iPicWidth = 0;
    CInputPicManageP noSize(&param, gop.get());
    EXPECT_EQ(noSize.init(), H265_ERR_NO_MEM);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// In a child process whose address space is capped just above its use, the
// picture buffer cannot be allocated: init reports the allocation failure.
TEST(InputPicAllocTest, BufferAllocationFailureIsReported) {
    // The threadsafe style runs the death test in a freshly started copy of the test binary rather
    // than in a fork of the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits 0 only if init for a 16384x8192 picture, run after capAddressSpace, returns
    // H265_ERR_NO_MEM and leaves no current record.
    EXPECT_EXIT(
        {
            TMemPool* pool = createMemPool();
            TEncParam param;
            memset(&param, 0, sizeof(param));
            param.iPicWidth = 16384;
            param.iPicHeight = 8192;
            param.pMemPool = pool;
            TEncConfigExt cfg;
            memset(&cfg, 0, sizeof(cfg));
            FillDefaultCfgs(&cfg, APP_TYPE_DEFAULT);
            GopStructure gop(&cfg, pool);
            CInputPicManageP mgr(&param, &gop);
            capAddressSpace();
            exit(mgr.init() == H265_ERR_NO_MEM && mgr.pCurPic == nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
#endif
