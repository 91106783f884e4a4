// Encoder parameter block: the fields derived from configurations of every
// application type, size, thread count and QP mode against hand-computed
// values; the lambda tables against values computed by hand from their
// formulas; VPS, SPS and PPS filled from the derived block and parsed by
// ffmpeg's header tracer and libde265's header dump; and the life cycle with stand-in modules (order of
// creation, failures that propagate, reconfiguration, release), and with the
// encoder's own frame info and slice header.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "encParamDerive.h"
#include "frameInfo.h"
#include "gopStructure.h"
#include "h265Result.h"
#include "lambdaTables.h"
#include "mvdCostTable.h"
#include "paramSetStream.h"
#include "sliceHeader.h"

using namespace h265_codec;

namespace {

// ---- stand-ins for the modules the parameter block holds ----

// What the stand-ins saw; reset by each test through StandIns.
struct StandInLog {
    std::vector<std::string> calls;
    // This only rises when the pool returns a block, and it falls on every release. A count of 0
    // at the end shows that each module made was released once.
    int live = 0;               // objects made and not yet released
    bool failFrameInfo = false;
    bool failSliceHeader = false;
    bool failMvd = false;
    uint32_t frameInfoReconfigResult = H265_OK;
    // Values read at the moment of each call.
    int frameInfoCtbRows = -1;
    bool lambdaReadyForMvd = false;
    int mvdRange = -1;
    int mvdSets = -1;
    bool ppsFilledBeforeSliceHeader = false;
    // The picture width passed to the frame-info reconfiguration. It stays -1 until a
    // reconfiguration runs.
    int reconfigWidth = -1;
};
StandInLog g_log;

// Logs the call, then takes a 64-byte block from the parameter block's own pool. The block is
// counted as live only if the pool returned one.
void* standInBlock(TEncParam* p, const char* what) {
    g_log.calls.push_back(what);
    void* b = getMemBlock(64, p->pMemPool, MEM_ARGS);
    if (b) g_log.live++;
    return b;
}

// Logs the release and hands the block back to the pool. The live count drops on every call,
// whatever the pointer is.
void releaseStandIn(void* b, const char* what) {
    g_log.calls.push_back(what);
    releaseMemBlock(b, MEM_ARGS);
    g_log.live--;
}

// The CTB row count is recorded before the failure check, so the geometry-before-frame-info order
// can be checked on the failing path too.
TFrameInfo* createFrameInfoStandIn(TEncParam* p) {
    g_log.frameInfoCtbRows = p->iPicHeightbyCtb;
    if (g_log.failFrameInfo) {
        g_log.calls.push_back("frameInfo");
        return nullptr;
    }
    return static_cast<TFrameInfo*>(standInBlock(p, "frameInfo"));
}
// Never touches the frame info. It records the padded width it was asked to follow and returns
// whatever result the test configured.
uint32_t reconfigFrameInfoStandIn(TEncParam* p, TFrameInfo*) {
    g_log.calls.push_back("reconfigFrameInfo");
    g_log.reconfigWidth = p->iPicWidth;
    return g_log.frameInfoReconfigResult;
}
// The pointer is taken by reference so the field the parameter block holds is left null, which the
// teardown tests check on pFrameInfo.
int destroyFrameInfoStandIn(TFrameInfo*& f) {
    releaseStandIn(f, "~frameInfo");
    f = nullptr;
    return 0;
}
// The PPS is checked before the failure decision, so the order is recorded even when creation is
// made to fail.
slice_segment_header* createSliceHeaderStandIn(TEncParam* p) {
    g_log.ppsFilledBeforeSliceHeader = p->pPps->log2_parallel_merge_level == 2;
    if (g_log.failSliceHeader) {
        g_log.calls.push_back("sliceHeader");
        return nullptr;
    }
    return static_cast<slice_segment_header*>(standInBlock(p, "sliceHeader"));
}
// Always succeeds and records only its name. The slice-header reconfiguration is checked by call
// order alone.
uint32_t reconfigSliceHeaderStandIn(slice_segment_header*, TEncParam*) {
    g_log.calls.push_back("reconfigSliceHeader");
    return H265_OK;
}
void destroySliceHeaderStandIn(slice_segment_header*& h) {
    releaseStandIn(h, "~sliceHeader");
    h = nullptr;
}
// Snapshots the lambda readiness, search range and set count at the moment of creation, before the
// optional failure.
TMvdCostTable* createMvdStandIn(TEncParam* p) {
    g_log.lambdaReadyForMvd = p->pLambdaTabP && p->iNumMvdCostSets > 0;
    g_log.mvdRange = p->iMeRange;
    g_log.mvdSets = p->iNumMvdCostSets;
    if (g_log.failMvd) {
        g_log.calls.push_back("mvd");
        return nullptr;
    }
    return static_cast<TMvdCostTable*>(standInBlock(p, "mvd"));
}
void destroyMvdStandIn(TMvdCostTable*& t) {
    releaseStandIn(t, "~mvd");
    t = nullptr;
}

// The module table in the order the ops structure declares: create, reconfig and destroy for the
// frame info, the same three for the slice header, then create and destroy for the MVD cost table.
const TEncParamModuleOps kStandIns = {
    createFrameInfoStandIn, reconfigFrameInfoStandIn, destroyFrameInfoStandIn,
    createSliceHeaderStandIn, reconfigSliceHeaderStandIn, destroySliceHeaderStandIn,
    createMvdStandIn, destroyMvdStandIn,
};

// Fixture that starts each test with an empty log. Parameterised and plain tests elsewhere reset
// g_log by hand instead.
class StandIns : public ::testing::Test {
protected:
    void SetUp() override { g_log = StandInLog(); }
};

// ---- configurations ----

TEncConfigExt config(int appType, int width, int height, int threads, int minQp, int maxQp) {
    TEncConfigExt cfg;
    // Zeroing the whole struct first means every field not set below starts at 0 before the type's
    // defaults are applied.
    memset(&cfg, 0, sizeof(cfg));
    cfg.iWidth = width;
    cfg.iHeight = height;
    cfg.dFrameRate = 25.0;
    cfg.iBitRate = 2000;
    cfg.aiPeriod[0] = 64;
    cfg.aiPeriod[1] = 1;
    cfg.aiPeriod[2] = 1;
    cfg.iGopSize = 16;
    cfg.iThreadNum = threads;
    cfg.iMinQp = minQp;
    cfg.iMaxQp = maxQp;
    // Defaults are applied after the explicit fields. The derive test reads size, QP range, rate,
    // bitrate, GOP size and period back unchanged, so the defaults leave them as set here.
    FillDefaultCfgs(&cfg, static_cast<ZU265EncAppType>(appType));
    return cfg;
}

struct Encoder {
    TEncParam* p = nullptr;
    // Stays H265_ERR_FAIL when createEncParam returns null, so the tests' ASSERT on result also
    // catches a failed creation.
    uint32_t result = H265_ERR_FAIL;
    explicit Encoder(const TEncConfigExt& cfg) {
        p = createEncParam();
        if (p) result = InitEncParam(p, &cfg, &kStandIns);
    }
    ~Encoder() { destroyEncParam(p, &kStandIns); }
};

}  // namespace

// ---- derived fields ----

struct DeriveCase {
    const char* name;
    int appType, width, height, threads, minQp, maxQp;
    // The configuration's own wavefront switch. It is written after config() so it overrides the
    // type's default.
    uint8_t cfgWpp;
    // expected
    int picW, picH, ctbW, ctbH, lastW, lastH, threadNum;
    // Expected bWppEnable after full initialisation. wppOneThread shows that the configured switch
    // turns wavefront on even with one thread.
    uint8_t wpp;
    // Expected iWppTaskNum. In the table this is the smaller of CTB rows and threads when
    // wavefront is on (threeRows: 3 rows and 8 threads give 3), and 1 otherwise.
    int wppTasks;
    // In these rows rate control and CU QP delta are on whenever minQp differs from maxQp or the
    // type is 6 or 7. rcCtb is on only for types 0 and 1 with a QP range.
    uint8_t rc, rcCtb, cuQpDelta;
    // Rows that set a value expect minQp.
    int baseQp;  // iQp after SetEncParamBase alone (-1: left as it was, 0 on a new block)
};

class DeriveFields : public ::testing::TestWithParam<DeriveCase> {};

TEST_P(DeriveFields, GeometryThreadsAndRateControlFollowTheConfiguration) {
    const DeriveCase c = GetParam();
    // This is not a StandIns fixture, so the log is reset here to make frameInfoCtbRows reflect
    // only this case.
    g_log = StandInLog();
    TEncConfigExt cfg = config(c.appType, c.width, c.height, c.threads, c.minQp, c.maxQp);
    cfg.bWpp = c.cfgWpp;

    // SetEncParamBase alone, on a new block.
    TEncParam* base = createEncParam();
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(SetEncParamBase(base, &cfg), H265_OK);
    // A -1 row expects iQp left as createEncParam set it, which the life-cycle test shows is 0.
    EXPECT_EQ(base->iQp, c.baseQp < 0 ? 0 : c.baseQp);
    // SetEncParamBase alone enables wavefront from the thread count only. The configured bWpp
    // takes effect in the full initialisation, as wppOneThread expects.
    EXPECT_EQ(base->bWppEnable, c.threads > 1 ? 1 : 0) << "before the extended switches";
    destroyEncParam(base, &kStandIns);

    Encoder e(cfg);
    ASSERT_EQ(e.result, H265_OK);
    const TEncParam& p = *e.p;
    EXPECT_EQ(p.eAppType, c.appType);
    EXPECT_EQ(p.iSrcWidth, c.width);
    EXPECT_EQ(p.iSrcHeight, c.height);
    // still100x50: a width of 100 pads to the next multiple of 8, which is 104. That gives two
    // 64-wide CTB columns, the last 104 - 64 = 40 wide. A height of 50 pads to 56, giving one row
    // 56 high.
    EXPECT_EQ(p.iPicWidth, c.picW);
    EXPECT_EQ(p.iPicHeight, c.picH);
    EXPECT_EQ(p.iPicWidthbyCtb, c.ctbW);
    EXPECT_EQ(p.iPicHeightbyCtb, c.ctbH);
    EXPECT_EQ(p.iNumCtbInPic, c.ctbW * c.ctbH);
    EXPECT_EQ(p.iLastCtbWidth, c.lastW);
    EXPECT_EQ(p.iLastCtbHeight, c.lastH);
    // negativeThreads expects -2 to come out as 1, and still100x50 expects 0 to come out as 1.
    EXPECT_EQ(p.iThreadNum, c.threadNum);
    EXPECT_EQ(p.bWppEnable, c.wpp);
    EXPECT_EQ(p.iWppTaskNum, c.wppTasks);
    EXPECT_EQ(p.bRcEnable, c.rc);
    EXPECT_EQ(p.bRcCtbEstimate, c.rcCtb);
    EXPECT_EQ(p.bCuQpDelta, c.cuQpDelta);
    EXPECT_EQ(p.iMinQp, c.minQp);
    EXPECT_EQ(p.iMaxQp, c.maxQp);
    // The full initialisation starts every encoder at the base QP.
    EXPECT_EQ(p.iQp, 30);
    EXPECT_EQ(p.iBaseQp, 30);
    EXPECT_EQ(p.dFrameRate, 25.0);
    EXPECT_EQ(p.iBitRate, 2000);
    EXPECT_EQ(p.iGopSize, 16);
    EXPECT_EQ(p.aiPeriod[0], 64);
    EXPECT_EQ(g_log.frameInfoCtbRows, c.ctbH) << "the frame info is made after the geometry";
}

// The last CTB sizes are the padded size minus 64 for each full CTB before it. For example,
// threeRows pads 190 to 192, which gives three rows with the last 192 - 128 = 64 high. reencodeOdd
// pads 1281 to 1288, giving 21 columns with the last 8 wide.
INSTANTIATE_TEST_SUITE_P(
    Configurations, DeriveFields,
    ::testing::Values(
        // name           type w     h    thr  qp      wpp  picW  picH  cW  cH  lastW lastH thr wpp tasks rc ctb dqp baseQp
        DeriveCase{"smallest", 1, 8, 8, 1, 30, 30, 0,     8,    8,    1,  1,  8,  8,   1, 0, 1, 0, 0, 0, 30},
        DeriveCase{"onePixel", 1, 1, 1, 1, 30, 30, 0,     8,    8,    1,  1,  8,  8,   1, 0, 1, 0, 0, 0, 30},
        DeriveCase{"odd9x9", 6, 9, 9, 1, 25, 25, 0,       16,   16,   1,  1,  16, 16,  1, 0, 1, 1, 0, 1, 25},
        DeriveCase{"still100x50", 6, 100, 50, 0, 20, 40, 0, 104, 56, 2,  1,  40, 56,  1, 0, 1, 1, 0, 1, 20},
        DeriveCase{"whole128", 6, 128, 128, 2, 22, 22, 0, 128,  128,  2,  2,  64, 64,  2, 1, 2, 1, 0, 1, 22},
        DeriveCase{"anim1080p8", 7, 1920, 1080, 8, 22, 22, 0, 1920, 1080, 30, 17, 64, 56, 8, 1, 8, 1, 0, 1, 22},
        DeriveCase{"threeRows", 1, 200, 190, 8, 30, 30, 0, 200, 192, 4,  3,  8,  64,  8, 1, 3, 0, 0, 0, 30},
        DeriveCase{"reencodeOdd", 5, 1281, 721, 3, 10, 45, 0, 1288, 728, 21, 12, 8, 24, 3, 1, 3, 1, 0, 1, -1},
        DeriveCase{"defaultRc", 1, 640, 480, 1, 20, 40, 0, 640,  480,  10, 8,  64, 32,  1, 0, 1, 1, 1, 1, -1},
        DeriveCase{"negativeThreads", 1, 352, 288, -2, 30, 30, 0, 352, 288, 6, 5, 32, 32, 1, 0, 1, 0, 0, 0, 30},
        DeriveCase{"wppOneThread", 1, 352, 288, 1, 30, 30, 1, 352, 288, 6, 5, 32, 32, 1, 1, 1, 0, 0, 0, 30},
        DeriveCase{"type0Rc", 0, 64, 72, 4, 18, 36, 0,    64,   72,   1,  2,  64, 8,   4, 1, 2, 1, 1, 1, -1},
        DeriveCase{"type3Fixed", 3, 1366, 768, 5, 27, 27, 0, 1368, 768, 22, 12, 24, 64, 5, 1, 5, 0, 0, 0, 27},
        DeriveCase{"largest", 7, 16384, 16384, 6, 30, 30, 0, 16384, 16384, 256, 256, 64, 64, 6, 1, 6, 1, 0, 1, 30}),
    [](const ::testing::TestParamInfo<DeriveCase>& info) { return std::string(info.param.name); });

struct ToolCase {
    int appType;
    int meRange, meMethod, fastSubPel;
    uint8_t nxnP, nxnI, tskip;
};

// Each type gets a fresh 320x240 single-thread encoder. Only motion search and the NxN-intra and
// transform-skip switches vary between types, and everything checked after them is shared.
TEST(DeriveFields, CodingToolsFollowTheDefaultsOfEachApplicationType) {
    // Only the reencode type uses the 512 range, method 1 and no fast sub-pel. Still and animation
    // join it in NxN intra for P and I. Transform-skip trials are on for reencode and still only.
    const ToolCase table[] = {
        // type me range method fastSub nxnP nxnI tskip
        {0, 64, 0, 1, 0, 0, 0},
        {APP_TYPE_DEFAULT, 64, 0, 1, 0, 0, 0},
        {2, 64, 0, 1, 0, 0, 0},
        {4, 64, 0, 1, 0, 0, 0},
        {APP_TYPE_REENCODE, 512, 1, 0, 1, 1, 1},
        {APP_TYPE_STILL, 64, 0, 1, 1, 1, 1},
        {APP_TYPE_ANIMATION, 64, 0, 1, 1, 1, 0},
    };
    for (const ToolCase& t : table) {
        SCOPED_TRACE(t.appType);
        // Reset for each type so mvdRange comes from this encoder's MVD creation alone.
        g_log = StandInLog();
        Encoder e(config(t.appType, 320, 240, 1, 30, 30));
        ASSERT_EQ(e.result, H265_OK);
        const TEncParam& p = *e.p;
        EXPECT_EQ(p.iMeRange, t.meRange);
        EXPECT_EQ(p.iMeMethod, t.meMethod);
        EXPECT_EQ(p.bFastSubPelMe, t.fastSubPel);
        EXPECT_EQ(p.bIntraNxNInP, t.nxnP);
        EXPECT_EQ(p.bIntraNxNInI, t.nxnI);
        EXPECT_EQ(p.bTransSkipTrial, t.tskip);
        EXPECT_EQ(p.bDeblock, 1);
        EXPECT_EQ(p.bSao, 1);
        EXPECT_EQ(p.bFastCu, 1);
        EXPECT_EQ(p.bIntraFullSearch, 0);
        EXPECT_EQ(p.iMaxCuDepth, 3);
        EXPECT_EQ(p.iLog2MinCuSize, 3);
        EXPECT_EQ(p.iLog2MaxTuSize, 5);
        EXPECT_EQ(p.iLog2MinTuSize, 2);
        EXPECT_EQ(p.iMaxTuDepth, 0);
        EXPECT_EQ(p.eSliceType, I_SLICE);
        EXPECT_EQ(p.bReEncode, 0);
        EXPECT_EQ(p.iNonRefTemporalLayer, 3);
        EXPECT_EQ(p.iMaxRefNum, 1);
        EXPECT_EQ(g_log.mvdRange, t.meRange) << "the MVD cost table sees the search range";
    }
}

// ---- lambda tables ----

struct LambdaCase {
    int appType;
    // Log2 of the GOP size. The block then holds log2Gop + 1 P tables, one per layer.
    int log2Gop;
    int table;  // P layer, or -1 for the I table
    int qp;
    // Expected values: the lambda is read at kQpNum + qp and its square root at qp, within one
    // table of kLambdaTabSize entries.
    int lambda, sqrtLambda;
};

TEST(LambdaTables, EntriesEqualTheirHandComputedValues) {
    // Worked numbers: a GOP of 1 gives s = 1, so QP 30 yields 0.57 × 2^6 ≈ 36 with a square root
    // of 6. Type 6 with log2Gop 3 has G = 8 and s = 0.65, so QP 51 gives 0.57 × 0.65 × 2^13 ≈ 3035
    // and 55. Results below 1 (QP 0, 12, 13) are held at 1.
    const LambdaCase table[] = {
        // I table: 0.57 x s x 2^((QP - 12) / 3), s = 1 - 0.05 (G - 1) within 0.5..1
        {6, 0, -1, 0, 1, 1}, {6, 0, -1, 12, 1, 1}, {6, 0, -1, 13, 1, 1},
        {6, 0, -1, 22, 6, 2}, {6, 0, -1, 30, 36, 6}, {6, 0, -1, 37, 184, 14}, {6, 0, -1, 51, 4669, 68},
        {1, 1, -1, 37, 175, 13}, {2, 2, -1, 30, 31, 6}, {6, 3, -1, 51, 3035, 55}, {7, 3, -1, 22, 4, 2},
        // computed P tables (types 2..6), one layer
        {6, 0, 0, 22, 4, 2}, {6, 0, 0, 30, 28, 5}, {5, 0, 0, 37, 142, 12}, {2, 0, 0, 51, 3599, 60},
        {6, 0, 0, 12, 1, 1},
        // two layers: layer 1 scaled by (QP - 12) / 6 within 2..4
        {3, 1, 0, 30, 35, 6}, {3, 1, 1, 20, 6, 2}, {3, 1, 1, 22, 9, 3}, {3, 1, 1, 30, 84, 9},
        {4, 1, 1, 51, 14394, 120},
        // three layers
        {5, 2, 2, 33, 197, 14}, {5, 2, 0, 37, 177, 13},
        // four layers
        {6, 3, 0, 30, 27, 5}, {6, 3, 1, 37, 433, 21}, {6, 3, 2, 22, 7, 3}, {6, 3, 3, 51, 21168, 145},
        {6, 3, 3, 20, 8, 3},
    };
    for (const LambdaCase& c : table) {
        SCOPED_TRACE(testing::Message() << "type " << c.appType << " log2Gop " << c.log2Gop << " table " << c.table
                                        << " qp " << c.qp);
        // A small single-thread encoder per case, since only the type and the GOP depth shape the
        // tables.
        TEncConfigExt cfg = config(c.appType, 64, 64, 1, 30, 30);
        cfg.iLog2GopSize = c.log2Gop;
        cfg.iMaxRefNum = c.log2Gop + 1;  // what each hierarchy needs
        Encoder e(cfg);
        ASSERT_EQ(e.result, H265_OK);
        const int16_t* t = c.table < 0 ? e.p->pLambdaTabI : e.p->pLambdaTabP + c.table * kLambdaTabSize;
        EXPECT_EQ(t[kQpNum + c.qp], c.lambda);
        EXPECT_EQ(t[c.qp], c.sqrtLambda);
    }
}

TEST(LambdaTables, LayoutHasOneTablePerLayerThenTheITable) {
    for (int log2Gop = 0; log2Gop <= 3; ++log2Gop) {
        SCOPED_TRACE(log2Gop);
        g_log = StandInLog();
        TEncConfigExt cfg = config(APP_TYPE_STILL, 64, 64, 1, 30, 30);
        cfg.iLog2GopSize = log2Gop;
        // Four references is enough for every depth looped here, so the GOP never fails on its
        // reference count.
        cfg.iMaxRefNum = 4;
        Encoder e(cfg);
        ASSERT_EQ(e.result, H265_OK);
        EXPECT_EQ(e.p->iNumMvdCostSets, log2Gop + 1);
        EXPECT_EQ(e.p->pLambdaTabI, e.p->pLambdaTabP + (log2Gop + 1) * kLambdaTabSize);
        EXPECT_TRUE(g_log.lambdaReadyForMvd) << "the MVD cost table is built after the lambdas";
        EXPECT_EQ(g_log.mvdSets, log2Gop + 1);
        // Every table rises with the QP and never holds 0.
        for (int t = 0; t <= log2Gop + 1; ++t) {
            const int16_t* tab = e.p->pLambdaTabP + t * kLambdaTabSize;
            for (int qp = 0; qp < kQpNum; ++qp) {
                ASSERT_GE(tab[qp], 1);
                ASSERT_GE(tab[kQpNum + qp], tab[qp]) << "lambda below its square root at table " << t;
                if (qp) {
                    ASSERT_GE(tab[kQpNum + qp], tab[kQpNum + qp - 1]) << "table " << t << " qp " << qp;
                }
            }
        }
    }
}

// Types 0, default and animation fill every P layer with the constant SAD and SSD rows instead of
// computing them.
TEST(LambdaTables, OtherApplicationTypesCopyTheConstantTablesIntoEveryLayer) {
    for (int type : {0, int(APP_TYPE_DEFAULT), int(APP_TYPE_ANIMATION)}) {
        SCOPED_TRACE(type);
        TEncConfigExt cfg = config(type, 64, 64, 1, 30, 30);
        // A four-picture GOP with three references gives three P layers to compare.
        cfg.iLog2GopSize = 2;
        cfg.iMaxRefNum = 3;
        Encoder e(cfg);
        ASSERT_EQ(e.result, H265_OK);
        for (int layer = 0; layer < 3; ++layer) {
            const int16_t* t = e.p->pLambdaTabP + layer * kLambdaTabSize;
            for (int qp = 0; qp < kQpNum; ++qp) {
                ASSERT_EQ(t[qp], g_lambdaSAD[qp]) << "layer " << layer << " qp " << qp;
                ASSERT_EQ(t[kQpNum + qp], g_lambdaSSD[qp]) << "layer " << layer << " qp " << qp;
            }
        }
        // A GOP of 4 gives s = 0.85, so QP 37 yields 0.57 × 0.85 × 2^(25/3) ≈ 156.
        EXPECT_EQ(e.p->pLambdaTabI[kQpNum + 37], 156) << "the I table is computed for every type";
    }
}

TEST(LambdaTables, DestroyClearsTablesRowsAndCount) {
    Encoder e(config(APP_TYPE_STILL, 64, 64, 1, 30, 30));
    ASSERT_EQ(e.result, H265_OK);
    e.p->pSqrtLambdaRow = e.p->pLambdaTabI;
    e.p->pLambdaRow = e.p->pLambdaTabI + kQpNum;
    DestroyLambdaTable(e.p);
    EXPECT_EQ(e.p->pLambdaTabP, nullptr);
    EXPECT_EQ(e.p->pLambdaTabI, nullptr);
    EXPECT_EQ(e.p->pSqrtLambdaRow, nullptr);
    EXPECT_EQ(e.p->pLambdaRow, nullptr);
    EXPECT_EQ(e.p->iNumMvdCostSets, 0);
    DestroyLambdaTable(e.p);  // twice is harmless
}

// ---- parameter sets through ffmpeg's header tracer ----

namespace {

using hevc_stream::FieldList;
using hevc_stream::appendNal;
using hevc_stream::dumpHeaders;
using hevc_stream::expectFields;
using hevc_stream::rpsDiagram;
using hevc_stream::traceHeaders;

// Builds labels such as name[2], the form the tracer uses for array elements.
std::string idx(const char* name, int i) { return std::string(name) + "[" + std::to_string(i) + "]"; }

template <typename T>
void appendParamSet(std::vector<uint8_t>& out, int type, const T* record) {
    // Each record gets its own fresh 4096-byte writer. The type argument is the NAL unit type,
    // with 32, 33 and 34 used below for VPS, SPS and PPS.
    CBitStreamWriter w;
    ASSERT_EQ(w.AllocBuffer(4096), H265_OK);
    hevc_stream::appendParamSet(out, type, record, w);
}

struct StreamCase {
    const char* name;
    // log2Gop, maxRef, nonRefLayer and period0 are copied into the configuration after config(),
    // over the type's defaults.
    int appType, width, height, threads, minQp, maxQp, log2Gop, maxRef, nonRefLayer, period0;
    uint8_t deblock, sao;
    // expected
    int subLayersMinus1, nesting, decPicBufMinus1[4];
    // Conformance-window crops on the right and bottom, and the number of short-term reference
    // picture sets.
    int cropRight, cropBottom, numRps;
    // Default active reference counts minus one for lists L0 and L1.
    int l0, l1;
    // Override is the PPS deblocking override flag, and disabled is
    // pps_deblocking_filter_disabled_flag.
    uint8_t tskip, cuQp, wpp, override, disabled;
    // Expected both as the beta and the tc offset div2. libde265 reports each value doubled.
    int beta;
};

}  // namespace

class ParameterSetStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ParameterSetStream, DerivedRecordsParseWithTheirValues) {
    const StreamCase c = GetParam();
    TEncConfigExt cfg = config(c.appType, c.width, c.height, c.threads, c.minQp, c.maxQp);
    cfg.iLog2GopSize = c.log2Gop;
    cfg.iMaxRefNum = c.maxRef;
    cfg.iNonRefTemporalLayer = c.nonRefLayer;
    cfg.aiPeriod[0] = c.period0;
    cfg.bDeblock = c.deblock;
    cfg.bSao = c.sao;
    Encoder e(cfg);
    ASSERT_EQ(e.result, H265_OK);
    const TEncParam& p = *e.p;
    // Every VPS record must match the first byte for byte, which is why only pVps[0] is written to
    // the stream.
    for (int i = 1; i < kVpsRecordNum; ++i) {
        EXPECT_EQ(memcmp(p.pVps[0], p.pVps[i], sizeof(VPS)), 0) << "VPS record " << i << " differs";
    }

    std::vector<uint8_t> stream;
    // VPS, SPS and PPS in decoding order, so each set can refer to the one before it by id 0.
    appendParamSet(stream, 32, p.pVps[0]);
    appendParamSet(stream, 33, p.pSps);
    appendParamSet(stream, 34, p.pPps);
    std::string log;
    const std::vector<FieldList> units = traceHeaders(stream, log);
    ASSERT_EQ(units.size(), 3u) << log;
    // A stream of parameter sets only cannot be remuxed; what matters is that
    // no element was refused while parsing.
    for (const char* refusal : {"out of range", "Failed to read", "Invalid value", "Invalid data"}) {
        EXPECT_EQ(log.find(refusal), std::string::npos) << log;
    }

    const int m = c.subLayersMinus1;
    // Fields are compared in order against the tracer's output. Profile idc 1 is expected with
    // compatibility flags 1 and 2 set and the level left at 0.
    FieldList vps = {{"nal_unit_type", 32},
                     {"vps_video_parameter_set_id", 0},
                     {"vps_max_sub_layers_minus1", m},
                     {"vps_temporal_id_nesting_flag", c.nesting},
                     {"general_profile_space", 0},
                     {"general_tier_flag", 0},
                     {"general_profile_idc", 1},
                     {idx("general_profile_compatibility_flag", 0), 0},
                     {idx("general_profile_compatibility_flag", 1), 1},
                     {idx("general_profile_compatibility_flag", 2), 1},
                     {idx("general_profile_compatibility_flag", 3), 0},
                     {"general_progressive_source_flag", 0},
                     {"general_interlaced_source_flag", 0},
                     {"general_non_packed_constraint_flag", 0},
                     {"general_frame_only_constraint_flag", 0},
                     {"general_level_idc", 0}};
    // Sub-layer presence flags exist only for the sub-layers below the highest, hence i < m.
    for (int i = 0; i < m; ++i) {
        vps.push_back({idx("sub_layer_profile_present_flag", i), 0});
        vps.push_back({idx("sub_layer_level_present_flag", i), 0});
    }
    vps.push_back({"vps_sub_layer_ordering_info_present_flag", 1});
    // Ordering info is present, so each sub-layer from 0 through m carries its own buffering,
    // reorder and latency entries.
    for (int i = 0; i <= m; ++i) {
        vps.push_back({idx("vps_max_dec_pic_buffering_minus1", i), c.decPicBufMinus1[i]});
        vps.push_back({idx("vps_max_num_reorder_pics", i), 0});
        vps.push_back({idx("vps_max_latency_increase_plus1", i), 0});
    }
    vps.push_back({"vps_max_layer_id", 0});
    expectFields(units[0], vps, "VPS");

    // The window is always signalled, cropping only right and bottom in 4:2:0 units. stillDefaults
    // pads 100x50 to 104x56, so the crops are 4 / 2 = 2 and 6 / 2 = 3. In defaultOddWpp, 7 padded
    // columns give 3.
    FieldList sps = {{"nal_unit_type", 33},
                     {"sps_video_parameter_set_id", 0},
                     {"sps_max_sub_layers_minus1", m},
                     {"sps_temporal_id_nesting_flag", 1},
                     {"general_profile_idc", 1},
                     {"general_level_idc", 0},
                     {"sps_seq_parameter_set_id", 0},
                     {"chroma_format_idc", 1},
                     {"pic_width_in_luma_samples", p.iPicWidth},
                     {"pic_height_in_luma_samples", p.iPicHeight},
                     {"conformance_window_flag", 1},
                     {"conf_win_left_offset", 0},
                     {"conf_win_right_offset", c.cropRight},
                     {"conf_win_top_offset", 0},
                     {"conf_win_bottom_offset", c.cropBottom},
                     {"bit_depth_luma_minus8", 0},
                     {"bit_depth_chroma_minus8", 0},
                     {"log2_max_pic_order_cnt_lsb_minus4", 4},
                     {"sps_sub_layer_ordering_info_present_flag", 1}};
    for (int i = 0; i <= m; ++i) {
        sps.push_back({idx("sps_max_dec_pic_buffering_minus1", i), c.decPicBufMinus1[i]});
        sps.push_back({idx("sps_max_num_reorder_pics", i), 0});
        sps.push_back({idx("sps_max_latency_increase_plus1", i), 0});
    }
    // CU sizes run from 8 to 64 (log2 3 plus a difference of 3) and transforms from 4 to 32. This
    // matches the derived iLog2MinCuSize 3 and iLog2MaxTuSize 5.
    const FieldList spsTail = {{"log2_min_luma_coding_block_size_minus3", 0},
                               {"log2_diff_max_min_luma_coding_block_size", 3},
                               {"log2_min_luma_transform_block_size_minus2", 0},
                               {"log2_diff_max_min_luma_transform_block_size", 3},
                               {"max_transform_hierarchy_depth_inter", 0},
                               {"max_transform_hierarchy_depth_intra", 0},
                               {"scaling_list_enabled_flag", 0},
                               {"amp_enabled_flag", 0},
                               {"sample_adaptive_offset_enabled_flag", c.sao},
                               {"pcm_enabled_flag", 0},
                               {"num_short_term_ref_pic_sets", c.numRps},
                               {"long_term_ref_pics_present_flag", 0},
                               {"sps_temporal_mvp_enabled_flag", 0},
                               {"strong_intra_smoothing_enabled_flag", 0},
                               {"vui_parameters_present_flag", 0},
                               {"sps_extension_present_flag", 0}};
    sps.insert(sps.end(), spsTail.begin(), spsTail.end());
    expectFields(units[1], sps, "SPS");

    FieldList pps = {{"nal_unit_type", 34},
                     {"pps_pic_parameter_set_id", 0},
                     {"pps_seq_parameter_set_id", 0},
                     {"num_ref_idx_l0_default_active_minus1", c.l0},
                     {"num_ref_idx_l1_default_active_minus1", c.l1},
                     {"init_qp_minus26", 0},
                     {"constrained_intra_pred_flag", 0},
                     {"transform_skip_enabled_flag", c.tskip},
                     {"cu_qp_delta_enabled_flag", c.cuQp},
                     {"pps_cb_qp_offset", 0},
                     {"pps_cr_qp_offset", 0},
                     {"pps_slice_chroma_qp_offsets_present_flag", 0},
                     {"weighted_pred_flag", 0},
                     {"weighted_bipred_flag", 0},
                     {"transquant_bypass_enabled_flag", 0},
                     {"tiles_enabled_flag", 0},
                     {"entropy_coding_sync_enabled_flag", c.wpp},
                     {"pps_loop_filter_across_slices_enabled_flag", 1},
                     {"deblocking_filter_control_present_flag", 1},
                     {"deblocking_filter_override_enabled_flag", c.override},
                     {"pps_deblocking_filter_disabled_flag", c.disabled}};
    // Beta and tc offsets are coded only when the PPS leaves deblocking enabled.
    if (!c.disabled) {
        pps.push_back({"pps_beta_offset_div2", c.beta});
        pps.push_back({"pps_tc_offset_div2", c.beta});
    }
    const FieldList ppsTail = {{"pps_scaling_list_data_present_flag", 0},
                               {"lists_modification_present_flag", 0},
                               {"log2_parallel_merge_level_minus2", 0},
                               {"slice_segment_header_extension_present_flag", 0},
                               {"pps_extension_present_flag", 0}};
    pps.insert(pps.end(), ppsTail.begin(), ppsTail.end());
    expectFields(units[2], pps, "PPS");

    // A second parser: libde265 reads the same values and the GOP's
    // reference picture sets as the GOP structure holds them.
    std::string dumpLog;
    const auto dump = dumpHeaders(stream, dumpLog);
    // libde265 prints some values derived rather than raw: the POC LSB length as 8 instead of
    // minus4 4, the init QP as 26, and the offsets doubled.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"pic_width_in_luma_samples", std::to_string(p.iPicWidth)},
        {"pic_height_in_luma_samples", std::to_string(p.iPicHeight)},
        {"conformance_window_flag", "1"},
        {"conf_win_right_offset", std::to_string(c.cropRight)},
        {"conf_win_bottom_offset", std::to_string(c.cropBottom)},
        {"log2_max_pic_order_cnt_lsb", "8"},
        {"sample_adaptive_offset_enabled_flag", std::to_string(c.sao)},
        {"num_short_term_ref_pic_sets", std::to_string(c.numRps)}};
    for (int i = 0; i < c.numRps; ++i) {
        char name[32];
        // The dump labels each set with a three-wide right-aligned index, which is why snprintf
        // builds the name.
        std::snprintf(name, sizeof(name), "ref_pic_set[%3d ]", i);
        // rpsDiagram renders the set stored in the GOP structure in the dump's text form, so the
        // SPS sets must equal the GOP's own sets.
        expected.push_back({name, rpsDiagram(p.pGopStructure->pRpsTab[i])});
    }
    expected.push_back({"pic_init_qp", "26"});
    expected.push_back({"transform_skip_enabled_flag", std::to_string(c.tskip)});
    expected.push_back({"cu_qp_delta_enabled_flag", std::to_string(c.cuQp)});
    expected.push_back({"entropy_coding_sync_enabled_flag", std::to_string(c.wpp)});
    expected.push_back({"pic_disable_deblocking_filter_flag", std::to_string(c.disabled)});
    if (!c.disabled) {
        expected.push_back({"beta_offset", std::to_string(2 * c.beta)});
        expected.push_back({"tc_offset", std::to_string(2 * c.beta)});
    }
    hevc_stream::expectDumpFields(dump, expected, dumpLog);
}

// In these rows the sub-layer count minus one equals nonRefLayer. The number of short-term sets is
// the GOP's picture count plus one: 1 + 1, 2 + 1 in intraOnly, and 8 + 1 in gop8.
INSTANTIATE_TEST_SUITE_P(
    Configurations, ParameterSetStream,
    ::testing::Values(
        // Defaults: non-reference layer 3, one reference, GOP of 1.
        StreamCase{"stillDefaults", 6, 100, 50, 1, 22, 22, 0, 1, 3, 64, 1, 1,
                   3, 0, {1, 2, 3, 4}, 2, 3, 2, 2, 0, 1, 1, 0, 0, 0, 0},
        StreamCase{"animation", 7, 1920, 1080, 1, 22, 22, 0, 1, 3, 64, 1, 1,
                   3, 0, {1, 2, 3, 4}, 0, 0, 2, 2, 0, 0, 1, 0, 1, 0, 4},
        // Odd size, wavefront, rate control, no SAO, deblocking off.
        StreamCase{"defaultOddWpp", 1, 1281, 719, 4, 20, 40, 0, 1, 3, 64, 0, 0,
                   3, 0, {1, 2, 3, 4}, 3, 0, 2, 2, 0, 0, 1, 1, 1, 1, 4},
        // Single layer: nesting on, one sub-layer.
        StreamCase{"reencodeOneLayer", 5, 352, 288, 2, 24, 24, 0, 2, 0, 64, 1, 1,
                   0, 1, {2, 0, 0, 0}, 0, 0, 2, 1, 0, 1, 0, 1, 0, 0, 0},
        // Eight-picture GOP with three references.
        StreamCase{"gop8", 2, 640, 360, 1, 30, 30, 3, 3, 2, 64, 1, 1,
                   2, 0, {3, 3, 3, 0}, 0, 0, 9, 2, 0, 0, 0, 0, 0, 0, 0},
        // Intra-only: a buffer of one picture and four default references.
        StreamCase{"intraOnly", 0, 64, 64, 1, 30, 30, 1, 2, 1, 1, 1, 0,
                   1, 0, {0, 0, 0, 0}, 0, 0, 3, 3, 3, 0, 0, 0, 1, 0, 4}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// ---- life cycle ----

TEST_F(StandIns, CreateTakesTheRecordsFromAPrivatePoolAndDestroyClearsThePointer) {
    TEncParam* p = createEncParam();
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->pMemPool, nullptr);
    // SPS, PPS and every VPS record, checked for existence and for never sharing memory.
    std::vector<const void*> records = {p->pSps, p->pPps};
    for (VPS* v : p->pVps) records.push_back(v);
    for (size_t i = 0; i < records.size(); ++i) {
        ASSERT_NE(records[i], nullptr);
        for (size_t j = 0; j < i; ++j) EXPECT_NE(records[i], records[j]);
    }
    // Creation only allocates records. The GOP, the lambdas and the QP wait for initialisation.
    EXPECT_EQ(p->pGopStructure, nullptr);
    EXPECT_EQ(p->pLambdaTabP, nullptr);
    EXPECT_EQ(p->iQp, 0);
    destroyEncParam(p, &kStandIns);
    // destroyEncParam takes the pointer by reference and nulls it, so the second call receives
    // null.
    EXPECT_EQ(p, nullptr);
    destroyEncParam(p, &kStandIns);  // null: nothing
    EXPECT_TRUE(g_log.calls.empty());
}

TEST_F(StandIns, InitMakesTheModulesInOrderAndDestroyReleasesThemAll) {
    TEncConfigExt cfg = config(APP_TYPE_STILL, 640, 480, 1, 22, 22);
    TEncParam* p = createEncParam();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(InitEncParam(p, &cfg, &kStandIns), H265_OK);
    // The MVD cost table comes first, then the frame info, then the slice header, which finds the
    // PPS already filled.
    EXPECT_EQ(g_log.calls, (std::vector<std::string>{"mvd", "frameInfo", "sliceHeader"}));
    EXPECT_TRUE(g_log.ppsFilledBeforeSliceHeader);
    EXPECT_NE(p->pGopStructure, nullptr);
    // The SPS points at the GOP's own RPS table rather than at a copy.
    EXPECT_EQ(p->pSps->st_ref_pic_set, p->pGopStructure->pRpsTab);
    EXPECT_EQ(g_log.live, 3);
    destroyEncParam(p, &kStandIns);
    EXPECT_EQ(g_log.live, 0);
    // Teardown releases in the same order as creation: MVD, frame info, slice header.
    EXPECT_EQ(g_log.calls,
              (std::vector<std::string>{"mvd", "frameInfo", "sliceHeader", "~mvd", "~frameInfo", "~sliceHeader"}));
}

struct InitFailureCase {
    const char* name;
    bool frameInfo, sliceHeader, mvd;
    std::vector<std::string> madeBeforeFailure;
};

TEST_F(StandIns, AModuleThatCannotBeMadeFailsInitAndEverythingMadeIsReleased) {
    // Each row fails one module. The expected list shows creation stops at the failing module,
    // which still logs its name.
    const InitFailureCase table[] = {
        {"mvd", false, false, true, {"mvd"}},
        {"frameInfo", true, false, false, {"mvd", "frameInfo"}},
        {"sliceHeader", false, true, false, {"mvd", "frameInfo", "sliceHeader"}},
    };
    for (const InitFailureCase& c : table) {
        SCOPED_TRACE(c.name);
        g_log = StandInLog();
        g_log.failFrameInfo = c.frameInfo;
        g_log.failSliceHeader = c.sliceHeader;
        g_log.failMvd = c.mvd;
        TEncConfigExt cfg = config(APP_TYPE_DEFAULT, 320, 240, 2, 30, 30);
        TEncParam* p = createEncParam();
        ASSERT_NE(p, nullptr);
        // InitEncParam reports the failure on stdout, and the exact text is compared.
        testing::internal::CaptureStdout();
        // A module that cannot be made turns into H265_ERR_NO_MEM, whichever module it is.
        EXPECT_EQ(InitEncParam(p, &cfg, &kStandIns), H265_ERR_NO_MEM);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: bad pointer\n");
        EXPECT_EQ(g_log.calls, c.madeBeforeFailure) << "nothing is made after the failure";
        destroyEncParam(p, &kStandIns);
        // Zero live after destroy shows the modules made before the failure were released.
        EXPECT_EQ(g_log.live, 0);
    }
}

TEST_F(StandIns, AGopThatCannotHoldItsReferencesFailsInit) {
    TEncConfigExt cfg = config(APP_TYPE_DEFAULT, 320, 240, 1, 30, 30);
    cfg.iLog2GopSize = 2;
    cfg.iMaxRefNum = 1;  // a four-picture hierarchy needs two
    TEncParam* p = createEncParam();
    testing::internal::CaptureStdout();
    // The GOP check fails with the generic code before any module is made, and it leaves no GOP
    // structure behind.
    EXPECT_EQ(InitEncParam(p, &cfg, &kStandIns), H265_ERR_FAIL);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: bad pointer\n");
    EXPECT_EQ(p->pGopStructure, nullptr);
    EXPECT_TRUE(g_log.calls.empty());
    destroyEncParam(p, &kStandIns);
}

TEST_F(StandIns, MissingArgumentsOrModuleEntriesAreRefused) {
    TEncConfigExt cfg = config(APP_TYPE_DEFAULT, 320, 240, 1, 30, 30);
    TEncParam* p = createEncParam();
    TEncParamModuleOps partial = kStandIns;
    // An ops table with a single missing entry is refused as a whole.
    partial.createMvdCostTable = nullptr;
    EXPECT_EQ(InitEncParam(p, &cfg, &partial), H265_ERR_FAIL);
    EXPECT_EQ(InitEncParam(p, &cfg, nullptr), H265_ERR_FAIL);
    EXPECT_EQ(InitEncParam(p, nullptr, &kStandIns), H265_ERR_FAIL);
    EXPECT_EQ(InitEncParam(nullptr, &cfg, &kStandIns), H265_ERR_FAIL);
    EXPECT_EQ(SetEncParamBase(p, nullptr), H265_ERR_FAIL);
    EXPECT_EQ(reconfigEncParam(p, &cfg, &kStandIns), H265_ERR_FAIL) << "nothing to reconfigure yet";
    // Building the lambda tables needs the GOP structure that only initialisation provides.
    EXPECT_EQ(CreateLambdaTable(p), H265_ERR_FAIL) << "no GOP structure yet";
    // The VPS fill also refuses a block that was created but not initialised.
    EXPECT_EQ(Init_video_parameter_set(p->pVps[0], p), H265_ERR_FAIL);
    EXPECT_TRUE(g_log.calls.empty());
    destroyEncParam(p, &kStandIns);
}

TEST_F(StandIns, ReconfigurationFollowsASmallerPicture) {
    TEncConfigExt cfg = config(APP_TYPE_DEFAULT, 1920, 1080, 4, 30, 30);
    Encoder e(cfg);
    ASSERT_EQ(e.result, H265_OK);
    // Kept to show the reconfiguration does not rebuild the lambda tables.
    const int16_t* lambdas = e.p->pLambdaTabP;
    // Only the call list is cleared, so live still counts the three modules the Encoder made.
    g_log.calls.clear();

    // 1279x713 pads to 1280x720. That gives 720 / 64 = 11.25, rounded up to 12 CTB rows, which is
    // still more than the 4 threads.
    cfg.iWidth = 1279;
    cfg.iHeight = 713;
    // SetEncParamBase rederives the geometry first. reconfigEncParam then passes the new sizes to
    // the frame info and slice header and refills the parameter sets.
    ASSERT_EQ(SetEncParamBase(e.p, &cfg), H265_OK);
    ASSERT_EQ(reconfigEncParam(e.p, &cfg, &kStandIns), H265_OK);
    EXPECT_EQ(g_log.calls, (std::vector<std::string>{"reconfigFrameInfo", "reconfigSliceHeader"}));
    // The frame info is given the padded width, not the source width.
    EXPECT_EQ(g_log.reconfigWidth, 1280);
    EXPECT_EQ(e.p->iPicHeightbyCtb, 12);
    EXPECT_EQ(e.p->iWppTaskNum, 4);
    EXPECT_EQ(e.p->pSps->pic_width_in_luma_samples, 1280);
    EXPECT_EQ(e.p->pSps->pic_height_in_luma_samples, 720);
    EXPECT_EQ(e.p->pSps->conf_win_right_offset, 0);
    // 720 - 713 = 7 padded rows give a bottom crop of 3, and the single padded column gives a
    // right crop of 0.
    EXPECT_EQ(e.p->pSps->conf_win_bottom_offset, 3);
    // Checking the fifth VPS record shows the refill reaches records beyond the first.
    EXPECT_EQ(e.p->pVps[4]->vps_max_sub_layers_minus1, 3);
    EXPECT_EQ(e.p->pPps->entropy_coding_sync_enabled_flag, 1);
    EXPECT_EQ(e.p->pLambdaTabP, lambdas) << "the lambda tables stay";

    // A frame info that cannot follow fails the reconfiguration.
    g_log.frameInfoReconfigResult = H265_ERR_NO_MEM;
    // The frame info's error code is passed back unchanged.
    EXPECT_EQ(reconfigEncParam(e.p, &cfg, &kStandIns), H265_ERR_NO_MEM);
}

TEST_F(StandIns, RebuildForTheSameApplicationTypeKeepsGopAndLambdas) {
    TEncConfigExt cfg = config(APP_TYPE_DEFAULT, 640, 480, 1, 30, 30);
    Encoder e(cfg);
    ASSERT_EQ(e.result, H265_OK);
    const GopStructure* gop = e.p->pGopStructure;
    const int16_t* lambdas = e.p->pLambdaTabP;

    // UnitEncParamBase tears down only the frame info and the slice header. The MVD cost table,
    // the GOP and the lambdas stay.
    UnitEncParamBase(e.p, &kStandIns);
    EXPECT_EQ(e.p->pFrameInfo, nullptr);
    EXPECT_EQ(e.p->pSliceHeader, nullptr);
    EXPECT_EQ(g_log.live, 1) << "only the MVD cost table is left";

    cfg.iWidth = 2560;
    cfg.iHeight = 1440;
    cfg.iMinQp = 20;
    cfg.iMaxQp = 40;
    // InitEncParamBase rebuilds the per-size modules around the kept GOP and lambdas. 1440 / 64 =
    // 22.5, so there are 23 CTB rows.
    ASSERT_EQ(InitEncParamBase(e.p, &cfg, &kStandIns), H265_OK);
    EXPECT_EQ(g_log.live, 3);
    EXPECT_EQ(g_log.frameInfoCtbRows, 23);
    EXPECT_EQ(e.p->pGopStructure, gop);
    EXPECT_EQ(e.p->pLambdaTabP, lambdas);
    // The new QP range of 20 to 40 turns on rate control and CU QP delta for the default type.
    EXPECT_EQ(e.p->bRcEnable, 1);
    EXPECT_EQ(e.p->pSps->pic_width_in_luma_samples, 2560);
    EXPECT_EQ(e.p->pPps->cu_qp_delta_enabled_flag, 1);
}

TEST_F(StandIns, FullTeardownAndRebuildForAnotherApplicationType) {
    TEncConfigExt cfg = config(APP_TYPE_DEFAULT, 640, 480, 1, 30, 30);
    Encoder e(cfg);
    ASSERT_EQ(e.result, H265_OK);
    // UnitEncParam removes everything, GOP, MVD cost table and lambdas included, leaving a block
    // InitEncParam can fill again.
    UnitEncParam(e.p, &kStandIns);
    EXPECT_EQ(e.p->pGopStructure, nullptr);
    EXPECT_EQ(e.p->pMvdCostTable, nullptr);
    EXPECT_EQ(e.p->pLambdaTabP, nullptr);
    EXPECT_EQ(g_log.live, 0);
    UnitEncParam(e.p, &kStandIns);  // nothing left: harmless

    TEncConfigExt still = config(APP_TYPE_STILL, 640, 480, 1, 24, 24);
    // The same block is then fully initialised for a different application type.
    ASSERT_EQ(InitEncParam(e.p, &still, &kStandIns), H265_OK);
    EXPECT_EQ(e.p->pPps->pps_beta_offset_div2, 0);
    EXPECT_EQ(e.p->pPps->transform_skip_enabled_flag, 1);
    // 28 equals the single-layer still entry at QP 30 in the lambda table test.
    EXPECT_EQ(e.p->pLambdaTabP[kQpNum + 30], 28) << "still pictures compute their P lambdas";
}

// ---- with the encoder's frame info and slice header ----

namespace {

const TEncParamModuleOps kEncoderModules = {
    createFrameInfo, reconfigFrameInfo, destroyFrameInfo,
    create_enc_slice_segment_header, reconfig_enc_slice_segment_header, destroy_slice_segment_header,
    createMvdStandIn, destroyMvdStandIn,  // the MVD cost table stays a stand-in
};

struct ModulesCase {
    const char* name;
    int appType, width, height, threads;
    // The SAO switch, written over the type's default after config().
    uint8_t sao;
    // expected
    int rows, substreams, entryPoints;
};

}  // namespace

class WithEncoderModules : public ::testing::TestWithParam<ModulesCase> {};

// Each case initialises with the real modules, writes the key picture's headers, traces them, and
// then shrinks the picture in place.
TEST_P(WithEncoderModules, FrameInfoAndSliceHeaderFollowTheDerivedFields) {
    const ModulesCase c = GetParam();
    g_log = StandInLog();
    TEncConfigExt cfg = config(c.appType, c.width, c.height, c.threads, 30, 30);
    cfg.bSao = c.sao;
    TEncParam* p = createEncParam();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(InitEncParam(p, &cfg, &kEncoderModules), H265_OK);

    const TFrameInfo* f = p->pFrameInfo;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(p->iPicHeightbyCtb, c.rows);
    EXPECT_EQ(f->iNumSubstream, c.substreams);
    // The wavefront row-progress array exists only with more than one thread.
    EXPECT_EQ(f->pWppRowProgress != nullptr, c.threads > 1);
    // SAO parameters are allocated only when SAO is on.
    EXPECT_EQ(f->pSaoParam != nullptr, c.sao != 0);
    // The last entry of the CTB address table must mark both the last column and the last row.
    const TAddr& last = f->pCtbAddr[p->iNumCtbInPic - 1];
    EXPECT_EQ(last.ctbX, p->iPicWidthbyCtb - 1);
    EXPECT_EQ(last.ctbY, c.rows - 1);
    EXPECT_TRUE(last.isLastCtbCol && last.isLastCtbRow);

    slice_segment_header* h = p->pSliceHeader;
    ASSERT_NE(h, nullptr);
    // With wavefront there is one entry point per row after the first, so 17 rows give 16.
    EXPECT_EQ(h->num_entry_point_offsets, c.entryPoints);
    EXPECT_EQ(h->slice_sao_luma_flag, c.sao);
    // QP 30 against the PPS's init QP of 26 gives a delta of 4.
    EXPECT_EQ(h->slice_qp_delta, 30 - 26);

    // The key picture's headers as the encoder writes them, with one byte
    // per substream and a stop bit behind them.
    const GopStructure* gop = p->pGopStructure;
    const int32_t noRefs[2] = {0, 0};
    // The key picture uses the RPS entry after the GOP's own pictures, at index iGopPicNum.
    ASSERT_EQ(InitSliceHeaderForPic(h, p, I_SLICE, 0, 0, noRefs, &gop->pRpsTab[gop->iGopPicNum], gop->iGopPicNum), 0);
    // Offsets of 0 with a 1-bit length make each substream exactly one byte, matching the bytes
    // appended after the header.
    for (int i = 0; i < h->num_entry_point_offsets; ++i) h->entry_point_offset_minus1[i] = 0;
    h->offset_len_minus1 = 0;
    std::vector<uint8_t> stream;
    appendParamSet(stream, 32, p->pVps[0]);
    appendParamSet(stream, 33, p->pSps);
    appendParamSet(stream, 34, p->pPps);
    CBitStreamWriter w;
    ASSERT_EQ(w.AllocBuffer(4096), H265_OK);
    ASSERT_EQ(Write_slice_segment_header(h, p, &w), H265_OK);
    // appendNal wraps the written header with the slice's own NAL unit type.
    appendNal(stream, h->nal_unit_type, w);
    stream.insert(stream.end(), static_cast<size_t>(c.substreams), 0x55);
    stream.push_back(0x80);
    std::string log;
    const std::vector<FieldList> units = traceHeaders(stream, log);
    // The parameter sets are traced as extradata and again in the packet.
    ASSERT_GE(units.size(), 4u) << log;
    ASSERT_FALSE(units.back().empty());
    // The last unit must be the slice, with NAL type 19, an IDR type in HEVC.
    ASSERT_EQ(units.back()[1].second, 19) << log;
    FieldList slice = {{"nal_unit_type", 19},
                       {"first_slice_segment_in_pic_flag", 1},
                       {"no_output_of_prior_pics_flag", 0},
                       {"slice_pic_parameter_set_id", 0},
                       {"slice_type", 2}};
    if (c.sao) {
        slice.push_back({"slice_sao_luma_flag", 1});
        slice.push_back({"slice_sao_chroma_flag", 1});
    }
    slice.push_back({"slice_qp_delta", 4});
    // Entry points are expected only with wavefront, checking the count and the last offset.
    if (c.threads > 1) {
        slice.push_back({"num_entry_point_offsets", c.entryPoints});
        if (c.entryPoints > 0) slice.push_back({idx("entry_point_offset_minus1", c.entryPoints - 1), 0});
    }
    expectFields(units.back(), slice, "slice header");
    EXPECT_EQ(log.find("Error applying bitstream filters"), std::string::npos) << log;

    // A smaller picture within the same encoder.
    TEncConfigExt smaller = cfg;
    // 72x40 needs no padding. It gives two CTB columns (the last 8 wide) and a single row, so
    // there is one substream.
    smaller.iWidth = 72;
    smaller.iHeight = 40;
    ASSERT_EQ(SetEncParamBase(p, &smaller), H265_OK);
    ASSERT_EQ(reconfigEncParam(p, &smaller, &kEncoderModules), H265_OK);
    EXPECT_EQ(p->pFrameInfo->iNumSubstream, 1);
    // With two columns, the second CTB address already marks the last column.
    EXPECT_EQ(p->pFrameInfo->pCtbAddr[1].isLastCtbCol, 1);
    // A single row leaves no entry points under wavefront.
    EXPECT_EQ(p->pSliceHeader->num_entry_point_offsets, c.threads > 1 ? 0 : 1);
    EXPECT_EQ(p->pSps->pic_width_in_luma_samples, 72);

    destroyEncParam(p, &kEncoderModules);
    EXPECT_EQ(g_log.live, 0);
}

// 1080 / 64 = 16.875 gives 17 rows. 201 pads to 208, and 208 / 64 = 3.25 gives 4 rows, one
// substream per row under wavefront.
INSTANTIATE_TEST_SUITE_P(
    Configurations, WithEncoderModules,
    ::testing::Values(
        // name         type w     h    thr sao rows substreams entries
        ModulesCase{"single", 6, 100, 50, 1, 1, 1, 1, 1},
        ModulesCase{"wpp1080p", 1, 1920, 1080, 4, 1, 17, 17, 16},
        ModulesCase{"wppOddNoSao", 7, 333, 201, 8, 0, 4, 4, 3}),
    [](const ::testing::TestParamInfo<ModulesCase>& info) { return std::string(info.param.name); });
