// GOP structure: temporal layers, QP offsets, buffering and the reference
// picture sets of every position.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gopStructure.h"
#include "h265Result.h"

using namespace h265_codec;

namespace {

// Builds a configuration from the default application settings and overrides only the fields these
// tests vary. The defaults give a 30-picture intra period, every reference marked used, and
// non-reference layer 3. Zeroing first leaves any field that FillDefaultCfgs does not set at 0.
TEncConfigExt config(int log2Gop, int maxRef, int intraPeriod = 30, bool preferredOnly = false,
                     int nonRefLayer = 3) {
    TEncConfigExt cfg;
    memset(&cfg, 0, sizeof(cfg));
    FillDefaultCfgs(&cfg, APP_TYPE_DEFAULT);
    cfg.iLog2GopSize = log2Gop;
    cfg.iMaxRefNum = maxRef;
    cfg.aiPeriod[0] = intraPeriod;
    cfg.bExtraRefNotUsed = preferredOnly ? 1 : 0;
    cfg.iNonRefTemporalLayer = nonRefLayer;
    return cfg;
}

// Copies only the first num_delta_pocs entries, so whole sets compare with one EXPECT_EQ and a
// mismatch prints both lists; slots past the count are ignored.
std::vector<int> deltas(const ShortTermRefPicSet& s) {
    return std::vector<int>(s.delta_poc, s.delta_poc + s.num_delta_pocs);
}
// Takes the same slice of the used_by_curr_pic flags, aligned index by index with deltas().
std::vector<int> used(const ShortTermRefPicSet& s) {
    return std::vector<int>(s.used_by_curr_pic, s.used_by_curr_pic + s.num_delta_pocs);
}

class GopTest : public testing::Test {
protected:
    // Each test gets its own pool, so the leak check in TearDown sees only that test's blocks.
    void SetUp() override { pool = createMemPool(); ASSERT_NE(pool, nullptr); }
    void TearDown() override {
        // Every GOP structure has released its block.
        for (int k = 0; k < kMemPoolClassNum; k++) EXPECT_EQ(pool->apUsedList[k], nullptr);
        deleteMemPool(pool);
    }
    TMemPool* pool = nullptr;
};

}  // namespace

// Each row gives the expected delta POCs of every GOP position and the decoded picture buffer size
// of temporal layers 0 to 3. In every row the buffer sizes equal max(maxRef + 1, layer + 2).
// Example for G = 4 and maxRef 2: position 3 refers to POCs 2 and 0 of its own GOP (-1, -3), while
// position 1 refers to POC 0 and to position 0 of the previous GOP (-1, -5).
TEST_F(GopTest, ReferenceSetsAndBufferingPerGopSize) {
    const struct {
        int log2Gop;
        int maxRef;
        std::vector<std::vector<int>> sets;
        std::vector<int> buffering;
    } table[] = {
        {0, 1, {{-1}}, {2, 3, 4, 5}},
        {0, 2, {{-1, -2}}, {3, 3, 4, 5}},
        {1, 1, {{-2}, {-1}}, {2, 3, 4, 5}},
        {1, 2, {{-2, -4}, {-1, -3}}, {3, 3, 4, 5}},
        {2, 2, {{-4}, {-1, -5}, {-2, -6}, {-1, -3}}, {3, 3, 4, 5}},
        {3, 3,
         {{-8}, {-1, -9}, {-2, -10}, {-1, -3, -11}, {-4, -12}, {-1, -5, -13}, {-2, -6, -14}, {-1, -3, -7}},
         {4, 4, 4, 5}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(testing::Message() << "G " << (1 << row.log2Gop) << " maxRef " << row.maxRef);
        const TEncConfigExt cfg = config(row.log2Gop, row.maxRef);
        GopStructure gop(&cfg, pool);
        ASSERT_EQ(gop.createResult(), H265_OK);
        const int G = 1 << row.log2Gop;
        ASSERT_EQ(gop.iGopPicNum, G);
        for (int p = 0; p < G; p++) {
            SCOPED_TRACE(p);
            const ShortTermRefPicSet& s = gop.pRpsTab[p];
            EXPECT_EQ(deltas(s), row.sets[p]);
            // Without the preferred-only option, every delta is marked used by the current
            // picture.
            EXPECT_EQ(used(s), std::vector<int>(row.sets[p].size(), 1));
            // All references precede the picture: there are no positive deltas, no inter-set
            // prediction, and every delta is present.
            EXPECT_EQ(s.num_negative_pics, s.num_delta_pocs);
            EXPECT_EQ(s.num_positive_pics, 0);
            EXPECT_EQ(s.inter_ref_pic_set_prediction_flag, 0);
            for (int i = 0; i < s.num_delta_pocs; i++) EXPECT_EQ(s.ref_present_flag[i], 1);
        }
        for (int l = 0; l < 4; l++) {
            EXPECT_EQ(gop.acMaxDecPicBuf[l], row.buffering[l]) << "layer " << l;
            // No picture is reordered, since no set holds a positive delta.
            EXPECT_EQ(gop.acNumReorderPics[l], 0);
        }
    }
}

// Layers follow the dyadic hierarchy. For G = 8, position 0 is on layer 0, position 4 on layer 1,
// positions 2 and 6 on layer 2 and the odd positions on layer 3. In every row the QP offset and
// the lambda index equal the layer.
TEST_F(GopTest, TemporalLayersQpOffsetsAndEntries) {
    const struct {
        int log2Gop;
        std::vector<int> layers;
    } table[] = {
        {0, {0}},
        {1, {0, 1}},
        {2, {0, 2, 1, 2}},
        {3, {0, 3, 2, 3, 1, 3, 2, 3}},
    };
    for (const auto& row : table) {
        const int G = 1 << row.log2Gop;
        SCOPED_TRACE(G);
        const TEncConfigExt cfg = config(row.log2Gop, 3);
        GopStructure gop(&cfg, pool);
        ASSERT_EQ(gop.createResult(), H265_OK);
        for (int p = 0; p < G; p++) {
            const TPicInGop& e = gop.pPicInGopTab[p];
            EXPECT_EQ(e.iTemporalLayer, row.layers[p]) << p;
            EXPECT_EQ(e.iQpOffset, row.layers[p]) << p;
            EXPECT_EQ(e.iLambdaIdx, row.layers[p]) << p;
            // Every non-key position is a P picture that uses its own set, with three list-0
            // references (maxRef 3) and none in list 1.
            EXPECT_EQ(e.eSliceType, P_SLICE);
            EXPECT_EQ(e.iPosInGop, p);
            EXPECT_EQ(e.iStRpsIdx, p);
            EXPECT_EQ(e.iNumRefL0, 3);
            EXPECT_EQ(e.iNumRefL1, 0);
        }
        // Key entry and its empty set; CRA entry keeping the picture a GOP back.
        const TPicInGop& key = gop.pPicInGopTab[G];
        EXPECT_EQ(key.eSliceType, I_SLICE);
        EXPECT_EQ(key.iStRpsIdx, G);
        EXPECT_EQ(key.iTemporalLayer, 0);
        EXPECT_EQ(gop.pRpsTab[G].num_delta_pocs, 0);
        const TPicInGop& cra = gop.pPicInGopTab[G + 1];
        EXPECT_EQ(cra.eSliceType, I_SLICE);
        EXPECT_EQ(cra.iStRpsIdx, G + 1);
        const ShortTermRefPicSet& craSet = gop.pRpsTab[G + 1];
        // For G = 8 the CRA set is {-8} with its used flag 0, so POC -8 stays in the buffer
        // without being a reference of the CRA itself.
        EXPECT_EQ(deltas(craSet), std::vector<int>{-G});
        EXPECT_EQ(used(craSet), std::vector<int>{0});
    }
}

TEST_F(GopTest, PreferredReferenceOnlyMarksOneReferenceUsed) {
    // Only the nearest (dyadic) reference is used; the others are kept.  With
    // a non-reference layer other than the top one the dyadic position may
    // not exist, and the nearest reference is used instead of none.
    const struct {
        int log2Gop, maxRef, nonRef;
        std::vector<std::vector<int>> sets;
    } table[] = {
        {3, 3, 3, {{-8}, {-1, -9}, {-2, -10}, {-1, -3, -11}, {-4, -12}, {-1, -5, -13}, {-2, -6, -14}, {-1, -3, -7}}},
        {2, 2, 3, {{-4}, {-1, -5}, {-2, -6}, {-1, -3}}},
        {3, 3, 1, {{-8}, {-1, -9}, {-2, -10}, {-1, -3, -11}, {-4, -12}, {-1, -5, -13}, {-2, -6, -14}, {-1, -3, -7}}},
        {1, 2, 3, {{-2, -4}, {-1, -3}}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(testing::Message() << "G " << (1 << row.log2Gop) << " nonRef " << row.nonRef);
        // preferredOnly sets bExtraRefNotUsed; the delta lists stay those of the first test and
        // only the used flags change.
        const TEncConfigExt cfg = config(row.log2Gop, row.maxRef, 30, true, row.nonRef);
        GopStructure gop(&cfg, pool);
        ASSERT_EQ(gop.createResult(), H265_OK);
        for (size_t p = 0; p < row.sets.size(); p++) {
            EXPECT_EQ(deltas(gop.pRpsTab[p]), row.sets[p]) << p;
            std::vector<int> expectUsed(row.sets[p].size(), 0);
            // The first delta is the nearest reference, e.g. -2 of {-2, -6, -14} at position 6 of
            // G = 8, and it alone is flagged used.
            expectUsed[0] = 1;
            EXPECT_EQ(used(gop.pRpsTab[p]), expectUsed) << p;
        }
    }
}

// Out-of-range inputs still build. The GOP size exponent is clamped to 0..3 and the non-reference
// layer to 0..3, so 5 becomes 3 (G = 8) and -2 becomes 0, while in-range values such as 2 and 1
// are kept.
TEST_F(GopTest, ConfigurationValuesAreClamped) {
    const struct { int log2In; int log2Out; int nonRefIn; int nonRefOut; } table[] = {
        {5, 3, 7, 3}, {-1, 0, -2, 0}, {2, 2, 1, 1},
    };
    for (const auto& row : table) {
        const TEncConfigExt cfg = config(row.log2In, 3, 30, false, row.nonRefIn);
        GopStructure gop(&cfg, pool);
        EXPECT_EQ(gop.createResult(), H265_OK);
        EXPECT_EQ(gop.iLog2GopSize, row.log2Out);
        EXPECT_EQ(gop.iGopPicNum, 1 << row.log2Out);
        EXPECT_EQ(gop.iNonRefTemporalLayer, row.nonRefOut);
    }
}

// A request for 40 references with G = 1 is cut to kMaxRpsDeltas. This gives the set -1, -2, ...,
// -kMaxRpsDeltas and a layer-0 buffer of kMaxRpsDeltas + 1, following maxRef + 1 as in the first
// test.
TEST_F(GopTest, ReferenceCountIsClampedToTheSetCapacity) {
    const TEncConfigExt cfg = config(0, 40);
    GopStructure gop(&cfg, pool);
    ASSERT_EQ(gop.createResult(), H265_OK);
    EXPECT_EQ(gop.iMaxRefNum, kMaxRpsDeltas);
    std::vector<int> expect;
    for (int i = 1; i <= kMaxRpsDeltas; i++) expect.push_back(-i);
    EXPECT_EQ(deltas(gop.pRpsTab[0]), expect);
    EXPECT_EQ(gop.acMaxDecPicBuf[0], kMaxRpsDeltas + 1);
}

// Rows fail exactly when maxRef is below max(1, log2Gop). That count equals the number of deltas
// the last position needs in the first test, e.g. {-1, -3, -7} for G = 8. A refused build leaves
// no entry table, and getPicInGop then returns null.
TEST_F(GopTest, TooFewReferencesForTheHierarchyAreRefused) {
    const struct { int log2Gop; int maxRef; uint32_t result; } table[] = {
        {0, 0, H265_ERR_FAIL}, {1, 0, H265_ERR_FAIL}, {1, 1, H265_OK},
        {2, 1, H265_ERR_FAIL}, {2, 2, H265_OK}, {3, 2, H265_ERR_FAIL}, {3, 3, H265_OK},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(testing::Message() << "log2 " << row.log2Gop << " maxRef " << row.maxRef);
        const TEncConfigExt cfg = config(row.log2Gop, row.maxRef);
        GopStructure gop(&cfg, pool);
        EXPECT_EQ(gop.createResult(), row.result);
        EXPECT_EQ(gop.pPicInGopTab == nullptr, row.result != H265_OK);
        EXPECT_EQ(gop.getPicInGop(0, false) == nullptr, row.result != H265_OK);
    }
}

// With an intra period of 1 every picture is intra, so one reference is accepted for G = 8. All
// position sets and the CRA set at index 9 are empty, and each layer buffers a single picture.
TEST_F(GopTest, IntraOnlyHasEmptySetsAndMinimalBuffering) {
    const TEncConfigExt cfg = config(3, 1, 1);  // too few references, but nothing is predicted
    GopStructure gop(&cfg, pool);
    ASSERT_EQ(gop.createResult(), H265_OK);
    for (int p = 0; p < 8; p++) EXPECT_EQ(gop.pRpsTab[p].num_delta_pocs, 0) << p;
    for (int l = 0; l < 4; l++) EXPECT_EQ(gop.acMaxDecPicBuf[l], 1);
    EXPECT_EQ(gop.pRpsTab[9].num_negative_pics, 0);
    EXPECT_EQ(gop.pRpsTab[9].num_delta_pocs, 0);
}

// getPicInGop maps a POC to its position by POC modulo G, or to the key entry when its flag is
// set. With G = 8, POC 11 maps to 3 and POC 16 to 0. The self-defined set sits at index G + 2,
// after the key and CRA sets.
TEST_F(GopTest, EntryLookupByPosition) {
    const TEncConfigExt cfg = config(3, 3);
    GopStructure gop(&cfg, pool);
    ASSERT_EQ(gop.createResult(), H265_OK);
    EXPECT_EQ(gop.getPicInGop(11, false), &gop.pPicInGopTab[3]);
    EXPECT_EQ(gop.getPicInGop(11, true), &gop.pPicInGopTab[8]);
    EXPECT_EQ(gop.getPicInGop(16, false), &gop.pPicInGopTab[0]);
    EXPECT_EQ(gop.getSelfDefineRpsArray(), &gop.pRpsTab[10]);
}

// When every referenced POC is at or after minPos, getShortTermRps returns the position's table
// set and its index. Otherwise it drops the deltas that reach earlier, writes the rest to the
// self-defined set and reports index -1. Example: POC 11 at position 3 with minPos 8 keeps 11 - 1
// = 10 and 11 - 3 = 8 but drops 11 - 11 = 0.
TEST_F(GopTest, SetsReachingBeforeTheFirstAllowedPictureAreTrimmed) {
    const TEncConfigExt cfg = config(3, 3);
    GopStructure gop(&cfg, pool);
    ASSERT_EQ(gop.createResult(), H265_OK);
    const struct {
        SLICE_TYPE type;
        unsigned pos, minPos;
        int idx;
        std::vector<int> deltas;
    } table[] = {
        {P_SLICE, 3, 0, -1, {-1, -3}},     // -11 would reach POC -8
        {P_SLICE, 11, 0, 3, {-1, -3, -11}},
        {P_SLICE, 11, 8, -1, {-1, -3}},
        {P_SLICE, 13, 5, -1, {-1, -5}},    // 13 - 13 = 0 < 5
        {P_SLICE, 0, 5, 0, {-8}},          // position 0 is never trimmed
        {I_SLICE, 5, 0, 8, {}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(testing::Message() << "pos " << row.pos << " min " << row.minPos);
        // Starting at 99 shows that every call writes the index.
        int idx = 99;
        const ShortTermRefPicSet* s = gop.getShortTermRps(row.type, row.pos, row.minPos, idx);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(idx, row.idx);
        // The self-defined set is returned exactly when the index is -1.
        EXPECT_EQ(s == gop.getSelfDefineRpsArray(), row.idx == -1);
        EXPECT_EQ(deltas(*s), row.deltas);
        EXPECT_EQ(used(*s), std::vector<int>(row.deltas.size(), 1));
        EXPECT_EQ(s->num_negative_pics, row.deltas.size());
    }
    int idx = 5;
    gop.getCurrPicRpsIdx(nullptr, I_SLICE, 3, 0, idx);
    EXPECT_EQ(idx, 8);
    idx = 5;
    gop.getCurrPicRpsIdx(nullptr, P_SLICE, 3, 0, idx);
    EXPECT_EQ(idx, 5);
}

namespace {

// The decoder's view of a predicted set: the standard's derivation of the
// deltas and used flags from the reference set and the inter-RPS flags.
void derivePredicted(const ShortTermRefPicSet& ref, const ShortTermRefPicSet& s,
                     std::vector<int>& outDeltas, std::vector<int>& outUsed) {
    // Builds the negative deltas nearest first: the reference's positive deltas in reverse, then
    // delta_rps itself (flag slot num_delta_pocs), then the reference's negatives in order.
    // Positives follow in mirrored order. Example: from {-2, -10} with delta_rps -1 and all use
    // flags set, it yields -1, -3, -11.
    const int dRps = s.delta_rps;
    const int nNeg = ref.num_negative_pics, nPos = ref.num_positive_pics, nAll = ref.num_delta_pocs;
    auto take = [&](int j, int dPoc) {
        outDeltas.push_back(dPoc);
        outUsed.push_back(s.used_by_curr_pic_flag[j]);
    };
    for (int j = nPos - 1; j >= 0; j--) {
        const int dPoc = ref.delta_poc[nNeg + j] + dRps;
        if (dPoc < 0 && s.use_delta_flag[nNeg + j]) take(nNeg + j, dPoc);
    }
    if (dRps < 0 && s.use_delta_flag[nAll]) take(nAll, dRps);
    for (int j = 0; j < nNeg; j++) {
        const int dPoc = ref.delta_poc[j] + dRps;
        if (dPoc < 0 && s.use_delta_flag[j]) take(j, dPoc);
    }
    for (int j = nNeg - 1; j >= 0; j--) {
        const int dPoc = ref.delta_poc[j] + dRps;
        if (dPoc > 0 && s.use_delta_flag[j]) take(j, dPoc);
    }
    if (dRps > 0 && s.use_delta_flag[nAll]) take(nAll, dRps);
    for (int j = 0; j < nPos; j++) {
        const int dPoc = ref.delta_poc[nNeg + j] + dRps;
        if (dPoc > 0 && s.use_delta_flag[nNeg + j]) take(nNeg + j, dPoc);
    }
}

}  // namespace

// fillRpsByPrediction rewrites a set as predicted from the set just before it in pRpsTab, keeping
// only the wanted deltas. The stand-alone derivation must decode the same list, with every kept
// delta used. Example: from {-8} with delta_rps -1 the candidates are -1 and -9, and wanting {-1}
// drops -9.
TEST_F(GopTest, PredictedSetsDecodeToTheirTargets) {
    const struct {
        int target;     // set to predict from the set before it
        int deltaRps;
        std::vector<int8_t> want;
        std::vector<int> deltas;  // resulting set
    } table[] = {
        {3, -1, {-1, -3, -11}, {-1, -3, -11}},  // from {-2, -10}
        {3, -1, {-1, -11}, {-1, -11}},          // -3 dropped
        {2, -1, {-2, -10}, {-2, -10}},          // from {-1, -9}
        {1, -1, {-1}, {-1}},                    // from {-8}: -9 dropped
        {7, -1, {-1, -3, -7}, {-1, -3, -7}},    // from {-2, -6, -14}
    };
    for (const auto& row : table) {
        SCOPED_TRACE(testing::Message() << "set " << row.target << " dRps " << row.deltaRps);
        const TEncConfigExt cfg = config(3, 3);
        GopStructure gop(&cfg, pool);
        ASSERT_EQ(gop.createResult(), H265_OK);
        ShortTermRefPicSet* s = &gop.pRpsTab[row.target];
        ASSERT_EQ(gop.fillRpsByPrediction(s, row.deltaRps, row.want.data(),
                                          static_cast<int>(row.want.size())),
                  H265_OK);
        EXPECT_EQ(s->inter_ref_pic_set_prediction_flag, 1);
        EXPECT_EQ(s->delta_rps, row.deltaRps);
        EXPECT_EQ(deltas(*s), row.deltas);
        EXPECT_EQ(s->num_negative_pics, row.deltas.size());
        std::vector<int> decoded, decodedUsed;
        // s[-1] is the preceding set, the one fillRpsByPrediction predicted from.
        derivePredicted(s[-1], *s, decoded, decodedUsed);
        EXPECT_EQ(decoded, row.deltas);
        EXPECT_EQ(decodedUsed, std::vector<int>(row.deltas.size(), 1));
    }
}

// Set 0 has no set before it, index 12 lies past the self-defined set at 10, and a null set is
// refused. A refused call leaves the set unchanged.
TEST_F(GopTest, PredictionNeedsASetBeforeIt) {
    const TEncConfigExt cfg = config(3, 3);
    GopStructure gop(&cfg, pool);
    ASSERT_EQ(gop.createResult(), H265_OK);
    const int8_t want[] = {-1};
    EXPECT_EQ(gop.fillRpsByPrediction(&gop.pRpsTab[0], -1, want, 1), H265_ERR_FAIL);
    EXPECT_EQ(gop.fillRpsByPrediction(&gop.pRpsTab[12], -1, want, 1), H265_ERR_FAIL);
    EXPECT_EQ(gop.fillRpsByPrediction(nullptr, -1, want, 1), H265_ERR_FAIL);
    EXPECT_EQ(deltas(gop.pRpsTab[0]), std::vector<int>{-8});  // untouched
}

// With G = 2 and 16 references, set 0 holds 16 deltas, and predicting set 1 from it is refused.
TEST_F(GopTest, FullReferenceSetCannotBePredictedFrom) {
    const TEncConfigExt cfg = config(1, 16);
    GopStructure gop(&cfg, pool);
    ASSERT_EQ(gop.createResult(), H265_OK);
    ASSERT_EQ(gop.pRpsTab[0].num_delta_pocs, 16);
    const int8_t want[] = {-1};
    EXPECT_EQ(gop.fillRpsByPrediction(&gop.pRpsTab[1], -1, want, 1), H265_ERR_FAIL);
}

// Only one pool block is in use after a second create, so the first block was returned. destroy
// clears both table pointers and may be called again.
TEST_F(GopTest, RebuildAndDestroyReleaseTheBlock) {
    const TEncConfigExt cfg = config(2, 2);
    GopStructure gop(&cfg, pool);
    ASSERT_EQ(gop.createResult(), H265_OK);
    EXPECT_EQ(gop.create(), H265_OK);  // rebuilding releases the old block first
    int inUse = 0;
    for (int k = 0; k < kMemPoolClassNum; k++)
        for (TMemBlockHead* b = pool->apUsedList[k]; b; b = b->pNext) inUse++;
    EXPECT_EQ(inUse, 1);
    gop.destroy();
    EXPECT_EQ(gop.pPicInGopTab, nullptr);
    EXPECT_EQ(gop.pRpsTab, nullptr);
    gop.destroy();  // harmless twice
}
