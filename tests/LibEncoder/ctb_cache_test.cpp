// CTB cache: whole pictures are run CTB by CTB through one cache, as a CTB
// encoder does, with a stand-in decision that writes a known reconstruction
// and known neighbour records for every CTB.  Every load is checked against
// what the CTBs to the left and above left behind, and the picture and line
// buffers against what the stores must (and must not) write.  Picture sizes
// cut the last CTB column and row at several widths, including 8.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CtbDefine.h"
#include "ctbCache.h"
#include "encParam.h"
#include "frameInfo.h"
#include "inputPicManager.h"
#include "picBufferRefPicture.h"
#include "memAlloc.h"
#include "picBuffer.h"

using namespace h265_codec;

namespace {

uint8_t srcSample(int plane, int x, int y) { return uint8_t(x * 7 + y * 13 + plane * 50); }
// The stand-in decision's reconstruction of picture sample (x, y); defined
// also beyond the picture edge, since a CTB's cache is written whole.
uint8_t recSample(int pic, int plane, int x, int y) { return uint8_t(x * 3 + y * 11 + plane * 90 + pic * 17); }
// Its record of the unit at picture sample (x, y).
TNborInfo recordOf(int pic, int x, int y) {
    TNborFields f{(x + y) / 4 & 3, x / 8 & 3, (x / 4 & 1) != 0, false, 2 + (y / 4 & 3), (x / 4 + pic) % 35,
                  y / 4 & 3, true, (x + y + pic) % 52, true};
    return TNborInfo{PackNborInfo(f), MVType{int16_t(x + pic), int16_t(-y)}, 0};
}
uint32_t withDc(uint32_t w) { return (w & ~kNborIntraModeMask) | 1u << 10; }

struct Picture {
    int width, height, cols, rows;
    int lastWidth, lastHeight;
};

Picture geometry(int width, int height) {
    Picture p{width, height, (width + 63) / 64, (height + 63) / 64, 0, 0};
    p.lastWidth = width - 64 * (p.cols - 1);
    p.lastHeight = height - 64 * (p.rows - 1);
    return p;
}

constexpr uint8_t kPad = 0xEE;

class CtbCacheTest : public testing::TestWithParam<std::pair<int, int>> {
protected:
    void SetUp() override {
        pic = geometry(GetParam().first, GetParam().second);
        pool = createMemPool();
        src = CreateYUV(short(pic.width), short(pic.height), pool, kInputPicAlign, 0, 0);
        rec = CreateYUV(short(pic.width), short(pic.height), pool, kRefPicAlign, kRefPicPadX, kRefPicPadY);
        ASSERT_NE(src, nullptr);
        ASSERT_NE(rec, nullptr);
        for (int p = 0; p < 3; p++) {
            const int w = p ? pic.width / 2 : pic.width, h = p ? pic.height / 2 : pic.height;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) plane(src, p)[y * stride(src, p) + x] = srcSample(p, x, y);
        }
        memset(rec->pBufY, kPad, size_t(rec->iBufSize));
        // Line buffers exactly one CTB column wide per column: reads past the
        // last column would leave them.
        lineY.assign(size_t(64 * pic.cols), 0);
        lineU.assign(size_t(32 * pic.cols), 0);
        lineV.assign(size_t(32 * pic.cols), 0);
        nborLine.assign(size_t(16 * pic.cols), TNborInfo{0, MVType{0, 0}, 0});
        InitCtbCacheGlobe(cache.get());
    }
    void TearDown() override {
        DestoryYUV(src);
        DestoryYUV(rec);
        deleteMemPool(pool);
    }
    static uint8_t* plane(YUV* y, int p) { return p == 0 ? y->pOrgY : p == 1 ? y->pOrgU : y->pOrgV; }
    static int stride(YUV* y, int p) { return p == 0 ? y->iStrideY : y->iStrideC; }

    // One picture through the cache, checking each load.
    void runPicture(int picNo, bool pSlice);
    void checkLoad(int picNo, int cx, int cy, bool pSlice, const std::vector<uint32_t>& colZeroMv);

    Picture pic;
    TMemPool* pool = nullptr;
    YUV* src = nullptr;
    YUV* rec = nullptr;
    std::vector<uint8_t> lineY, lineU, lineV;
    std::vector<TNborInfo> nborLine;
    std::unique_ptr<TCtbCache> cache{new TCtbCache()};
};

void CtbCacheTest::checkLoad(int picNo, int cx, int cy, bool pSlice, const std::vector<uint32_t>& colZeroMv) {
    const int x0 = 64 * cx, y0 = 64 * cy;
    const bool lastCol = cx == pic.cols - 1, lastRow = cy == pic.rows - 1;
    const int w = lastCol ? pic.lastWidth : 64, h = lastRow ? pic.lastHeight : 64;
    TCtbCache& c = *cache;
    // Source: every sample inside the picture.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) ASSERT_EQ(c.aucSrcY[y * 64 + x], srcSample(0, x0 + x, y0 + y)) << x << "," << y;
    for (int y = 0; y < h / 2; y++)
        for (int x = 0; x < w / 2; x++) {
            ASSERT_EQ(c.aucSrcU[y * 32 + x], srcSample(1, x0 / 2 + x, y0 / 2 + y));
            ASSERT_EQ(c.aucSrcV[y * 32 + x], srcSample(2, x0 / 2 + x, y0 / 2 + y));
        }
    // Left reference column: the previous CTB's reconstruction, corner from
    // the row above.
    if (cx > 0) {
        for (int r = 0; r < 64; r++) ASSERT_EQ(c.aucLeftY[1 + r], recSample(picNo, 0, x0 - 1, y0 + r)) << r;
        for (int r = 0; r < 32; r++) {
            ASSERT_EQ(c.aucLeftU[1 + r], recSample(picNo, 1, x0 / 2 - 1, y0 / 2 + r));
            ASSERT_EQ(c.aucLeftV[1 + r], recSample(picNo, 2, x0 / 2 - 1, y0 / 2 + r));
        }
        if (cy > 0) {
            EXPECT_EQ(c.aucLeftY[0], recSample(picNo, 0, x0 - 1, y0 - 1));
            EXPECT_EQ(c.aucLeftU[0], recSample(picNo, 1, x0 / 2 - 1, y0 / 2 - 1));
            EXPECT_EQ(c.aucLeftV[0], recSample(picNo, 2, x0 / 2 - 1, y0 / 2 - 1));
        }
    }
    // Top lines: the bottom rows of the CTBs above and above-right.
    if (cy > 0) {
        const int n = lastCol ? 64 : 128;
        for (int i = 0; i < n; i++) ASSERT_EQ(c.aucTopLineY[i], recSample(picNo, 0, x0 + i, y0 - 1)) << i;
        for (int i = 0; i < n / 2; i++) {
            ASSERT_EQ(c.aucTopLineU[i], recSample(picNo, 1, x0 / 2 + i, y0 / 2 - 1));
            ASSERT_EQ(c.aucTopLineV[i], recSample(picNo, 2, x0 / 2 + i, y0 / 2 - 1));
        }
    }
    // Neighbour grid.
    for (int r = 1; r <= 16; r++)
        for (int col = 1; col <= 16; col++) {
            const TNborInfo& n = c.astNbor[r][col];
            ASSERT_TRUE(n.uiInfo == 0 && MvWord(n.mv) == 0 && n.uiExtra == 0) << "inside not cleared " << r << "," << col;
        }
    for (int r = 1; r <= 16; r++) {
        const TNborInfo& n = c.astNbor[r][0];
        if (cx == 0) {
            EXPECT_EQ(n.uiInfo, 1024u) << r;
        } else {
            const TNborInfo e = recordOf(picNo, x0 - 4, y0 + 4 * (r - 1));
            EXPECT_EQ(n.uiInfo, e.uiInfo) << r;
            // I slices carry only the packed word; the vector stays as it was.
            EXPECT_EQ(MvWord(n.mv), pSlice ? MvWord(e.mv) : colZeroMv[size_t(r)]) << r;
        }
    }
    const TNborInfo& corner = c.astNbor[0][0];
    if (cx == 0 || cy == 0) {
        EXPECT_EQ(corner.uiInfo, 1024u);
    } else {
        const TNborInfo e = recordOf(picNo, x0 - 4, y0 - 4);
        EXPECT_EQ(corner.uiInfo, withDc(e.uiInfo));
        EXPECT_EQ(corner.mv, e.mv);
    }
    for (int col = 1; col <= 17; col++) {
        const TNborInfo& n = c.astNbor[0][col];
        if (cy == 0 || (col == 17 && lastCol)) {
            EXPECT_EQ(n.uiInfo, 1024u) << col;
            continue;
        }
        const TNborInfo e = recordOf(picNo, x0 + 4 * (col - 1), y0 - 4);
        EXPECT_EQ(n.uiInfo, col == 17 ? e.uiInfo : withDc(e.uiInfo)) << col;
        EXPECT_EQ(n.mv, e.mv) << col;
    }
}

void CtbCacheTest::runPicture(int picNo, bool pSlice) {
    for (int cy = 0; cy < pic.rows; cy++)
        for (int cx = 0; cx < pic.cols; cx++) {
            SCOPED_TRACE("picture " + std::to_string(picNo) + " CTB " + std::to_string(cx) + "," + std::to_string(cy));
            const bool lastCol = cx == pic.cols - 1, lastRow = cy == pic.rows - 1;
            const int rows = lastRow ? pic.lastHeight : 64;
            std::vector<uint32_t> colZeroMv(17);
            for (int r = 0; r < 17; r++) colZeroMv[size_t(r)] = MvWord(cache->astNbor[r][0].mv);
            // The loads, in the order a wavefront CTB does them.
            ctbCacheLoadSrcYuv(cache.get(), src, cx, cy, rows);
            if (cx > 0) CtbCacheLoadIntraRefLeft(cache.get());
            if (cy > 0) ctbCacheLoadTopLines(cache.get(), lineY.data(), lineU.data(), lineV.data(), cx, lastCol);
            CtbCacheLoadNbor(cache.get(), nborLine.data(), cx, cy, lastCol, pSlice);
            checkLoad(picNo, cx, cy, pSlice, colZeroMv);
            if (HasFatalFailure()) return;
            // Stand-in decision: the whole CTB reconstructed, every unit recorded.
            const int x0 = 64 * cx, y0 = 64 * cy;
            for (int y = 0; y < 64; y++)
                for (int x = 0; x < 64; x++) cache->aucRecY[y * 64 + x] = recSample(picNo, 0, x0 + x, y0 + y);
            for (int y = 0; y < 32; y++)
                for (int x = 0; x < 32; x++) {
                    cache->aucRecU[y * 32 + x] = recSample(picNo, 1, x0 / 2 + x, y0 / 2 + y);
                    cache->aucRecV[y * 32 + x] = recSample(picNo, 2, x0 / 2 + x, y0 / 2 + y);
                }
            for (int r = 1; r <= 16; r++)
                for (int col = 1; col <= 16; col++)
                    cache->astNbor[r][col] = recordOf(picNo, x0 + 4 * (col - 1), y0 + 4 * (r - 1));
            // The stores; the last row leaves the lines alone.
            if (!lastRow)
                ctbCacheStoreBtmLines(cache.get(), lineY.data(), lineU.data(), lineV.data(), nborLine.data(), cx);
            CtbCacheStoreRecYuv(cache.get(), rec, cx, cy, rows);
        }
}

TEST_P(CtbCacheTest, PicturesThroughOneCache) {
    // Two pictures in a row: the second must not see the first's records or
    // lines in its first CTB row.  P then I slices.
    for (int picNo = 0; picNo < 2; picNo++) {
        runPicture(picNo, picNo == 0);
        if (HasFatalFailure()) return;
        // The reconstruction is in the picture, and nothing outside the
        // picture's rows and 16-sample column groups was written.
        for (int p = 0; p < 3; p++) {
            const int w = p ? pic.width / 2 : pic.width, h = p ? pic.height / 2 : pic.height;
            const int padX = p ? rec->iPadXC : rec->iPadX, padY = p ? rec->iPadY / 2 : rec->iPadY;
            const int groups = (w + 15) / 16 * 16;
            uint8_t* o = plane(rec, p);
            const int s = stride(rec, p);
            for (int y = -padY; y < h + padY; y++)
                for (int x = -padX; x < w + padX; x++) {
                    const uint8_t v = o[y * s + x];
                    if (y >= 0 && y < h && x >= 0 && x < w) {
                        ASSERT_EQ(v, recSample(picNo, p, x, y)) << p << ": " << x << "," << y;
                    } else if (y < 0 || y >= h || x < 0 || x >= groups) {
                        ASSERT_EQ(v, kPad) << "written outside: plane " << p << " " << x << "," << y;
                    }
                }
        }
        // Line buffers hold the bottom of the second-last CTB row (the last
        // row stores none).
        if (pic.rows > 1) {
            const int yb = 64 * (pic.rows - 1) - 1;
            for (int x = 0; x < 64 * pic.cols; x++) ASSERT_EQ(lineY[size_t(x)], recSample(picNo, 0, x, yb)) << x;
            for (int x = 0; x < 32 * pic.cols; x++) ASSERT_EQ(lineV[size_t(x)], recSample(picNo, 2, x, yb / 2)) << x;
            for (int u = 0; u < 16 * pic.cols; u++)
                ASSERT_EQ(nborLine[size_t(u)].uiInfo, recordOf(picNo, 4 * u, yb - 3).uiInfo) << u;
        }
    }
}

// Width x height: whole CTBs, last CTB column 8 wide, last row 8 high, one
// CTB, one column, one row, and both edges cut elsewhere.
INSTANTIATE_TEST_SUITE_P(Sizes, CtbCacheTest,
                         testing::Values(std::make_pair(128, 128), std::make_pair(136, 72),
                                         std::make_pair(200, 136), std::make_pair(40, 24),
                                         std::make_pair(64, 200), std::make_pair(264, 64),
                                         std::make_pair(96, 104)),
                         [](const testing::TestParamInfo<std::pair<int, int>>& i) {
                             return std::to_string(i.param.first) + "x" + std::to_string(i.param.second);
                         });

TEST(CtbCacheNbor, RowAboveCountsAsDcAndLastColumnHasNoAboveRight) {
    std::unique_ptr<TCtbCache> c(new TCtbCache());
    InitCtbCacheGlobe(c.get());
    std::vector<TNborInfo> line(32);
    for (int u = 0; u < 32; u++) {
        TNborFields f{1, 0, false, false, 3, 26, 0, true, 30, true};  // intra, angular 26
        line[size_t(u)] = TNborInfo{PackNborInfo(f), MVType{0, 0}, 7};
    }
    CtbCacheLoadNbor(c.get(), line.data(), 1, 1, true, true);
    for (int col = 1; col <= 16; col++) {
        const TNborFields f = UnpackNborInfo(c->astNbor[0][col].uiInfo);
        EXPECT_EQ(f.intraMode, 1) << col;
        EXPECT_EQ(f.qp, 30) << col;
        EXPECT_TRUE(f.coded) << col;
    }
    EXPECT_EQ(c->astNbor[0][17].uiInfo, 1024u);
    // Not the last column: the above-right record keeps its own mode.
    CtbCacheLoadNbor(c.get(), line.data(), 0, 1, false, true);
    EXPECT_EQ(NborIntraMode(c->astNbor[0][17].uiInfo), 26);
}

// The encoder-level steps take the CTB from pCurAddr, the pictures from the
// parameters and the lines from the frame info, and pick rows by the CTB's
// place: a 136x72 picture (last column 8 wide, last row 8 high).
TEST(CtbCacheSteps, PictureThroughTheEncoderLevelSteps) {
    const Picture pic = geometry(136, 72);
    TMemPool* pool = createMemPool();
    ASSERT_NE(pool, nullptr);
    TEncParam param = TEncParam();
    param.pMemPool = pool;
    param.iPicWidth = pic.width;
    param.iPicHeight = pic.height;
    param.iLastCtbWidth = pic.lastWidth;
    param.iLastCtbHeight = pic.lastHeight;
    param.eSliceType = P_SLICE;
    TInputPic input = TInputPic();
    input.pYuv = CreateYUV(short(pic.width), short(pic.height), pool, kInputPicAlign, 0, 0);
    ASSERT_NE(input.pYuv, nullptr);
    for (int y = 0; y < pic.height; y++)
        for (int x = 0; x < pic.width; x++) input.pYuv->pOrgY[y * input.pYuv->iStrideY + x] = srcSample(0, x, y);
    param.pCurInputPic = &input;
    std::unique_ptr<SRefPicture> recPic(
        new SRefPicture(short(pic.width), short(pic.height), pool, kRefPicAlign, kRefPicPadX, kRefPicPadY));
    ASSERT_TRUE(recPic->isValid());
    YUV* rec = recPic->pYuv;
    memset(rec->pBufY, kPad, size_t(rec->iBufSize));
    param.pCurRecPic = recPic.get();
    std::vector<uint8_t> lineY(size_t(64 * pic.cols), 0), lineC(size_t(64 * pic.cols), 0);
    std::vector<TNborInfo> nbor(size_t(16 * pic.cols), TNborInfo{0, MVType{0, 0}, 0});
    std::vector<TAddr> addrs;
    for (int y = 0; y < pic.rows; y++)
        for (int x = 0; x < pic.cols; x++)
            addrs.push_back(TAddr{x, y, y * pic.cols + x, x == pic.cols - 1, y == pic.rows - 1, 0});
    TFrameInfo frame = TFrameInfo();
    frame.pBtmLineY = lineY.data();
    frame.pBtmLineU = lineC.data();
    frame.pBtmLineV = lineC.data() + 32 * pic.cols;
    frame.pBtmNborLine = nbor.data();
    frame.pCtbAddr = addrs.data();
    param.pFrameInfo = &frame;
    TCtbInfo* info = createCtbInfo(&param);
    ASSERT_NE(info, nullptr);
    TCtbCache* c = info->pCtbCache;

    ctbCacheInitOnTaskStart(info, &param);
    for (TAddr& a : addrs) {
        info->pCurAddr = &a;
        SCOPED_TRACE("CTB " + std::to_string(a.ctbX) + "," + std::to_string(a.ctbY));
        if (a.ctbY == 0) {
            CtbCacheLoad(info, &param);
        } else {
            CtbCacheLoad_NonWait(info, &param);
            CtbCacheLoad_WaitTopRight(info, &param);
        }
        const int x0 = 64 * a.ctbX, y0 = 64 * a.ctbY;
        EXPECT_EQ(c->aucSrcY[7 * 64 + 7], srcSample(0, x0 + 7, y0 + 7));
        if (a.ctbX > 0) {
            EXPECT_EQ(c->aucLeftY[1], recSample(0, 0, x0 - 1, y0));
            EXPECT_EQ(c->astNbor[1][0].uiInfo, recordOf(0, x0 - 4, y0).uiInfo);
            EXPECT_EQ(c->astNbor[1][0].mv, recordOf(0, x0 - 4, y0).mv);
        } else {
            EXPECT_EQ(c->astNbor[1][0].uiInfo, 1024u);
        }
        if (a.ctbY > 0) {
            EXPECT_EQ(c->aucTopLineY[3], recSample(0, 0, x0 + 3, y0 - 1));
            EXPECT_EQ(c->aucTopLineV[3], recSample(0, 2, x0 / 2 + 3, y0 / 2 - 1));
            EXPECT_EQ(c->astNbor[0][2].uiInfo, withDc(recordOf(0, x0 + 4, y0 - 4).uiInfo));
            EXPECT_EQ(c->astNbor[0][17].uiInfo, a.isLastCtbCol ? 1024u : recordOf(0, x0 + 64, y0 - 4).uiInfo);
        } else {
            EXPECT_EQ(c->astNbor[0][5].uiInfo, 1024u);
        }
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++) c->aucRecY[y * 64 + x] = recSample(0, 0, x0 + x, y0 + y);
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 32; x++) {
                c->aucRecU[y * 32 + x] = recSample(0, 1, x0 / 2 + x, y0 / 2 + y);
                c->aucRecV[y * 32 + x] = recSample(0, 2, x0 / 2 + x, y0 / 2 + y);
            }
        for (int r = 1; r <= 16; r++)
            for (int col = 1; col <= 16; col++) c->astNbor[r][col] = recordOf(0, x0 + 4 * (col - 1), y0 + 4 * (r - 1));
        if (a.ctbX == 1) {
            CtbCacheStore_NeededByBtm(info, &param);
            CtbCacheStore_NonWait(info, &param);
        } else {
            CtbCacheStore(info, &param);
        }
    }
    // The picture holds the reconstruction; the rows below it stay untouched.
    for (int y = 0; y < pic.height + 8; y++)
        for (int x = 0; x < pic.width; x++) {
            const uint8_t v = rec->pOrgY[y * rec->iStrideY + x];
            ASSERT_EQ(v, y < pic.height ? recSample(0, 0, x, y) : kPad) << x << "," << y;
        }
    // The lines hold the first row's bottom: the last row stores none.
    EXPECT_EQ(lineY[70], recSample(0, 0, 70, 63));
    EXPECT_EQ(nbor[20].uiInfo, recordOf(0, 80, 60).uiInfo);
    destroyCtbInfo(info);
    recPic.reset();
    DestoryYUV(input.pYuv);
    deleteMemPool(pool);
}

}  // namespace
