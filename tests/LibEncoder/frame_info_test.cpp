// Frame info: CTB position records, the block layout and its parts, the
// substream buffer sizes, the wavefront progress counters at set-up and per
// picture, reconfiguration inside and outside the allocated size, release
// of every block, and the failure of an impossible allocation.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "frameInfo.h"
#include "memAlloc.h"

using namespace h265_codec;

namespace {

// One picture set-up for a test: the size in samples and whether wavefront rows and SAO are on.
struct Geometry {
    int width, height;  // coded size
    bool wpp, sao;
};

// Owns a fresh memory pool and a zeroed encoder parameter block shaped by a Geometry; the
// destructor destroys the frame info through param.pFrameInfo before deleting the pool, so every
// frame info a test creates must be made from this param and its pool.
class ParamBlock {
public:
    explicit ParamBlock(const Geometry& g) {
        // Zeroing first leaves every field the tests do not set at 0.
        std::memset(&param, 0, sizeof(param));
        pool = createMemPool();
        param.pMemPool = pool;
        setSize(g.width, g.height);
        param.bWppEnable = g.wpp;
        param.bSao = g.sao;
    }
    ~ParamBlock() {
        destroyFrameInfo(param.pFrameInfo);
        deleteMemPool(pool);
    }
    // CTB counts round up to 64-sample CTBs, e.g. 1920x1080 gives 30 columns, 17 rows and 510
    // CTBs; tests call this again to reconfigure to another size.
    void setSize(int w, int h) {
        param.iPicWidth = w;
        param.iPicHeight = h;
        param.iPicWidthbyCtb = (w + 63) / 64;
        param.iPicHeightbyCtb = (h + 63) / 64;
        param.iNumCtbInPic = param.iPicWidthbyCtb * param.iPicHeightbyCtb;
    }
    // Counts the blocks on every size class's used list, so a test can see how many blocks the
    // frame info holds from the pool.
    int usedBlocks() const {
        int n = 0;
        for (int c = 0; c < kMemPoolClassNum; ++c) {
            for (const TMemBlockHead* b = pool->apUsedList[c]; b; b = b->pNext) ++n;
        }
        return n;
    }
    TMemPool* pool;
    TEncParam param;
};

// Checks one position record: raster address y * cols + x, and the last-CTB flag set only at the
// bottom-right CTB, so the whole picture is expected as one slice.
void expectAddr(const TAddr& a, int x, int y, int cols, int rows) {
    EXPECT_EQ(a.ctbX, x);
    EXPECT_EQ(a.ctbY, y);
    EXPECT_EQ(a.ctbAddr, y * cols + x);
    EXPECT_EQ(a.isLastCtbCol, x == cols - 1 ? 1 : 0);
    EXPECT_EQ(a.isLastCtbRow, y == rows - 1 ? 1 : 0);
    EXPECT_EQ(a.isLastCtbInSlice, x == cols - 1 && y == rows - 1 ? 1 : 0);
}

struct GeometryCase {
    const char* name;
    Geometry g;
    int numSubstream;
    int32_t substreamSize;
};

// The table expects rows of 11 and 30 CTBs to halve the wavefront buffer and a row of 10 not to,
// and any size below 40960 to be raised to 40960; with wavefront on there is one substream per CTB
// row, e.g. 17 for 1080 lines.
const GeometryCase kGeometries[] = {
    {"104x56, one CTB", {104, 56, false, false}, 1, 40960},  // 104 * 3 * 56 / 2 = 8736
    {"1920x1080", {1920, 1080, false, false}, 1, 1920 * 3 * 1080 / 2 / 2},
    {"1920x1080 wavefront", {1920, 1080, true, false}, 17, 1920 * 3 * 64 / 2 / 2},  // 30 CTBs a row: halved
    {"640x128 wavefront, 10 CTBs a row", {640, 128, true, true}, 2, 640 * 3 * 64 / 2},
    {"704x64 wavefront, 11 CTBs a row", {704, 64, true, false}, 1, 40960},  // 67584 halved: 33792
    {"one CTB row with SAO", {320, 64, false, true}, 1, 40960},
    {"8x8", {8, 8, true, true}, 1, 40960},
    {"4096x2160 SAO", {4096, 2160, false, true}, 1, 4096 * 3 * 2160 / 2 / 2},
};

class FrameInfoGeometry : public ::testing::TestWithParam<GeometryCase> {};

// Besides the records, this checks that createFrameInfo stores its result in param.pFrameInfo,
// which ParamBlock's destructor relies on.
TEST_P(FrameInfoGeometry, PositionRecords) {
    const GeometryCase& c = GetParam();
    ParamBlock pb(c.g);
    TFrameInfo* fi = createFrameInfo(&pb.param);
    ASSERT_NE(fi, nullptr);
    EXPECT_EQ(pb.param.pFrameInfo, fi);
    const int cols = pb.param.iPicWidthbyCtb, rows = pb.param.iPicHeightbyCtb;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            expectAddr(fi->pCtbAddr[y * cols + x], x, y, cols, rows);
        }
    }
}

TEST_P(FrameInfoGeometry, SubstreamBuffers) {
    const GeometryCase& c = GetParam();
    ParamBlock pb(c.g);
    TFrameInfo* fi = createFrameInfo(&pb.param);
    ASSERT_NE(fi, nullptr);
    ASSERT_EQ(fi->iNumSubstream, c.numSubstream);
    EXPECT_EQ(substreamBufSize(&pb.param), c.substreamSize);
    for (int i = 0; i < fi->iNumSubstream; ++i) {
        const TCabacBsBuf& b = fi->pSubstreamBuf[i];
        ASSERT_NE(b.pBufStart, nullptr);
        EXPECT_EQ(b.pBufEnd - b.pBufStart, c.substreamSize);
        EXPECT_EQ(b.iBsSize, 0);
        // Writing over the whole stated extent lets a memory checker catch a buffer shorter than
        // its end pointer claims.
        std::memset(b.pBufStart, 0xA5, static_cast<size_t>(b.pBufEnd - b.pBufStart));  // all of it is ours
        for (int j = 0; j < i; ++j) EXPECT_NE(fi->pSubstreamBuf[j].pBufStart, b.pBufStart);
    }
}

// The parts of the block lie in order, each as large as stated and aligned
// for SIMD access; wavefront and SAO parts exist exactly when switched on.
TEST_P(FrameInfoGeometry, BlockLayout) {
    const GeometryCase& c = GetParam();
    ParamBlock pb(c.g);
    TFrameInfo* fi = createFrameInfo(&pb.param);
    ASSERT_NE(fi, nullptr);
    const TEncParam& p = pb.param;
    auto at = [](const void* q) { return reinterpret_cast<uintptr_t>(q); };
    // Luma line rounded up to 128 bytes, chroma half width to 64, e.g. width 104 gives 128 and 64.
    const size_t lineY = (p.iPicWidth + 127) / 128 * 128, lineC = (p.iPicWidth / 2 + 63) / 64 * 64;
    EXPECT_GE(at(fi->pBtmLineY), at(fi) + sizeof(TFrameInfo));
    EXPECT_EQ(at(fi->pBtmLineY) % 32, 0u);
    EXPECT_EQ(at(fi->pBtmLineU), at(fi->pBtmLineY) + lineY);
    EXPECT_EQ(at(fi->pBtmLineV), at(fi->pBtmLineU) + lineC);
    EXPECT_EQ(at(fi->pCtbAddr), at(fi->pBtmLineV) + lineC);
    const uintptr_t addrEnd = at(fi->pCtbAddr) + p.iNumCtbInPic * sizeof(TAddr);
    if (c.g.wpp) {
        ASSERT_NE(fi->pWppCtxBuf, nullptr);
        ASSERT_NE(fi->pWppRowProgress, nullptr);
        EXPECT_GE(at(fi->pWppCtxBuf), addrEnd);
        EXPECT_GE(at(fi->pSubstreamBuf), at(fi->pWppCtxBuf) + kWppCtxBufSize);
        EXPECT_GE(at(fi->pWppRowProgress), at(fi->pSubstreamBuf) + fi->iNumSubstream * sizeof(TCabacBsBuf));
        EXPECT_EQ(at(fi->pWppRowProgress) % alignof(std::atomic<int32_t>), 0u);
        // The virtual row above row 0 reads width in CTBs plus 2, so the first row never waits on
        // it.
        EXPECT_EQ(readWppRowProgress(fi, -1), p.iPicWidthbyCtb + 2);
        for (int y = 0; y < p.iPicHeightbyCtb; ++y) EXPECT_EQ(readWppRowProgress(fi, y), 0);
    } else {
        EXPECT_EQ(fi->pWppCtxBuf, nullptr);
        EXPECT_EQ(fi->pWppRowProgress, nullptr);
        EXPECT_GE(at(fi->pSubstreamBuf), addrEnd);
    }
    if (c.g.sao) {
        ASSERT_NE(fi->pSaoParam, nullptr);
        ASSERT_NE(fi->pSaoRowBuf, nullptr);
        // With wavefront on, the counters take (rows + 1) * 4 bytes, one per row plus the virtual
        // row; without it SAO data follows the single substream record.
        const uintptr_t before = c.g.wpp ? at(fi->pWppRowProgress) + (p.iPicHeightbyCtb + 1) * 4
                                         : at(fi->pSubstreamBuf) + sizeof(TCabacBsBuf);
        EXPECT_GE(at(fi->pSaoParam), before);
        EXPECT_GE(at(fi->pSaoRowBuf), at(fi->pSaoParam) + p.iNumCtbInPic * sizeof(TSaoParam));
        EXPECT_EQ(at(fi->pSaoRowBuf) % 32, 0u);
    } else {
        EXPECT_EQ(fi->pSaoParam, nullptr);
        EXPECT_EQ(fi->pSaoRowBuf, nullptr);
    }
    ASSERT_NE(fi->pBtmNborLine, nullptr);
}

// Test names come from the case names with every non-alphanumeric character replaced by '_', the
// only other character gtest accepts in a name.
INSTANTIATE_TEST_SUITE_P(Table, FrameInfoGeometry, ::testing::ValuesIn(kGeometries),
                         [](const ::testing::TestParamInfo<GeometryCase>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return n;
                         });

// Progress and a substream size are dirtied first; the frame start must zero each row's counter
// and the size, yet the virtual row stays at 4 columns + 2 = 6.
TEST(FrameInfoProgress, EachPictureClearsTheRowsButNotTheVirtualRow) {
    ParamBlock pb({256, 256, true, false});
    TFrameInfo* fi = createFrameInfo(&pb.param);
    ASSERT_NE(fi, nullptr);
    for (int y = 0; y < 4; ++y) publishWppRowProgress(fi, y, 5);
    fi->pSubstreamBuf[2].iBsSize = 99;
    InitFrameInfoOnFrameStart(&pb.param, fi);
    EXPECT_EQ(readWppRowProgress(fi, -1), 6);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(readWppRowProgress(fi, y), 0);
    EXPECT_EQ(fi->pSubstreamBuf[2].iBsSize, 0);
}

// Counters hold more than 125 CTB columns (pictures wider than 8000 samples).
TEST(FrameInfoProgress, WidePicturesCountPast127) {
    // 16384 samples give 256 columns, so the virtual row holds 258; each wait targets a value
    // already reached and must return, or the test hangs.
    ParamBlock pb({16384, 128, true, false});
    TFrameInfo* fi = createFrameInfo(&pb.param);
    ASSERT_NE(fi, nullptr);
    EXPECT_EQ(readWppRowProgress(fi, -1), 258);
    publishWppRowProgress(fi, 1, 256);
    EXPECT_EQ(readWppRowProgress(fi, 1), 256);
    waitWppRowProgress(fi, 1, 256);  // returns at once
    waitWppRowProgress(fi, -1, 258);
}

// The block is sized for 1920x1080; 640x320 needs 10x5 CTBs, so reconfiguration gives 5
// substreams, a virtual row of 12 and records laid out for 10 columns.
TEST(FrameInfoReconfig, SmallerPictureInsideTheBlock) {
    ParamBlock pb({1920, 1080, true, true});
    TFrameInfo* fi = createFrameInfo(&pb.param);
    ASSERT_NE(fi, nullptr);
    pb.setSize(640, 320);
    ASSERT_EQ(reconfigFrameInfo(&pb.param, fi), H265_OK);
    EXPECT_EQ(fi->iNumSubstream, 5);
    EXPECT_EQ(readWppRowProgress(fi, -1), 12);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 10; ++x) expectAddr(fi->pCtbAddr[y * 10 + x], x, y, 10, 5);
    }
    // Back to wavefront off: one substream.
    pb.param.bWppEnable = 0;
    ASSERT_EQ(reconfigFrameInfo(&pb.param, fi), H265_OK);
    EXPECT_EQ(fi->iNumSubstream, 1);
}

TEST(FrameInfoReconfig, RefusesWhatWasNotAllocated) {
    struct Row {
        const char* name;
        int w, h;
        bool wpp, sao;
    };
    const Row rows[] = {
        {"more rows", 640, 384, true, false},
        {"wider", 704, 320, true, false},
        {"SAO switched on", 640, 320, true, true},
    };
    // Each row asks for more than the 640x320 block without SAO holds: 6 CTB rows, 11 columns, or
    // SAO parts; the refusal must leave the 5 substreams and the 10x5 records untouched, checked
    // on the last record, 49.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ParamBlock pb({640, 320, true, false});
        TFrameInfo* fi = createFrameInfo(&pb.param);
        ASSERT_NE(fi, nullptr);
        pb.setSize(r.w, r.h);
        pb.param.bWppEnable = r.wpp;
        pb.param.bSao = r.sao;
        EXPECT_EQ(reconfigFrameInfo(&pb.param, fi), H265_ERR_FAIL);
        EXPECT_EQ(fi->iNumSubstream, 5);
        expectAddr(fi->pCtbAddr[49], 9, 4, 10, 5);
    }
}

// Every block goes back to the pool, also after a reconfiguration changed
// the number of substreams in use.
TEST(FrameInfoLifetime, DestroyReleasesEveryBlock) {
    // 512x512 with wavefront has 8 CTB rows, hence 8 substream blocks plus the main block and the
    // neighbour line; after shrinking to 2 substreams in use, destroy must still return all ten.
    for (bool reconfigure : {false, true}) {
        SCOPED_TRACE(reconfigure ? "after reconfiguration" : "as created");
        ParamBlock pb({512, 512, true, true});
        ASSERT_EQ(pb.usedBlocks(), 0);
        TFrameInfo* fi = createFrameInfo(&pb.param);
        ASSERT_NE(fi, nullptr);
        EXPECT_EQ(pb.usedBlocks(), 1 + 8 + 1);  // block, substreams, neighbour line
        if (reconfigure) {
            pb.setSize(512, 128);
            ASSERT_EQ(reconfigFrameInfo(&pb.param, fi), H265_OK);
            EXPECT_EQ(fi->iNumSubstream, 2);
        }
        // The pointer is cleared through the argument itself, so the ParamBlock destructor later
        // sees null, which destroy accepts and returns 0 for.
        EXPECT_EQ(destroyFrameInfo(pb.param.pFrameInfo), 0);
        EXPECT_EQ(pb.param.pFrameInfo, nullptr);
        EXPECT_EQ(pb.usedBlocks(), 0);
        TFrameInfo* none = nullptr;
        EXPECT_EQ(destroyFrameInfo(none), 0);
    }
}

// A geometry whose block cannot be had reports "bad pointer" and leaves
// nothing behind.
TEST(FrameInfoLifetime, ImpossibleBlockFails) {
    ParamBlock pb({64, 64, false, true});
    // Only the CTB count is raised, past what the pool can supply; creation must fail, print the
    // message, leave param.pFrameInfo null and hold no block.
    pb.param.iNumCtbInPic = 200000000;  // 4.8 GB of position records
    testing::internal::CaptureStdout();
    EXPECT_EQ(createFrameInfo(&pb.param), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: bad pointer\n");
    EXPECT_EQ(pb.param.pFrameInfo, nullptr);
    EXPECT_EQ(pb.usedBlocks(), 0);
}

}  // namespace
