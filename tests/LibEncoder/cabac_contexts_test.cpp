// Context initialisation: the initial values, typed here a second time in the
// layout of the standard's per-element tables (ctxIdx running over the three
// initTypes), must land at the encoder's context indices; the initial-state
// rule and the start, save and restore operations of the engine.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "EncCabac.h"

using namespace h265_codec;

namespace {

struct ElementTable {
    const char* name;
    int mapIndex;                // first context index in the encoder's order
    int count[3];                // contexts per initType (0 = not in that slice type)
    int firstCtxIdx[3];          // ctxIdx of the first context per initType
    std::vector<int> initValue;  // by ctxIdx
};

const std::vector<ElementTable>& elementTables() {
    static const std::vector<ElementTable> tables = {
        {"sao_merge_flag", 165, {1, 1, 1}, {0, 1, 2}, {153, 153, 153}},
        {"sao_type_idx", 166, {1, 1, 1}, {0, 1, 2}, {200, 185, 160}},
        {"split_cu_flag", 0, {3, 3, 3}, {0, 3, 6}, {139, 141, 157, 107, 139, 126, 107, 139, 126}},
        {"cu_skip_flag", 167, {0, 3, 3}, {0, 0, 3}, {197, 185, 201, 197, 185, 201}},
        {"pred_mode_flag", 173, {0, 1, 1}, {0, 0, 1}, {149, 134}},
        {"part_mode", 3, {1, 4, 4}, {0, 1, 5}, {184, 154, 139, 154, 154, 154, 139, 154, 154}},
        {"prev_intra_luma_pred_flag", 7, {1, 1, 1}, {0, 1, 2}, {184, 154, 183}},
        {"intra_chroma_pred_mode", 8, {1, 1, 1}, {0, 1, 2}, {63, 152, 152}},
        {"rqt_root_cbf", 170, {0, 1, 1}, {0, 0, 1}, {79, 79}},
        {"merge_flag", 171, {0, 1, 1}, {0, 0, 1}, {110, 154}},
        {"merge_idx", 172, {0, 1, 1}, {0, 0, 1}, {122, 137}},
        {"inter_pred_idc", 174, {0, 5, 5}, {0, 0, 5}, {95, 79, 63, 31, 31, 95, 79, 63, 31, 31}},
        {"ref_idx", 181, {0, 2, 2}, {0, 0, 2}, {153, 153, 153, 153}},
        {"mvp_flag", 183, {0, 1, 1}, {0, 0, 1}, {168, 168}},
        {"split_transform_flag", 10, {3, 3, 3}, {0, 3, 6}, {153, 138, 138, 124, 138, 94, 224, 167, 122}},
        {"cbf_luma", 13, {2, 2, 2}, {0, 2, 4}, {111, 141, 153, 111, 153, 111}},
        {"cbf_cb_cr", 18, {5, 5, 5}, {0, 5, 10},
         {94, 138, 182, 154, 154, 149, 107, 167, 154, 154, 149, 92, 167, 154, 154}},
        {"abs_mvd_greater0_flag", 179, {0, 1, 1}, {0, 0, 1}, {140, 169}},
        {"abs_mvd_greater1_flag", 180, {0, 1, 1}, {0, 0, 1}, {198, 198}},
        {"cu_qp_delta_abs", 23, {2, 2, 2}, {0, 2, 4}, {154, 154, 154, 154, 154, 154}},
        {"transform_skip_flag_luma", 27, {1, 1, 1}, {0, 1, 2}, {139, 139, 139}},
        {"transform_skip_flag_chroma", 28, {1, 1, 1}, {0, 1, 2}, {139, 139, 139}},
        {"last_sig_coeff_x_prefix", 75, {18, 18, 18}, {0, 18, 36},
         {110, 110, 124, 125, 140, 153, 125, 127, 140, 109, 111, 143, 127, 111, 79, 108, 123, 63,
          125, 110, 94,  110, 95,  79,  125, 111, 110, 78,  110, 111, 111, 95,  94, 108, 123, 108,
          125, 110, 124, 110, 95,  94,  125, 111, 111, 79,  125, 126, 111, 111, 79, 108, 123, 93}},
        {"last_sig_coeff_y_prefix", 105, {18, 18, 18}, {0, 18, 36},
         {110, 110, 124, 125, 140, 153, 125, 127, 140, 109, 111, 143, 127, 111, 79, 108, 123, 63,
          125, 110, 94,  110, 95,  79,  125, 111, 110, 78,  110, 111, 111, 95,  94, 108, 123, 108,
          125, 110, 124, 110, 95,  94,  125, 111, 111, 79,  125, 126, 111, 111, 79, 108, 123, 93}},
        {"coded_sub_block_flag", 29, {4, 4, 4}, {0, 4, 8},
         {91, 171, 134, 141, 121, 140, 61, 154, 121, 140, 61, 154}},
        {"sig_coeff_flag", 33, {42, 42, 42}, {0, 42, 84},
         {111, 111, 125, 110, 110, 94,  124, 108, 124, 107, 125, 141, 179, 153, 125, 107, 125, 141, 179, 153, 125,
          107, 125, 141, 179, 153, 125, 140, 139, 182, 182, 152, 136, 152, 136, 153, 136, 139, 111, 136, 139, 111,
          155, 154, 139, 153, 139, 123, 123, 63,  153, 166, 183, 140, 136, 153, 154, 166, 183, 140, 136, 153, 154,
          166, 183, 140, 136, 153, 154, 170, 153, 123, 123, 107, 121, 107, 121, 167, 151, 183, 140, 151, 183, 140,
          170, 154, 139, 153, 139, 123, 123, 63,  124, 166, 183, 140, 136, 153, 154, 166, 183, 140, 136, 153, 154,
          166, 183, 140, 136, 153, 154, 170, 153, 138, 138, 122, 121, 122, 121, 167, 151, 183, 140, 151, 183, 140}},
        {"coeff_abs_level_greater1_flag", 135, {24, 24, 24}, {0, 24, 48},
         {140, 92,  137, 138, 140, 152, 138, 139, 153, 74,  149, 92,  139, 107, 122, 152, 140, 179, 166, 182, 140, 227, 122, 197,
          154, 196, 196, 167, 154, 152, 167, 182, 182, 134, 149, 136, 153, 121, 136, 137, 169, 194, 166, 167, 154, 167, 137, 182,
          154, 196, 167, 167, 154, 152, 167, 182, 182, 134, 149, 136, 153, 121, 136, 122, 169, 208, 166, 167, 154, 152, 167, 182}},
        {"coeff_abs_level_greater2_flag", 159, {6, 6, 6}, {0, 6, 12},
         {138, 153, 136, 167, 152, 152, 107, 167, 91, 122, 107, 167, 107, 167, 91, 107, 107, 167}},
    };
    return tables;
}

// Context indices that no syntax element of the encoder uses.
bool isUnusedIndex(int i) {
    return i == 9 || (i >= 15 && i <= 17) || i == 25 || i == 26 || (i >= 93 && i <= 104) ||
           (i >= 123 && i <= 134) || i == 184;
}

const uint8_t* initTable(int initType) {
    return initType == 0 ? g_uchContextInitValueI : initType == 1 ? g_uchContextInitValueP : g_uchContextInitValueB;
}

class TestEngine : public CEncCabacEngine {};

}  // namespace

TEST(CabacContexts, InitValuesMatchTheStandardTablesThroughTheIndexMap) {
    for (int initType = 0; initType < 3; ++initType) {
        const int size = initType == 0 ? kNumCabacContextsI : kNumCabacContexts;
        std::vector<int> covered(size, 0);
        for (const ElementTable& e : elementTables()) {
            ASSERT_GE(static_cast<int>(e.initValue.size()), e.firstCtxIdx[initType] + e.count[initType]) << e.name;
            for (int k = 0; k < e.count[initType]; ++k) {
                const int idx = e.mapIndex + k;
                if (initType == 0 && idx >= size) continue;  // e.g. part_mode bins of P slices
                ++covered[idx];
                EXPECT_EQ(initTable(initType)[idx], e.initValue[e.firstCtxIdx[initType] + k])
                    << e.name << " ctxInc " << k << " initType " << initType;
            }
        }
        // Every index belongs to exactly one element or is marked unused.
        for (int i = 0; i < size; ++i) {
            if (initType == 0 && (i == 4 || i == 5 || i == 6)) continue;  // one part_mode context in I slices
            EXPECT_EQ(covered[i], isUnusedIndex(i) ? 0 : 1) << "index " << i << " initType " << initType;
        }
    }
}

TEST(CabacContexts, InitStateRule) {
    struct Case { uint8_t initValue; int qp; uint8_t byte; };
    const Case cases[] = {
        {139, 26, 0},   // slope -5, offset 72: pre 63 (state 0, MPS 0)
        {154, 0, 1},    // slope 0, offset 64: pre 64 at every QP (state 0, MPS 1)
        {154, 51, 1},
        {0, 51, 124},   // pre far below 1: clipped to 1, state 62 MPS 0
        {255, 51, 125}, // pre 199: clipped to 126, state 62 MPS 1
        {139, 0, 17},   // pre 72: state 8, MPS 1
        {8, 1, 36},     // slope -45: (-45 * 1) >> 4 = -3 (towards minus infinity), pre 45
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CabacInitState(c.initValue, c.qp), c.byte) << int(c.initValue) << " qp " << c.qp;
    }
}

TEST(CabacContexts, GlobeTableHoldsInitStatesAndSpotValues) {
    CComCabacEngine::H265_CabacGlobeInit();
    // A second, concurrent initialisation changes nothing.
    std::vector<uint8_t> before(&globeCabacContexts[0][0][0], &globeCabacContexts[0][0][0] + sizeof(globeCabacContexts));
    std::thread a(CComCabacEngine::H265_CabacGlobeInit), b(CComCabacEngine::H265_CabacGlobeInit);
    a.join();
    b.join();
    EXPECT_EQ(0, std::memcmp(before.data(), globeCabacContexts, sizeof(globeCabacContexts)));

    EXPECT_EQ(globeCabacContexts[kSliceTypeI][26][CTX_SPLIT_CU_FLAG], 0);
    for (int qp = 0; qp < kNumCabacQp; ++qp) {
        for (int i = 0; i < kNumCabacContexts; ++i) {
            EXPECT_EQ(globeCabacContexts[kSliceTypeP][qp][i], CabacInitState(g_uchContextInitValueP[i], qp));
            EXPECT_EQ(globeCabacContexts[kSliceTypeB][qp][i], 0);
            if (i < kNumCabacContextsI) {
                EXPECT_EQ(globeCabacContexts[kSliceTypeI][qp][i], CabacInitState(g_uchContextInitValueI[i], qp));
            } else {
                EXPECT_EQ(globeCabacContexts[kSliceTypeI][qp][i], 0);
            }
        }
        // cu_qp_delta_abs (154) is state 0 with MPS 1 at every QP.
        EXPECT_EQ(globeCabacContexts[kSliceTypeP][qp][CTX_CU_QP_DELTA_ABS], 1);
    }
}

TEST(CabacContexts, InitSliceLoadAndSave) {
    CComCabacEngine::H265_CabacGlobeInit();
    std::vector<uint8_t> buf(4096);
    TestEngine enc;
    // A P slice sets all 185 contexts; an I slice afterwards leaves 167..184.
    enc.initSlice(kSliceTypeP, 37, buf.data(), buf.data() + buf.size());
    EXPECT_EQ(0, std::memcmp(enc.getContexts(), globeCabacContexts[kSliceTypeP][37], kNumCabacContexts));
    for (int i = 0; i < 500; ++i) enc.EncodeBin(i % kNumCabacContexts, (i / 7) & 1);
    uint8_t afterCoding[kNumCabacContexts];
    enc.saveContext(afterCoding);
    enc.initSlice(kSliceTypeI, 12, buf.data(), buf.data() + buf.size());
    EXPECT_EQ(0, std::memcmp(enc.getContexts(), globeCabacContexts[kSliceTypeI][12], kNumCabacContextsI));
    EXPECT_EQ(0, std::memcmp(enc.getContexts() + kNumCabacContextsI, afterCoding + kNumCabacContextsI,
                             kNumCabacContexts - kNumCabacContextsI));
    EXPECT_EQ(enc.getOutPtr(), buf.data());

    // A row started from a snapshot continues with exactly the saved bytes and
    // a fresh interval: it codes the same bytes as an engine that loaded them.
    std::vector<uint8_t> buf2(4096);
    TestEngine row, ref;
    row.initSliceWPP(afterCoding, buf.data(), buf.data() + buf.size());
    ref.initSlice(kSliceTypeP, 37, buf2.data(), buf2.data() + buf2.size());
    ref.loadContext(afterCoding);
    EXPECT_EQ(0, std::memcmp(row.getContexts(), afterCoding, kNumCabacContexts));
    std::mt19937 rng(5);
    for (int i = 0; i < 2000; ++i) {
        const int ctx = static_cast<int>(rng() % kNumCabacContexts);
        const uint32_t bin = rng() & 1;
        row.EncodeBin(ctx, bin);
        ref.EncodeBin(ctx, bin);
    }
    row.EncodeTerminatingBit(1);
    row.EncodeFlush();
    ref.EncodeTerminatingBit(1);
    ref.EncodeFlush();
    ASSERT_EQ(row.getNumWrittenBytes(), ref.getNumWrittenBytes());
    EXPECT_EQ(0, std::memcmp(buf.data(), buf2.data(), row.getNumWrittenBytes()));
}
