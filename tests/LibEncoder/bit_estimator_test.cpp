// The rough bit estimator.  Where it counts exactly, its counts equal the
// sum of g_iEntroyBits over the bins the syntax writer codes for the same
// coding units, with the contexts the writer had at the start (the
// estimator never updates them) and one bit per bypass bin; the writer's
// bins are read back with the test-side CABAC decoder.  Its own rules (MVD
// bit-length row, rough residual estimate, cost rounding, skip bias, intra
// mode cost table) are checked against hand-computed values.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bitCounterRough.h"
#include "ctbSyntaxFixture.h"
#include "scanTables.h"

using namespace h265_codec;
using namespace ctb_test;

namespace {

const int kLambda = 57, kSqrtLambda = 9;

// Bit length of the signed Exp-Golomb code of an MVD component: the row the
// motion search keeps, entries 0..256.
std::vector<uint8_t> MvdBitsRow() {
    std::vector<uint8_t> row(257);
    for (int d = 0; d <= 256; ++d) {
        const uint32_t code = d == 0 ? 0 : 2 * d - 1;
        int len = 1;
        while ((code + 1) >> (len / 2 + 1)) len += 2;
        row[static_cast<size_t>(d)] = static_cast<uint8_t>(len);
    }
    return row;
}

// Cost of the bins a reader decoded, with frozen contexts.
uint32_t FrozenBits(const BinReader& r, const uint8_t* ctx) {
    uint32_t bits = 0;
    for (const auto& b : r.ctxBins) bits += static_cast<uint32_t>(g_iEntroyBits[ctx[b.first] ^ b.second]);
    return bits + kBitOne * static_cast<uint32_t>(r.bypassBins);
}

// Skip context increment from the CU's neighbour records.
int SkipCtx(const TCodingUnit* cu) { return NborIsSkip(cu->apNbor[1]->uiInfo) + NborIsSkip(cu->apNbor[2]->uiInfo); }

// Parses the CU the writer coded (P slice, no residual), from the standard's
// coding_unit, prediction_unit and transform_tree syntax.
void ParseCuWithoutResidual(BinReader& r, const TCodingUnit* cu, int numRef) {
    const TMdResult* md = cu->pBestMdRt;
    if (r.Bin(CTX_CU_SKIP_FLAG + SkipCtx(cu))) {
        const int ctx[1] = {CTX_MERGE_IDX};
        int v = 0;
        while (v < 4 && (v < 1 ? r.Bin(ctx[0]) : r.Bypass())) ++v;
        return;
    }
    const bool intra = r.Bin(CTX_PRED_MODE_FLAG) != 0;
    const int log2 = cu->ucLog2Size;
    int numPu = 1;
    if (intra) {
        if (log2 == 3 && !r.Bin(CTX_PART_MODE)) numPu = 4;
        std::vector<int> mpm(static_cast<size_t>(numPu));
        for (int i = 0; i < numPu; ++i) mpm[static_cast<size_t>(i)] = r.Bin(CTX_PREV_INTRA_LUMA_PRED);
        for (int i = 0; i < numPu; ++i) {
            if (mpm[static_cast<size_t>(i)]) {
                if (r.Bypass()) r.Bypass();
            } else {
                r.BypassN(5);
            }
        }
        if (r.Bin(CTX_INTRA_CHROMA_PRED_MODE)) r.BypassN(2);
    } else {
        EXPECT_EQ(r.Bin(CTX_PART_MODE), 1);  // 2Nx2N
        EXPECT_EQ(r.Bin(CTX_MERGE_FLAG), 0);
        if (numRef > 1) {
            int v = 0;
            while (v < numRef - 1 && (v < 2 ? r.Bin(CTX_REF_IDX_L0 + v) : r.Bypass())) ++v;
        }
        for (int c = 0; c < 2; ++c) r.Bin(CTX_ABS_MVD_GREATER0);
        // Greater1 flags and the rest follow the greater0 flags read above.
        const int g0x = r.ctxBins[r.ctxBins.size() - 2].second, g0y = r.ctxBins.back().second;
        const int g1x = g0x ? r.Bin(CTX_ABS_MVD_GREATER1) : 0, g1y = g0y ? r.Bin(CTX_ABS_MVD_GREATER1) : 0;
        const int g0[2] = {g0x, g0y}, g1[2] = {g1x, g1y};
        for (int c = 0; c < 2; ++c) {
            if (!g0[c]) continue;
            if (g1[c]) {
                int k = 1;
                while (r.Bypass()) ++k;
                r.BypassN(k);
            }
            r.Bypass();
        }
        r.Bin(CTX_MVP_L0_FLAG);
        EXPECT_EQ(r.Bin(CTX_RQT_ROOT_CBF), 0);
        return;
    }
    // Transform tree of an intra CU without residual.
    EXPECT_EQ(md->cbf.cbfY | md->cbf.cbfU | md->cbf.cbfV, 0);
    EXPECT_EQ(r.Bin(CTX_CBF_CHROMA), 0);
    EXPECT_EQ(r.Bin(CTX_CBF_CHROMA), 0);
    if (numPu == 4 || log2 == 6) {
        for (int i = 0; i < 4; ++i) EXPECT_EQ(r.Bin(CTX_CBF_LUMA), 0);
    } else {
        EXPECT_EQ(r.Bin(CTX_CBF_LUMA + 1), 0);
    }
}

// A writer and an estimator over the same CTB, the estimator reading the
// writer's contexts from the start of the CTB.
struct EstimatorRig {
    EstimatorRig() : rig(false) {
        rig.env.info->iLambda = kLambda;
        rig.env.info->iSqrtLambda = kSqrtLambda;
        rig.env.param.iQp = 30;
        rig.env.param.bTransSkipTrial = 0;
        mvdBits = MvdBitsRow();
        rig.env.info->pMe->pMvdBits = mvdBits.data();
        est = new CBitCounterRough(&rig.env.param, rig.env.info, rig.startCtx);
    }
    ~EstimatorRig() { delete est; }
    WriterRig rig;
    std::vector<uint8_t> mvdBits;
    CBitCounterRough* est = nullptr;
};

TAddr kAddr0 = {0, 0, 0, 1, 1, 1};

// Cost of one context bin with the frozen contexts of a rig.
uint32_t Bin(const EstimatorRig& er, int ctx, int bin) {
    return static_cast<uint32_t>(g_iEntroyBits[er.rig.startCtx[ctx] ^ bin]);
}

}  // namespace

// Coding units without residual: the estimator's header and tree counts
// equal the writer's bins.
TEST(BitEstimator, CuHeadersCountTheWritersBins) {
    struct Case {
        const char* name;
        std::vector<CuChoice> ctb;  // the whole CTB, z-order
        int numRef;
    };
    auto intra = [](int x, int y, int log2, int mode, int chroma) {
        CuChoice s{};
        s.x = x, s.y = y, s.log2 = log2, s.kind = kIntra, s.chromaIdx = chroma;
        for (int& m : s.modes) m = mode;
        return s;
    };
    auto nxn = [&](int x, int y, int m0, int m1, int m2, int m3) {
        CuChoice s = intra(x, y, 3, m0, 1);
        s.partMode = 3;
        s.modes[1] = m1, s.modes[2] = m2, s.modes[3] = m3;
        return s;
    };
    auto amvp = [](int x, int y, int log2, int ref, int dx, int dy, int mvp) {
        CuChoice s{};
        s.x = x, s.y = y, s.log2 = log2, s.kind = kInter, s.refIdx = ref, s.mvdX = dx, s.mvdY = dy, s.mvpIdx = mvp;
        return s;
    };
    auto skip = [](int x, int y, int log2, int idx) {
        CuChoice s{};
        s.x = x, s.y = y, s.log2 = log2, s.kind = kSkip, s.mergeIdx = idx;
        return s;
    };
    const Case cases[] = {
        {"64 intra", {intra(0, 0, 6, 0, 4)}, 1},
        {"64 skip", {skip(0, 0, 6, 4)}, 1},
        {"64 amvp one ref", {amvp(0, 0, 6, 0, 0, 0, 0)}, 1},
        {"mixed three refs",
         {intra(0, 0, 5, 5, 2), amvp(32, 0, 5, 2, 3, -300, 1), skip(0, 32, 5, 3), amvp(32, 32, 4, 1, 0, 256, 0),
          skip(48, 32, 4, 0), nxn(32, 48, 0, 26, 17, 1), intra(40, 48, 3, 10, 3), amvp(32, 56, 3, 0, -1, 2, 1),
          skip(40, 56, 3, 2), intra(48, 48, 4, 34, 0)},
         3},
        {"mixed two refs",
         {skip(0, 0, 5, 1), skip(32, 0, 5, 0), amvp(0, 32, 5, 1, 257, -257, 0), intra(32, 32, 5, 1, 1)},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EstimatorRig er;
        CtbEnv& env = er.rig.env;
        env.refSizes.aiNumRefIdx[0] = c.numRef;
        env.info->pCurAddr = &kAddr0;
        std::vector<CuChoice> choices = c.ctb;
        env.BuildCtb(0, 0, choices);
        std::vector<TCodingUnit*> cus;
        for (TCodingUnit* cu = env.info->tCuListHead.pNextCu; cu; cu = cu->pNextCu) cus.push_back(cu);
        std::vector<uint32_t> estimates;
        for (TCodingUnit* cu : cus) {
            const TMdResult* md = cu->pBestMdRt;
            if (md->bMergeFlag) {
                const uint32_t cost = er.est->CountSkipMode(cu);
                estimates.push_back(cost);
                er.rig.writer->EncodeCodingUnitInter(cu);
            } else if (md->bInterFlag) {
                uint32_t bits = er.est->CountInterCuPu(cu) - kBitHalf;
                bits += er.est->CountTuTree(cu);
                estimates.push_back(bits);
                er.rig.writer->EncodeCodingUnitInter(cu);
            } else {
                er.est->ResetBitCount();
                uint32_t bits = er.est->CountIntraCuPu(cu);
                bits += er.est->CountTuTree(cu);
                EXPECT_EQ(er.est->GetBitCount(), kBitHalf + bits);
                estimates.push_back(bits);
                er.rig.writer->EncodeCodingUnitIntra(cu);
            }
        }
        BinReader r = er.rig.Finish();
        for (size_t i = 0; i < cus.size(); ++i) {
            SCOPED_TRACE(i);
            const size_t ctxBefore = r.ctxBins.size();
            const int bypassBefore = r.bypassBins;
            ParseCuWithoutResidual(r, cus[i], c.numRef);
            BinReader part = r;
            part.ctxBins.erase(part.ctxBins.begin(), part.ctxBins.begin() + static_cast<long>(ctxBefore));
            part.bypassBins -= bypassBefore;
            const uint32_t bits = FrozenBits(part, er.rig.startCtx);
            if (cus[i]->pBestMdRt->bMergeFlag) {
                const uint32_t bias = static_cast<uint32_t>(SkipModeBias(30));
                EXPECT_EQ(estimates[i], ((kBitHalf + bits) >> 15) * (kLambda + bias));
            } else {
                EXPECT_EQ(estimates[i], bits);
            }
        }
        EXPECT_EQ(r.Terminate(), 1);
    }
}

// Transform trees with residual: flags and the QP delta as the writer codes
// them, residual blocks from the TUs' cached estimates.
TEST(BitEstimator, TransformTreesCountTheWritersFlags) {
    struct Recorder : CSbacSink {
        uint32_t EncodeCoeffNxN(int16_t*, TTransUnit*, int scan, int log2, int comp) override {
            calls.push_back(comp * 100 + log2 * 10 + scan);
            return 0;
        }
        std::vector<int> calls;
    };
    struct Case {
        const char* name;
        CuChoice cu;
        std::vector<std::pair<int, int>> expectBins;  // (context, bin) of the tree and QP delta
    };
    auto block = [](int tu, int comp, int size) {
        std::vector<int16_t> v(static_cast<size_t>(size) * size, 0);
        v[0] = 2;
        return LevelBlock{tu, comp, v};
    };
    CuChoice intra16{};
    intra16.x = 0, intra16.y = 0, intra16.log2 = 4, intra16.kind = kIntra, intra16.chromaIdx = 4;
    intra16.blocks = {block(0, 0, 16), block(0, 2, 8)};
    CuChoice inter64{};
    inter64.x = 0, inter64.y = 0, inter64.log2 = 6, inter64.kind = kInter;
    inter64.blocks = {block(1, 0, 32), block(2, 1, 16), block(3, 1, 16)};
    CuChoice merge8{};
    merge8.x = 0, merge8.y = 0, merge8.log2 = 3, merge8.kind = kMerge;
    merge8.blocks = {block(0, 0, 8)};
    CuChoice nxn{};
    nxn.x = 0, nxn.y = 0, nxn.log2 = 3, nxn.kind = kIntra, nxn.partMode = 3, nxn.chromaIdx = 4;
    nxn.blocks = {block(2, 0, 4), block(0, 1, 4)};
    const int dqp = CTX_CU_QP_DELTA_ABS;
    const Case cases[] = {
        {"intra 16, TU 16, Y and Cr",
         intra16,
         {{CTX_CBF_CHROMA, 0}, {CTX_CBF_CHROMA, 1}, {CTX_CBF_LUMA + 1, 1}, {dqp, 1}, {dqp + 1, 1}, {dqp + 1, 0}}},
        {"inter 64, four TUs of 32",
         inter64,
         {{CTX_RQT_ROOT_CBF, 1}, {CTX_CBF_CHROMA, 1}, {CTX_CBF_CHROMA, 0},
          {CTX_CBF_CHROMA + 1, 0}, {CTX_CBF_LUMA, 0},
          {CTX_CBF_CHROMA + 1, 0}, {CTX_CBF_LUMA, 1}, {dqp, 1}, {dqp + 1, 1}, {dqp + 1, 0},
          {CTX_CBF_CHROMA + 1, 1}, {CTX_CBF_LUMA, 0},
          {CTX_CBF_CHROMA + 1, 1}, {CTX_CBF_LUMA, 0}}},
        {"merged 8, luma implied", merge8, {{CTX_CBF_CHROMA, 0}, {CTX_CBF_CHROMA, 0}, {dqp, 1}, {dqp + 1, 1}, {dqp + 1, 0}}},
        {"intra NxN, QP delta with the first block of chroma",
         nxn,
         {{CTX_CBF_CHROMA, 1}, {CTX_CBF_CHROMA, 0}, {CTX_CBF_LUMA, 0}, {dqp, 1}, {dqp + 1, 1}, {dqp + 1, 0},
          {CTX_CBF_LUMA, 0}, {CTX_CBF_LUMA, 1}, {CTX_CBF_LUMA, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EstimatorRig er;
        CtbEnv& env = er.rig.env;
        env.info->pCurAddr = &kAddr0;
        std::vector<CuChoice> choices = {c.cu};
        env.BuildCtb(0, 0, choices);
        TCodingUnit* cu = env.info->tCuListHead.pNextCu;
        cu->pTmpMdRt = cu->pBestMdRt;
        // Known residual estimates in every TU's cache.
        uint32_t cached = 0;
        for (int d = 0; d < 3; ++d)
            for (int i = 0; i < (1 << (2 * d)); ++i) {
                TTransUnit* tu = cu->pBestMdRt->pTuByDepth[d] + i;
                for (int k = 0; k < 3; ++k) {
                    tu->abBitsCached[k] = 1;
                    tu->auiCachedBits[k] = 1000u * (d + 1) + 100u * static_cast<uint32_t>(i) + 10u * static_cast<uint32_t>(k);
                }
            }
        env.info->iDQp = 2;
        env.info->bDQpDone = false;
        er.est->ResetBitCount();
        const uint32_t estimate = er.est->CountTuTree(cu);
        EXPECT_TRUE(env.info->bDQpDone);

        // The writer's tree with a sink that only records the blocks.
        Recorder rec;
        CCtbSbacEngine* e = er.rig.writer->GetEngine();
        e->m_pSink = &rec;
        env.info->bDQpDone = false;
        er.rig.writer->InitCuSbac(cu);
        if (c.cu.kind != kIntra) {
            if (c.cu.kind != kMerge) e->EncodeBin(CTX_RQT_ROOT_CBF, 1);
        }
        er.rig.writer->EncodeTransformTree(cu);
        BinReader r = er.rig.Finish();
        for (const auto& b : c.expectBins) {
            EXPECT_EQ(r.Bin(b.first), b.second) << b.first;
            if (b.first == dqp + 1 && b.second == 0) {
                EXPECT_EQ(r.Bypass(), 0);  // sign of +2
            }
        }
        EXPECT_EQ(r.Terminate(), 1);
        EXPECT_EQ(r.ctxBins, c.expectBins);
        for (const LevelBlock& b : c.cu.blocks) {
            const int depth = c.cu.log2 - cu->pBestMdRt->ucTuLog2Size;
            const TTransUnit* tu = cu->pBestMdRt->pTuByDepth[depth] + b.tu;
            cached += tu->auiCachedBits[b.comp];
        }
        EXPECT_EQ(rec.calls.size(), c.cu.blocks.size());
        EXPECT_EQ(estimate, FrozenBits(r, er.rig.startCtx) + cached);
        // Unsplit trees without rqt_root_cbf: the depth-0 count is the same.
        if (cu->pBestMdRt->ucTuLog2Size == cu->ucLog2Size && c.cu.kind != kInter) {
            env.info->bDQpDone = false;
            er.est->ResetBitCount();
            EXPECT_EQ(er.est->CountTuTreeDepth0(cu), estimate);
            EXPECT_TRUE(env.info->bDQpDone);
            // Once the CTB's QP delta is counted, later estimates leave it out.
            const uint32_t withoutDqp = er.est->CountTuTreeDepth0(cu);
            EXPECT_EQ(estimate - withoutDqp, Bin(er, dqp, 1) + Bin(er, dqp + 1, 1) + Bin(er, dqp + 1, 0) + kBitOne);
        }
    }
}

namespace {

// Whole-bit count of the last-position syntax: prefix bins (with the
// terminating bin below the largest prefix) and suffix bits, x and y.
uint32_t LastPosBits(int x, int y, int log2) {
    const int maxG = g_chGroupIdx[(1 << log2) - 1];
    uint32_t bits = 0;
    for (int p : {x, y}) {
        const int g = g_chGroupIdx[p];
        bits += static_cast<uint32_t>(g + (g < maxG) + (g > 3 ? (g - 2) >> 1 : 0));
    }
    return bits;
}

}  // namespace

// The rough residual estimate: DC-only blocks, the walk over coefficient
// groups, the cache, and transform_skip_flag.
TEST(BitEstimator, RoughResidualFollowsItsRules) {
    // DC-only blocks: 5 bits plus a length by magnitude.
    struct Dc {
        int dc;
        uint32_t bits;
    };
    const Dc dcs[] = {{1, 5}, {-2, 5}, {3, 6}, {5, 8}, {6, 9}, {7, 11}, {8, 11}, {9, 13}, {12, 13}, {13, 15}, {-500, 5 + 2 * 8 + 4}};
    for (const Dc& c : dcs) {
        SCOPED_TRACE(c.dc);
        EstimatorRig er;
        TTransUnit tu;
        std::memset(&tu, 0, sizeof(tu));
        tu.abDcOnly[0] = 1;
        tu.asNumNonZero[0] = 1;
        std::vector<int16_t> block(64, 0);
        block[0] = static_cast<int16_t>(c.dc);
        er.est->SetBitCount(0);
        EXPECT_EQ(er.est->EncodeCoeffNxN(block.data(), &tu, 0, 3, 0), c.bits * kBitOne);
        EXPECT_EQ(er.est->GetBitCount(), c.bits * kBitOne);
    }

    struct Walk {
        const char* name;
        int log2, scan;
        std::vector<std::pair<int, int>> levels;  // (scan position, level)
        uint32_t bits;                             // without the last position
    };
    const Walk walks[] = {
        // sig 0 + greater 2 + remaining 1 (3 - 3 at Rice 0) + sign 1
        {"4x4 lone DC", 2, 0, {{0, 3}}, 0 + 2 + 1 + 1},
        // group 0: 16 sig + 2 greater + remaining of 5 - 3 = 2 (3 bits); last
        // group 3: 2 sig + 2 greater; signs 2; groups 1 and 2 between: 2
        {"8x8 first and last group", 3, 0, {{0, 5}, {50, -1}}, 16 + 2 + 3 + 2 + 2 + 2 + 2},
        // nine levels of 1 in group 0: 8 sig, 9 greater bits, the ninth
        // level's remaining 0 at base 1 (1 bit), 9 signs
        {"nine ones", 2, 1, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}}, 8 + 9 + 1 + 9},
        // levels 20 then 1, taken in reverse: the 1 is below its base 3; the
        // remaining 17 of the 20 at Rice 0 is escaped with l = 3: 2l - k + 4 = 10
        {"escape", 2, 0, {{0, 20}, {1, 1}}, 1 + 3 + 10 + 2},
        // 16x16: a level of 2 in group 5 only (below its base 3); group 0
        // still counts 16 sig bits; groups 1 to 4 lie between
        {"16x16 far group", 4, 0, {{5 * 16 + 3, 2}}, 16 + 3 + 2 + 1 + 4},
    };
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.name);
        EstimatorRig er;
        const int n = 1 << w.log2;
        std::vector<int16_t> block(static_cast<size_t>(n) * n, 0);
        const int16_t* scan = g_pScanIdx[w.scan][w.log2 - 2];
        int lastPos = 0;
        for (const auto& l : w.levels) {
            block[static_cast<size_t>(scan[l.first])] = static_cast<int16_t>(l.second);
            lastPos = std::max(lastPos, l.first);
        }
        TTransUnit tu;
        std::memset(&tu, 0, sizeof(tu));
        tu.asNumNonZero[0] = static_cast<int16_t>(w.levels.size());
        const int raster = scan[lastPos];
        const uint32_t expect = (w.bits + LastPosBits(raster % n, raster / n, w.log2)) * kBitOne;
        er.est->SetBitCount(7);
        EXPECT_EQ(er.est->EncodeCoeffNxN(block.data(), &tu, w.scan, w.log2, 0), expect);
        EXPECT_EQ(er.est->GetBitCount(), 7 + expect);
        EXPECT_TRUE(tu.abBitsCached[0]);
        EXPECT_EQ(tu.auiCachedBits[0], expect);
        // A second estimate comes from the cache, whatever the levels are now.
        std::fill(block.begin(), block.end(), 0);
        EXPECT_EQ(er.est->EncodeCoeffNxN(block.data(), &tu, w.scan, w.log2, 0), expect);
        EXPECT_EQ(er.est->GetBitCount(), 7 + 2 * expect);
    }

    // transform_skip_flag of 4x4 blocks when the trial is on.
    for (int comp = 0; comp < 2; ++comp) {
        EstimatorRig er;
        er.rig.env.param.bTransSkipTrial = 1;
        TTransUnit tu;
        std::memset(&tu, 0, sizeof(tu));
        tu.abDcOnly[comp] = 1;
        tu.abTransSkip[comp] = 1;
        tu.asNumNonZero[comp] = 1;
        int16_t block[16] = {1};
        er.est->SetBitCount(0);
        EXPECT_EQ(er.est->EncodeCoeffNxN(block, &tu, 0, 2, comp), Bin(er, CTX_TRANSFORM_SKIP + comp, 1) + 5 * kBitOne);
    }
}

// Costs: rounding to whole bits, lambdas, the skip bias by QP, reference
// indices, MVP flags, coded-block flags and the intra mode cost table.
TEST(BitEstimator, CostsAndTables) {
    EstimatorRig er;
    CBitCounterRough* est = er.est;
    auto rounded = [](uint32_t bits) { return (kBitHalf + bits) >> 15; };

    // Accumulator operations.
    est->SetBitCount(12345);
    EXPECT_EQ(est->GetBitCount(), 12345u);
    est->ResetBitCount();
    EXPECT_EQ(est->GetBitCount(), kBitHalf);
    est->SetBitCount(1);
    est->LoadRdCtxToUse(2);
    EXPECT_EQ(est->GetBitCount(), kBitHalf);

    for (int flag = 0; flag < 2; ++flag) {
        EXPECT_EQ(est->CountPrevIntraPredFlag(flag), rounded(Bin(er, CTX_PREV_INTRA_LUMA_PRED, flag)));
    }
    for (int idx = 0; idx < 2; ++idx) {
        EXPECT_EQ(est->CountMvp(idx), rounded(Bin(er, CTX_MVP_L0_FLAG, idx)) * kSqrtLambda);
    }
    struct Ref {
        int idx, num;
        uint32_t bits;
    };
    const Ref refs[] = {
        {0, 2, Bin(er, CTX_REF_IDX_L0, 0)},
        {1, 2, Bin(er, CTX_REF_IDX_L0, 1)},
        {1, 3, Bin(er, CTX_REF_IDX_L0, 1) + Bin(er, CTX_REF_IDX_L0 + 1, 0)},
        {2, 4, Bin(er, CTX_REF_IDX_L0, 1) + Bin(er, CTX_REF_IDX_L0 + 1, 1) + kBitOne},
        {3, 4, Bin(er, CTX_REF_IDX_L0, 1) + Bin(er, CTX_REF_IDX_L0 + 1, 1) + kBitOne},
        {4, 8, Bin(er, CTX_REF_IDX_L0, 1) + Bin(er, CTX_REF_IDX_L0 + 1, 1) + 3 * kBitOne},
    };
    for (const Ref& r : refs) {
        SCOPED_TRACE(r.idx * 10 + r.num);
        EXPECT_EQ(est->CountRefIdx(r.idx, r.num), rounded(r.bits) * kSqrtLambda);
    }

    // A skipped 64x64 CU at the CTB's corner (no neighbours): the bias by QP.
    CtbEnv& env = er.rig.env;
    env.info->pCurAddr = &kAddr0;
    CuChoice skip{};
    skip.x = 0, skip.y = 0, skip.log2 = 6, skip.kind = kSkip, skip.mergeIdx = 2;
    std::vector<CuChoice> choices = {skip};
    env.BuildCtb(0, 0, choices);
    TCodingUnit* cu = env.info->tCuListHead.pNextCu;
    const uint32_t skipBits = rounded(Bin(er, CTX_CU_SKIP_FLAG, 1) + Bin(er, CTX_MERGE_IDX, 1) + 2 * kBitOne);
    const struct {
        int qp, bias;
    } biases[] = {{0, 5000}, {9, 5000}, {10, 200}, {11, 200}, {12, 100}, {13, 50}, {14, 50}, {15, 10}, {16, 0}, {51, 0}};
    for (const auto& b : biases) {
        env.param.iQp = b.qp;
        EXPECT_EQ(est->CountSkipMode(cu), skipBits * static_cast<uint32_t>(kLambda + b.bias)) << b.qp;
    }
    env.param.iQp = 9;
    const uint32_t low = est->CountSkipMode(cu);
    env.param.iQp = 16;
    EXPECT_EQ(low - est->CountSkipMode(cu), 5000 * skipBits);

    // split_cu_flag at the CU's depth, no deeper neighbours.
    for (int flag = 0; flag < 2; ++flag) {
        EXPECT_EQ(est->CountSplitFlag(cu, flag), rounded(Bin(er, CTX_SPLIT_CU_FLAG, flag)) * kLambda);
    }

    // Coded-block flags by depth and component.
    TTransUnit tu;
    std::memset(&tu, 0, sizeof(tu));
    for (int depth = 0; depth < 3; ++depth) {
        tu.ucDepth = static_cast<int8_t>(depth);
        for (int cbf = 0; cbf < 2; ++cbf) {
            est->SetBitCount(0);
            EXPECT_EQ(est->CountCbfFlag(&tu, cbf, 1), Bin(er, CTX_CBF_CHROMA + depth, cbf));
            EXPECT_EQ(est->CountCbfFlag(&tu, cbf, 0), Bin(er, depth == 0 ? CTX_CBF_LUMA + 1 : CTX_CBF_LUMA, cbf));
            EXPECT_EQ(est->GetBitCount(), Bin(er, CTX_CBF_CHROMA + depth, cbf) +
                                              Bin(er, depth == 0 ? CTX_CBF_LUMA + 1 : CTX_CBF_LUMA, cbf));
        }
    }

    // Chroma mode and chroma cbf counts of an intra CU.
    CuChoice in{};
    in.x = 0, in.y = 0, in.log2 = 6, in.kind = kIntra, in.chromaIdx = 4;
    for (int& md : in.modes) md = 26;
    std::vector<CuChoice> intraCtb = {in};
    env.BuildCtb(0, 0, intraCtb);
    TCodingUnit* icu = env.info->tCuListHead.pNextCu;
    icu->pTmpMdRt = icu->pBestMdRt;
    est->SetBitCount(0);
    EXPECT_EQ(est->CountIntraDirChroma(icu, 26), Bin(er, CTX_INTRA_CHROMA_PRED_MODE, 0));
    EXPECT_EQ(est->CountIntraDirChroma(icu, 10), Bin(er, CTX_INTRA_CHROMA_PRED_MODE, 1) + 2 * kBitOne);
    EXPECT_EQ(est->CountIntraSubdivCbfChroma(icu, icu->pBestMdRt->pTuByDepth[0], 1, 0),
              Bin(er, CTX_CBF_CHROMA, 1) + Bin(er, CTX_CBF_CHROMA, 0));

    // Intra mode costs at the CTB start.
    est->InitModeIntraCostOnCtbStart();
    const uint32_t n = rounded(Bin(er, CTX_PREV_INTRA_LUMA_PRED, 0)), m = rounded(Bin(er, CTX_PREV_INTRA_LUMA_PRED, 1));
    EXPECT_EQ(env.info->ausMpmCost[0], kSqrtLambda * (m + 1));
    EXPECT_EQ(env.info->ausMpmCost[1], kSqrtLambda * (m + 2));
    EXPECT_EQ(env.info->ausMpmCost[2], kSqrtLambda * (m + 2));
    EXPECT_EQ(env.info->ausMpmCost[3], kSqrtLambda * (n + 5));
    for (uint32_t c : env.info->auiIntraModeCost) EXPECT_EQ(c, (3u << 16) | (kSqrtLambda * (n + 5)));
}

// One TU of 4x4 or 8x8 and the MVD rule beyond the bit-length row.
TEST(BitEstimator, SmallTusAndLargeMvds) {
    EstimatorRig er;  // its writer's contexts serve the estimator below
    CtbEnv deep(64, 64, 1);  // transform-tree depth 1: an 8x8 CU may split
    deep.info->pCurAddr = &kAddr0;
    CuChoice inter{};
    inter.x = 0, inter.y = 0, inter.log2 = 3, inter.kind = kInter, inter.mvdX = 300, inter.mvdY = 0;
    CuChoice rest[3];
    for (int i = 0; i < 3; ++i) {
        rest[i] = CuChoice{};
        rest[i].x = 8 * ((i + 1) & 1), rest[i].y = 8 * ((i + 1) >> 1), rest[i].log2 = 3, rest[i].kind = kSkip;
    }
    CuChoice big{};
    big.log2 = 4, big.kind = kSkip;
    std::vector<CuChoice> choices = {inter, rest[0], rest[1], rest[2]};
    for (int q = 1; q < 4; ++q) {
        big.x = 16 * (q & 1), big.y = 16 * (q >> 1);
        choices.push_back(big);
    }
    choices.push_back(CuChoice{});
    choices.back().x = 32, choices.back().log2 = 5, choices.back().kind = kSkip;
    choices.push_back(choices.back());
    choices.back().x = 0, choices.back().y = 32;
    choices.push_back(choices.back());
    choices.back().x = 32;
    deep.BuildCtb(0, 0, choices);
    TCodingUnit* cu = deep.info->tCuListHead.pNextCu;
    ASSERT_TRUE(cu->abTuDepthOn[0]);
    cu->pTmpMdRt = cu->pBestMdRt;
    deep.info->iLambda = kLambda;
    deep.info->iSqrtLambda = kSqrtLambda;
    std::vector<uint8_t> row = MvdBitsRow();
    deep.info->pMe->pMvdBits = row.data();
    CBitCounterRough est(&deep.param, deep.info, er.rig.startCtx);

    // Inter header: MVD x of 300 costs greater0, greater1 and 2 * 8 + 1 bits.
    const uint32_t header = Bin(er, CTX_CU_SKIP_FLAG, 0) + Bin(er, CTX_PRED_MODE_FLAG, 0) + Bin(er, CTX_PART_MODE, 1) +
                            Bin(er, CTX_MERGE_FLAG, 0) + Bin(er, CTX_ABS_MVD_GREATER0, 1) +
                            Bin(er, CTX_ABS_MVD_GREATER0, 0) + Bin(er, CTX_ABS_MVD_GREATER1, 1) + 17 * kBitOne +
                            Bin(er, CTX_MVP_L0_FLAG, 0);
    EXPECT_EQ(est.CountInterCuPu(cu), kBitHalf + header);

    // An 8x8 luma TU: split_transform_flag 0, then cbf_luma at depth 0.
    TTransUnit* tu8 = cu->pBestMdRt->pTuByDepth[0];
    tu8->abBitsCached[0] = 1;
    tu8->auiCachedBits[0] = 777;
    est.SetBitCount(0);
    EXPECT_EQ(est.CountOneTu_size4or8(cu, cu->apCoef[0], tu8, 1, 0),
              Bin(er, CTX_SPLIT_TRANSFORM_FLAG + 2, 0) + Bin(er, CTX_CBF_LUMA + 1, 1) + 777);
    // A 4x4 luma TU below: cbf_luma at depth 1, no split flag, no residual.
    TTransUnit* tu4 = cu->pBestMdRt->pTuByDepth[1] + 2;
    EXPECT_EQ(est.CountOneTu_size4or8(cu, cu->apCoef[0], tu4, 0, 0), Bin(er, CTX_CBF_LUMA, 0));
    // Chroma: cbf at context 18 and the chroma block's estimate.
    tu8->abBitsCached[2] = 1;
    tu8->auiCachedBits[2] = 55;
    EXPECT_EQ(est.CountOneTu_size4or8(cu, cu->apCoef[2], tu8, 1, 2), Bin(er, CTX_CBF_CHROMA, 1) + 55);
    EXPECT_EQ(est.GetBitCount(), Bin(er, CTX_SPLIT_TRANSFORM_FLAG + 2, 0) + Bin(er, CTX_CBF_LUMA + 1, 1) + 777 +
                                     Bin(er, CTX_CBF_LUMA, 0) + Bin(er, CTX_CBF_CHROMA, 1) + 55);
}
