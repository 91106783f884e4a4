// CTB state records: the packed neighbour word, motion-vector and
// coded-block-flag words, the CTB encoder's pool block and the cache's fixed
// pointers and buffer alignment.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "CtbDefine.h"
#include "encParam.h"
#include "memAlloc.h"
#include "mvdCostTable.h"

using namespace h265_codec;

namespace {

// Compares the ten fields one by one, so a round-trip check fails on any field that packing drops
// or moves, even when the other fields match.
bool sameFields(const TNborFields& a, const TNborFields& b) {
    return a.depth == b.depth && a.partMode == b.partMode && a.inter == b.inter && a.merge == b.merge &&
           a.tuLog2Size == b.tuLog2Size && a.intraMode == b.intraMode && a.refIdx == b.refIdx &&
           a.cbfY == b.cbfY && a.qp == b.qp && a.coded == b.coded;
}

// The cases fix the bit layout: depth in bits 0-1, partMode 2-3, inter 4, merge 6, tuLog2Size 7-9,
// intraMode 10-15, refIdx 16-23, cbfY 24, qp 25-30 and coded 31. Bit 5 carries no field.
TEST(NborInfoPacking, EveryFieldRoundTripsAtItsBits) {
    struct Case {
        TNborFields f;
        uint32_t word;
    };
    // Each single-field case sets one field to a low value or to its largest value, so a field
    // that spilled into a neighbour would change the word. In the mixed last case, depth 2,
    // partMode 1 and tuLog2Size 3 give 2 + 4 + 384 in the low bits.
    const Case cases[] = {
        {{0, 0, false, false, 0, 0, 0, false, 0, false}, 0},
        {{3, 0, false, false, 0, 0, 0, false, 0, false}, 3u},
        {{0, 3, false, false, 0, 0, 0, false, 0, false}, 3u << 2},
        {{0, 0, true, false, 0, 0, 0, false, 0, false}, 1u << 4},
        {{0, 0, false, true, 0, 0, 0, false, 0, false}, 1u << 6},
        {{0, 0, false, false, 5, 0, 0, false, 0, false}, 5u << 7},
        {{0, 0, false, false, 7, 0, 0, false, 0, false}, 7u << 7},
        {{0, 0, false, false, 0, 34, 0, false, 0, false}, 34u << 10},
        {{0, 0, false, false, 0, 63, 0, false, 0, false}, 63u << 10},
        {{0, 0, false, false, 0, 0, 255, false, 0, false}, 255u << 16},
        {{0, 0, false, false, 0, 0, 0, true, 0, false}, 1u << 24},
        {{0, 0, false, false, 0, 0, 0, false, 51, false}, 51u << 25},
        {{0, 0, false, false, 0, 0, 0, false, 63, false}, 63u << 25},
        {{0, 0, false, false, 0, 0, 0, false, 0, true}, 1u << 31},
        // Every field at once: only bit 5 stays clear.
        {{3, 3, true, true, 7, 63, 255, true, 63, true}, 0xFFFFFFDFu},
        {{2, 1, true, false, 3, 1, 2, true, 30, true}, 2u | 1u << 2 | 1u << 4 | 3u << 7 | 1u << 10 |
                                                          2u << 16 | 1u << 24 | 30u << 25 | 1u << 31},
    };
    // Both directions are checked: packing must give the word, and unpacking the word must give
    // every field back.
    for (const Case& c : cases) {
        EXPECT_EQ(PackNborInfo(c.f), c.word) << std::hex << c.word;
        EXPECT_TRUE(sameFields(UnpackNborInfo(c.word), c.f)) << std::hex << c.word;
    }
    // The accessors read the same fields.
    const uint32_t w = cases[15].word;
    // w is the mixed case at index 15, so inserting cases ahead of it moves the index. Skip reads
    // false there because merge is clear, although inter is set.
    EXPECT_EQ(NborDepth(w), 2);
    EXPECT_EQ(NborIntraMode(w), 1);
    EXPECT_EQ(NborRefIdx(w), 2);
    EXPECT_EQ(NborQp(w), 30);
    EXPECT_TRUE(NborIsInter(w));
    EXPECT_FALSE(NborIsSkip(w));
    EXPECT_TRUE(NborIsCoded(w));
    // The unavailable record: DC mode only.
    EXPECT_EQ(kNborUnavailInfo, 1024u);
    // 1024 is 1 << 10, so the unavailable record unpacks to intraMode 1 with every other field
    // zero.
    const TNborFields un = UnpackNborInfo(kNborUnavailInfo);
    EXPECT_EQ(un.intraMode, 1);
    EXPECT_FALSE(un.coded);
    EXPECT_FALSE(un.inter);
}

TEST(NborInfoPacking, OutOfRangeValuesStayInTheirField) {
    // Each value except depth is one past its field's largest value and is a power of two, so
    // masking to the field width leaves zero and nothing carries into the next field.
    TNborFields f{7, 4, false, false, 8, 64, 256, false, 64, false};
    EXPECT_EQ(PackNborInfo(f), 3u);  // only depth keeps bits (7 & 3); all others overflow to 0
}

TEST(RecordWords, MotionVectorAndCodedBlockFlags) {
    // MvWord puts x in the low 16 bits and y in the high 16, in two's complement: x -1 gives
    // 0xFFFF and y 2 gives 0x0002. MvFromWord sign-extends each half, so 0xFFFE reads as -2 and
    // 0x8000 as -32768.
    EXPECT_EQ(MvWord(MVType{-1, 2}), 0x0002FFFFu);
    EXPECT_EQ(MvFromWord(0x8000FFFEu).x, -2);
    EXPECT_EQ(MvFromWord(0x8000FFFEu).y, -32768);
    EXPECT_EQ((MVType{3, 4}), MvFromWord(0x00040003u));
    EXPECT_EQ(sizeof(TNborInfo), 12u);

    CbfType c;
    c.cbfY = 0;
    c.cbfU = 0;
    // Setting only the top bit of cbfV shows that CbfWord covers cbfV's high bits. ClearCbf must
    // then zero all four fields, usUnused included, for the word to read 0.
    c.cbfV = 0x8000;
    c.usUnused = 0;
    EXPECT_NE(CbfWord(c), 0u);
    c.cbfY = 1;
    ClearCbf(c);
    EXPECT_EQ(c.cbfY | c.cbfU | c.cbfV | c.usUnused, 0);
    EXPECT_EQ(CbfWord(c), 0u);
    // The syntax writer's name of the PU merge flag is the same byte.
    TMdResult r{};
    // Writing through one name and reading through the other shows that the two names share
    // storage. The offset check pins that storage at byte 1 of TMdResult.
    r.bPuMergeFlag = 1;
    EXPECT_EQ(r.bMergeNoSkip, 1);
    EXPECT_EQ(offsetof(TMdResult, bPuMergeFlag), 1u);
}

// Each test gets a fresh pool. TearDown requires every size class's used list to be empty, so
// every block that createCtbInfo takes must come back through destroyCtbInfo.
class CtbInfoBlockTest : public testing::Test {
protected:
    void SetUp() override {
        pool = createMemPool();
        ASSERT_NE(pool, nullptr);
        param.pMemPool = pool;
    }
    void TearDown() override {
        for (int k = 0; k < kMemPoolClassNum; k++) EXPECT_EQ(pool->apUsedList[k], nullptr) << k;
        deleteMemPool(pool);
    }
    TMemPool* pool = nullptr;
    TEncParam param = TEncParam();
};

TEST_F(CtbInfoBlockTest, OneBlockHoldsInfoCacheAndMotionRecord) {
    // The row has 8 * 64 + 17 = 529 entries, so its middle index is (529 - 1) / 2 = 264, which is
    // 4 * 64 + 8, the pointer checked below.
    std::vector<uint8_t> bits(8 * 64 + 17);
    TMvdCostTable table{};
    table.pBitsRow = bits.data();
    table.iNumEntries = int32_t(bits.size());
    param.pMvdCostTable = &table;
    TCtbInfo* info = createCtbInfo(&param);
    ASSERT_NE(info, nullptr);
    uint8_t* base = reinterpret_cast<uint8_t*>(info);
    uint8_t* cache = reinterpret_cast<uint8_t*>(info->pCtbCache);
    uint8_t* me = reinterpret_cast<uint8_t*>(info->pMe);
    // One allocation holds the info, then the cache, then the motion record, in that order. The
    // cache starts on a 32-byte boundary and the motion record on an 8-byte boundary.
    EXPECT_GE(cache, base + sizeof(TCtbInfo));
    EXPECT_GE(me, cache + sizeof(TCtbCache));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(cache) % 32, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(me) % 8, 0u);
    // MVD 0 is the middle entry of the bit-length row.
    EXPECT_EQ(info->pMe->pMvdBits, bits.data() + 4 * 64 + 8);
    EXPECT_EQ(info->pCtbCache->tNborUnavail.uiInfo, 1024u);
    EXPECT_EQ(info->tCuListHead.pNextCu, nullptr);
    // The whole block is writable.
    memset(me, 0xA5, sizeof(tME));
    memset(cache, 0x5A, sizeof(TCtbCache));
    destroyCtbInfo(info);
    // A null argument must return without touching the pool; TearDown then still finds the used
    // lists empty.
    destroyCtbInfo(nullptr);
}

TEST_F(CtbInfoBlockTest, WithoutCostTableTheBitRowStaysUnset) {
    TCtbInfo* info = createCtbInfo(&param);
    ASSERT_NE(info, nullptr);
    // TEncParam() sets no pMvdCostTable, so there is no row to point into and the pointer stays
    // null.
    EXPECT_EQ(info->pMe->pMvdBits, nullptr);
    destroyCtbInfo(info);
}

TEST(CtbCacheGlobe, FixedPointersAndUnavailableRecord) {
    std::unique_ptr<TCtbCache> c(new TCtbCache());
    // The 0xFF fill means the checks below pass only if InitCtbCacheGlobe writes every word of the
    // record itself, not through zeroing by new.
    memset(&c->tNborUnavail, 0xFF, sizeof(TNborInfo));
    InitCtbCacheGlobe(c.get());
    EXPECT_EQ(c->tNborUnavail.uiInfo, 1024u);
    EXPECT_EQ(MvWord(c->tNborUnavail.mv), 0u);
    EXPECT_EQ(c->tNborUnavail.uiExtra, 0u);
    // Each intra reference array has room for 128 samples on either side of
    // its corner, inside its own part of the intra reference area.
    for (int k = 0; k < 2; k++) {
        // Each pointer needs at least 128 bytes of its own row before it and 128 after it, so
        // offsets from -128 to +128 stay inside aucIntraRefY[k].
        EXPECT_GE(c->apIntraRef[k] - 128, c->aucIntraRefY[k]);
        EXPECT_LE(c->apIntraRef[k] + 128, c->aucIntraRefY[k] + sizeof(c->aucIntraRefY[k]) - 1);
    }
    // The sizes of the intra reference, sub-pel, scratch and interpolation areas are pinned, so
    // any change to these arrays shows up here.
    EXPECT_EQ(sizeof(c->aucIntraRefY) + sizeof(c->aucRefLineCb) + sizeof(c->aucRefLineCr), 896u);
    EXPECT_EQ(sizeof(c->aSubPelPlane) + sizeof(c->aucMdScratch), 83200u);
    EXPECT_EQ(sizeof(c->asInterpTmp), 11520u);
    // InitCtbCacheGlobe points the three work slots at the luma interpolation buffer and at the U
    // and V work arrays.
    EXPECT_EQ(c->apWork[0], &c->asInterpTmp[0][0]);
    EXPECT_EQ(c->apWork[1], c->asWorkU);
    EXPECT_EQ(c->apWork[2], c->asWorkV);
}

TEST(CtbCacheLayout, BlockBuffersAreSixteenByteAligned) {
    // Every offset is a multiple of 16, so each buffer is 16-byte aligned whenever the cache is,
    // and the pool block puts the cache on a 32-byte boundary.
    const size_t offsets[] = {
        offsetof(TCtbCache, aucTopLineY), offsetof(TCtbCache, aucTopLineU), offsetof(TCtbCache, aucTopLineV),
        offsetof(TCtbCache, aucLeftY),    offsetof(TCtbCache, aucSrcY),     offsetof(TCtbCache, aucSrcU),
        offsetof(TCtbCache, aucSrcV),     offsetof(TCtbCache, astPingPong), offsetof(TCtbCache, aucRecY),
        offsetof(TCtbCache, aucRecU),     offsetof(TCtbCache, aucRecV),     offsetof(TCtbCache, asCoefY),
        offsetof(TCtbCache, asCoefU),     offsetof(TCtbCache, asCoefV),     offsetof(TCtbCache, aSubPelPlane),
        offsetof(TCtbCache, asInterpTmp), offsetof(TCtbCache, asWorkU),     offsetof(TCtbCache, asWorkV),
    };
    for (size_t o : offsets) EXPECT_EQ(o % 16, 0u) << o;
    // The size of TPingPongSet is also a multiple of 16, so every element of astPingPong keeps the
    // alignment of the first.
    const size_t set[] = {offsetof(TPingPongSet, aucPredU), offsetof(TPingPongSet, aucPredV),
                          offsetof(TPingPongSet, asResiY), offsetof(TPingPongSet, asResiU),
                          offsetof(TPingPongSet, asResiV), sizeof(TPingPongSet)};
    for (size_t o : set) EXPECT_EQ(o % 16, 0u) << o;
}

TEST(PingPongSelection, PointsAtTheNamedSet) {
    std::unique_ptr<TCodingUnit> cu(new TCodingUnit());
    for (int k = 0; k < kNumPingPong; k++)
        for (int c = 0; c < 3; c++) {
            // These addresses are never dereferenced. Each differs by set k and component c, so
            // selecting the wrong set or component yields a different pointer.
            cu->apPredBuf[k][c] = reinterpret_cast<uint8_t*>(uintptr_t(0x1000 * (k + 1) + c));
            cu->apResiBuf[k][c] = reinterpret_cast<int16_t*>(uintptr_t(0x100000 * (k + 1) + 2 * c));
        }
    // Luma and chroma select their sets independently, so different indices give one CU prediction
    // and residual pointers from two sets.
    getPingpangBufToUse(cu.get(), 11);
    getPingpangBufChromaToUse(cu.get(), 4);
    EXPECT_EQ(cu->pPredBufToUse, cu->apPredBuf[11]);
    EXPECT_EQ(cu->pResiBufToUse, cu->apResiBuf[11]);
    EXPECT_EQ(cu->pPredBufChromaToUse, cu->apPredBuf[4]);
    EXPECT_EQ(cu->pResiBufChromaToUse[2], cu->apResiBuf[4][2]);
}

TEST(PingPongSelectionDeathTest, SetOutsideTheTwelveStops) {
    // The threadsafe style re-runs the test binary in the child instead of only forking, which
    // avoids forking a process that may hold threads.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    std::unique_ptr<TCodingUnit> cu(new TCodingUnit());
    // Sets 0 to 11 are valid. Index 12 and index -1 must each abort with a message that names its
    // own index variable.
    EXPECT_DEATH(getPingpangBufToUse(cu.get(), 12), "pingpangIdx");
    EXPECT_DEATH(getPingpangBufChromaToUse(cu.get(), -1), "pingpangChromaIdx");
}

}  // namespace
