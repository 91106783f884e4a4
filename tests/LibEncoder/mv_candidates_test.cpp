// Merge and AMVP candidates of P-slice prediction units against a literal
// model of the HEVC derivation (spatial merge candidates, zero merge
// candidates, spatial motion vector predictor candidates with scaling, no
// temporal candidate): hand-worked neighbour configurations from the edge
// cases, and tables of random ones over one to four references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "encParam.h"
#include "mvCandidates.h"
#include "picBufferRefPicture.h"
#include "refManager.h"

using namespace h265_codec;

namespace {

// ---- literal model ------------------------------------------------------------------

enum NborKind { kUnavailable, kNotCoded, kIntra, kInter };

struct ModelNbor {
    NborKind kind;
    int refIdx;
    int mvx, mvy;
};

struct ModelCand {
    int mvx, mvy, refIdx;
};

struct Config {
    ModelNbor a0, a1, b0, b1, b2;
    int partMode, partIdx;
    int numRef;
    int curPoc;
    std::vector<int> refPocs;
};

// Availability of a prediction block neighbour: present, coded and not intra.
bool availableN(const ModelNbor& n) { return n.kind == kInter; }

bool sameMotion(const ModelNbor& a, const ModelNbor& b) {
    return a.mvx == b.mvx && a.mvy == b.mvy && a.refIdx == b.refIdx;
}

// Spatial merge candidates, then zero candidates up to MaxNumMergeCand = 5.
std::vector<ModelCand> modelMergeList(const Config& c) {
    // A1 is left out for the second PU when partMode is 2, and B1 (next line) when partMode is 1,
    // as in the "ignores A1" and "ignores B1" hand-worked cases.
    const bool availableA1 = availableN(c.a1) && !(c.partMode == 2 && c.partIdx == 1);
    const bool availableB1 = availableN(c.b1) && !(c.partMode == 1 && c.partIdx == 1);
    const bool availableB0 = availableN(c.b0);
    const bool availableA0 = availableN(c.a0);
    const bool availableB2 = availableN(c.b2);
    const bool availableFlagA1 = availableA1;
    // Pruning compares only fixed pairs: B1 with A1, B0 with B1, A0 with A1, and B2 with A1 and
    // B1. So a B0 equal to A1 but not to B1 stays in the list. With A1 (4,4) and B1 (8,0), B0
    // (4,4) gives A1, B1, B0, then zeros.
    const bool availableFlagB1 = availableB1 && !(availableA1 && sameMotion(c.a1, c.b1));
    const bool availableFlagB0 = availableB0 && !(availableB1 && sameMotion(c.b1, c.b0));
    const bool availableFlagA0 = availableA0 && !(availableA1 && sameMotion(c.a1, c.a0));
    // The sum of the four bools is 4 only when A0, A1, B0 and B1 all entered the list; B2 is then
    // dropped, as in the "no B2" case.
    const bool availableFlagB2 =
        availableB2 && !(availableA1 && sameMotion(c.a1, c.b2)) && !(availableB1 && sameMotion(c.b1, c.b2)) &&
        (availableFlagA0 + availableFlagA1 + availableFlagB0 + availableFlagB1 != 4);
    std::vector<ModelCand> list;
    auto add = [&](bool flag, const ModelNbor& n) {
        if (flag) list.push_back({n.mvx, n.mvy, n.refIdx});
    };
    add(availableFlagA1, c.a1);
    add(availableFlagB1, c.b1);
    add(availableFlagB0, c.b0);
    add(availableFlagA0, c.a0);
    add(availableFlagB2, c.b2);
    // Zero candidates take refIdx 0, 1, ... while below numRef, then 0. With two refs and two
    // spatial candidates the list ends (0,0,0), (0,0,1), (0,0,0); the encoder keeps 4 because the
    // last one repeats.
    for (int zeroIdx = 0; list.size() < 5; ++zeroIdx) list.push_back({0, 0, zeroIdx < c.numRef ? zeroIdx : 0});
    return list;
}

int clip3(int lo, int hi, int v) { return std::min(hi, std::max(lo, v)); }
int sign(int v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Scaled neighbour vector: the neighbour refers to POC refPocN, the target
// to refPocT.
void modelScale(int& mvx, int& mvy, int curPoc, int refPocT, int refPocN) {
    // td must not be 0, so no neighbour may refer to a POC equal to curPoc; every config here
    // keeps reference POCs below curPoc.
    const int td = clip3(-128, 127, curPoc - refPocN);
    const int tb = clip3(-128, 127, curPoc - refPocT);
    // For td 2, tb 1: tx = 16385 / 2 = 8192, and (8192 + 32) >> 6 = 128. A vector of 4 becomes
    // (512 + 127) >> 8 = 2, and -8 becomes -4.
    const int tx = (16384 + (std::abs(td) >> 1)) / td;
    const int distScaleFactor = clip3(-4096, 4095, (tb * tx + 32) >> 6);
    auto s = [&](int mv) {
        // Rounding works on the magnitude and then restores the sign, so -8 and 8 scale to vectors
        // of equal size.
        return clip3(-32768, 32767, sign(distScaleFactor * mv) * ((std::abs(distScaleFactor * mv) + 127) >> 8));
    };
    mvx = s(mvx);
    mvy = s(mvy);
}

// Spatial motion vector predictor candidates for list-0 reference refIdxLX
// and the resulting two-entry list (zero vectors fill it; no temporal one).
std::vector<std::pair<int, int>> modelMvpList(const Config& c, int refIdxLX) {
    const ModelNbor* A[2] = {&c.a0, &c.a1};
    const ModelNbor* B[3] = {&c.b0, &c.b1, &c.b2};
    const int targetPoc = c.refPocs[refIdxLX];
    // Matching compares POCs, not indices, so two refIdx values with one POC count as the same
    // picture. refIdx must index refPocs.
    auto samePic = [&](const ModelNbor& n) { return c.refPocs[n.refIdx] == targetPoc; };

    bool availableFlagLXA = false;
    int mvA[2] = {0, 0};
    const bool availableA0 = availableN(c.a0), availableA1 = availableN(c.a1);
    // This flag depends only on whether an A neighbour is present. It does not depend on whether
    // that neighbour's vector was taken or scaled, and it decides the B handling below.
    const bool isScaledFlagLX = availableA0 || availableA1;
    // First pass takes the first available A neighbour (A0 before A1) that refers to the target
    // POC, unscaled. The flag test stops a later one from overwriting it.
    for (int k = 0; k < 2; ++k)
        if (availableN(*A[k]) && !availableFlagLXA && samePic(*A[k])) {
            availableFlagLXA = true;
            mvA[0] = A[k]->mvx;
            mvA[1] = A[k]->mvy;
        }
    // Runs only when no A neighbour matched the target picture. It takes the first available A
    // neighbour whatever its reference and scales it.
    for (int k = 0; k < 2 && !availableFlagLXA; ++k)
        if (availableN(*A[k])) {
            availableFlagLXA = true;
            mvA[0] = A[k]->mvx;
            mvA[1] = A[k]->mvy;
            modelScale(mvA[0], mvA[1], c.curPoc, targetPoc, c.refPocs[A[k]->refIdx]);
        }
    bool availableFlagLXB = false;
    int mvB[2] = {0, 0};
    // B0, B1, B2 are searched in order for an unscaled match, as for A.
    for (int k = 0; k < 3; ++k)
        if (availableN(*B[k]) && !availableFlagLXB && samePic(*B[k])) {
            availableFlagLXB = true;
            mvB[0] = B[k]->mvx;
            mvB[1] = B[k]->mvy;
        }
    // With no A neighbour, the matching B vector moves into the A slot. B is then rebuilt below
    // from the first available B neighbour, scaled.
    if (!isScaledFlagLX && availableFlagLXB) {
        availableFlagLXA = true;
        mvA[0] = mvB[0];
        mvA[1] = mvB[1];
    }
    if (!isScaledFlagLX) {
        availableFlagLXB = false;
        for (int k = 0; k < 3; ++k)
            if (availableN(*B[k]) && !availableFlagLXB) {
                availableFlagLXB = true;
                mvB[0] = B[k]->mvx;
                mvB[1] = B[k]->mvy;
                modelScale(mvB[0], mvB[1], c.curPoc, targetPoc, c.refPocs[B[k]->refIdx]);
            }
    }
    std::vector<std::pair<int, int>> list;
    if (availableFlagLXA) list.push_back({mvA[0], mvA[1]});
    if (availableFlagLXB) list.push_back({mvB[0], mvB[1]});
    // Only an exact duplicate pair is pruned; zero vectors then pad the list to two entries.
    if (list.size() == 2 && list[0] == list[1]) list.pop_back();
    while (list.size() < 2) list.push_back({0, 0});
    return list;
}

// ---- the encoder's side -------------------------------------------------------------

struct Bench {
    // pu holds pointers into records and param points at lists, which points into pics. A copied
    // Bench would keep pointing at the original's storage, so each run builds its own.
    explicit Bench(const Config& c) {
        records[0] = record(c.a0);
        records[1] = record(c.a1);
        records[2] = record(c.b0);
        records[3] = record(c.b1);
        records[4] = record(c.b2);
        pu = TPredUnit();
        pu.ucPartMode = int8_t(c.partMode);
        pu.ucPartIdx = int8_t(c.partIdx);
        pu.pNborA0 = &records[0];
        pu.pNborA1 = &records[1];
        pu.pNborB0 = &records[2];
        pu.pNborB1 = &records[3];
        pu.pNborB2 = &records[4];
        param = TEncParam();
        param.iPoc = c.curPoc;
        lists = TRefListLX();
        lists.aiNumRefIdx[0] = c.numRef;
        for (int i = 0; i < c.numRef; ++i) {
            // One picture per reference index, owned by pics; the test only sets its POC.
            pics.emplace_back(new SRefPicture(16, 16, nullptr, kRefPicAlign, 0, 0));
            pics.back()->iPoc = c.refPocs[size_t(i)];
            lists.apRefPicL0[i] = pics.back().get();
        }
        param.pRefPicList = &lists;
    }
    // kUnavailable gets the unavailable marker, and kNotCoded keeps the info word 0 from the
    // initializer. kIntra packs a record with intra mode 26 and no inter flag. Only kInter packs
    // refIdx and the inter flag.
    static TNborInfo record(const ModelNbor& n) {
        TNborFields f = TNborFields();
        f.intraMode = kNborDcMode;
        f.coded = true;
        TNborInfo r{0, MVType{0, 0}, 0};
        switch (n.kind) {
            case kUnavailable: r.uiInfo = kNborUnavailInfo; break;
            case kNotCoded: break;
            case kIntra: f.intraMode = 26; r.uiInfo = PackNborInfo(f); break;
            case kInter:
                f.inter = true;
                f.refIdx = n.refIdx;
                r.uiInfo = PackNborInfo(f);
                r.mv = MVType{int16_t(n.mvx), int16_t(n.mvy)};
                break;
        }
        // A non-inter record's vector words must not matter.
        if (n.kind != kInter) r.mv = MVType{int16_t(n.mvx), int16_t(n.mvy)};
        return r;
    }
    // Stored in A0, A1, B0, B1, B2 order, matching the pu neighbour pointers.
    TNborInfo records[5];
    TPredUnit pu;
    TEncParam param;
    TRefListLX lists;
    std::vector<std::unique_ptr<SRefPicture>> pics;
};

// Kinds print as their enum numbers; the text is appended to every failure message.
std::string describe(const Config& c) {
    std::string s = "refs " + std::to_string(c.numRef) + " part " + std::to_string(c.partMode) + "/" +
                    std::to_string(c.partIdx);
    const char* names[5] = {"A0", "A1", "B0", "B1", "B2"};
    const ModelNbor* n[5] = {&c.a0, &c.a1, &c.b0, &c.b1, &c.b2};
    for (int i = 0; i < 5; ++i)
        s += std::string(" ") + names[i] + "{" + std::to_string(n[i]->kind) + "," + std::to_string(n[i]->refIdx) +
             ",(" + std::to_string(n[i]->mvx) + "," + std::to_string(n[i]->mvy) + ")}";
    return s;
}

// The encoder's merge list must be a prefix of the model's, at least as long
// as its spatial part plus the zero candidates that add something new.
void checkMerge(const Config& c, const TPredUnit& pu) {
    const std::vector<ModelCand> model = modelMergeList(c);
    // The encoder may keep from 1 to 5 entries. Each kept entry must equal the model entry at the
    // same index with inter direction 1 (list 0 only).
    const int n = pu.cNumMergeCand;
    ASSERT_GE(n, 1) << describe(c);
    ASSERT_LE(n, 5) << describe(c);
    for (int i = 0; i < n; ++i) {
        const TMVCand& e = pu.aMergeCand[i];
        EXPECT_EQ(e.mv.x, model[size_t(i)].mvx) << i << " " << describe(c);
        EXPECT_EQ(e.mv.y, model[size_t(i)].mvy) << i << " " << describe(c);
        EXPECT_EQ(e.cRefIdx, model[size_t(i)].refIdx) << i << " " << describe(c);
        EXPECT_EQ(e.cInterDir, 1) << describe(c);
    }
    // What the encoder leaves out are only repetitions of an earlier entry.
    for (size_t i = size_t(n); i < model.size(); ++i) {
        // A left-out entry passes if it equals any earlier model entry, kept or not. So the tail
        // the encoder drops may hold repetitions only.
        bool repeated = false;
        for (size_t j = 0; j < i; ++j)
            repeated |= model[j].mvx == model[i].mvx && model[j].mvy == model[i].mvy &&
                        model[j].refIdx == model[i].refIdx;
        EXPECT_TRUE(repeated) << "entry " << i << " missing: " << describe(c);
    }
}

// Both AMVP entries are compared after the builder under test has run for refIdx.
void checkMvp(const Config& c, const TPredUnit& pu, int refIdx) {
    const auto model = modelMvpList(c, refIdx);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(pu.aMvpCand[i].x, model[size_t(i)].first) << "ref " << refIdx << " entry " << i << " " << describe(c);
        EXPECT_EQ(pu.aMvpCand[i].y, model[size_t(i)].second) << "ref " << refIdx << " entry " << i << " "
                                                              << describe(c);
    }
}

void runConfig(const Config& c) {
    Bench b(c);
    // With one reference, the combined builder fills merge and AMVP candidates in one call.
    if (c.numRef == 1) {
        GetMergeMvpCandsForP_SingleRef(&b.pu, &b.param);
        checkMerge(c, b.pu);
        checkMvp(c, b.pu, 0);
        // The null builder must leave the candidates from the combined builder untouched.
        const MVType before[2] = {b.pu.aMvpCand[0], b.pu.aMvpCand[1]};
        GetMvpCandsForP_null(&b.pu, &b.param, 0, 0);
        EXPECT_EQ(b.pu.aMvpCand[0], before[0]);
        EXPECT_EQ(b.pu.aMvpCand[1], before[1]);
        // The multi-reference builders agree with one reference too, apart
        // from the zero candidate the single builder may leave out.
        Bench multi(c);
        // A fresh bench keeps the combined builder's output from feeding into this run.
        GetMvpCandsForP(&multi.pu, &multi.param, 0, 0);
        checkMvp(c, multi.pu, 0);
    } else {
        // Merge candidates are built once. The AMVP list is rebuilt in the same pu for each
        // reference and checked before the next call overwrites it.
        GetMergeCandsForP(&b.pu, &b.param);
        checkMerge(c, b.pu);
        for (int r = 0; r < c.numRef; ++r) {
            GetMvpCandsForP(&b.pu, &b.param, r, 0);
            checkMvp(c, b.pu, r);
        }
    }
}

ModelNbor inter(int mvx, int mvy, int ref = 0) { return {kInter, ref, mvx, mvy}; }
const ModelNbor kNone{kUnavailable, 0, 0, 0};
// A nonzero vector in an intra neighbour shows whether the encoder reads vectors it should ignore.
const ModelNbor kIntraN{kIntra, 0, 20, 20};

Config oneRef(ModelNbor a0, ModelNbor a1, ModelNbor b0, ModelNbor b1, ModelNbor b2) {
    // partMode 0, one reference, current POC 8, reference POC 7: tb and td are both 1.
    return Config{a0, a1, b0, b1, b2, 0, 0, 1, 8, {7}};
}

// ---- tests --------------------------------------------------------------------------------

TEST(MvCandidates, HandWorkedConfigurations) {
    struct Case {
        const char* name;
        Config c;
        // The model's merge list is always 5 long; this counts the encoder's entries after repeats
        // are left out.
        int expectedMerge;  // entries the encoder keeps
    };
    // "B0 differs from B1 but equals A1": the model gives (4,4), (8,0), (4,4), (0,0,0), (0,0,0).
    // The encoder keeps 4, leaving out the second zero.
    const Case cases[] = {
        {"no usable neighbour", oneRef(kNone, kNone, kNone, kNone, kNone), 1},
        {"intra and uncoded neighbours", oneRef(kIntraN, {kNotCoded, 0, 4, 4}, kIntraN, kNone, kIntraN), 1},
        {"A1 equals B1, B0 equals A1 only", oneRef(kNone, inter(4, 4), inter(4, 4), inter(4, 4), kNone), 2},
        {"B0 differs from B1 but equals A1", oneRef(kNone, inter(4, 4), inter(4, 4), inter(8, 0), kNone), 4},
        {"four spatial candidates: no B2", oneRef(inter(1, 1), inter(2, 2), inter(3, 3), inter(4, 4), inter(5, 5)), 5},
        {"spatial zero vector: no zero candidate", oneRef(kNone, inter(0, 0), kNone, inter(4, 0), kNone), 2},
        {"B2 pruned against B1", oneRef(kNone, kNone, kNone, inter(4, 0), inter(4, 0)), 2},
        {"only B neighbours", oneRef(kNone, kNone, inter(-4, 8), inter(12, 0), inter(3, 3)), 4},
        {"two refs, two spatial", Config{kNone, inter(4, 4, 1), kNone, inter(8, 8, 0), kNone, 0, 0, 2, 8, {7, 6}}, 4},
        {"two refs, four spatial",
         Config{inter(1, 1, 1), inter(2, 2), inter(3, 3, 1), inter(4, 4), kNone, 0, 0, 2, 8, {7, 6}}, 5},
        {"same vector, different reference: both kept",
         Config{kNone, inter(4, 4, 0), kNone, inter(4, 4, 1), kNone, 0, 0, 2, 8, {7, 6}}, 4},
        {"second PU of Nx2N ignores A1", Config{kNone, inter(4, 4), kNone, inter(8, 8), kNone, 2, 1, 1, 8, {7}}, 2},
        {"second PU of 2NxN ignores B1", Config{kNone, inter(4, 4), kNone, inter(8, 8), kNone, 1, 1, 1, 8, {7}}, 2},
    };
    // runConfig compares against the model. A fresh bench then repeats the merge builder alone to
    // check the exact count.
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        runConfig(tc.c);
        Bench b(tc.c);
        if (tc.c.numRef == 1)
            GetMergeMvpCandsForP_SingleRef(&b.pu, &b.param);
        else
            GetMergeCandsForP(&b.pu, &b.param);
        EXPECT_EQ(b.pu.cNumMergeCand, tc.expectedMerge);
    }
}

// Current POC 8, reference 0 at POC 7, reference 1 at POC 6: A0 using
// reference 1 while reference 0 is searched gives tb 1, td 2, factor 128,
// so (4, -8) becomes (2, -4).
TEST(MvCandidates, ScalesANeighbourOfAnotherReference) {
    Config c{inter(4, -8, 1), kNone, kNone, kNone, kNone, 0, 0, 2, 8, {7, 6}};
    Bench b(c);
    GetMvpCandsForP(&b.pu, &b.param, 0, 0);
    EXPECT_EQ(b.pu.aMvpCand[0], (MVType{2, -4}));
    // With no B neighbours the second entry is padding.
    EXPECT_EQ(b.pu.aMvpCand[1], (MVType{0, 0}));
    runConfig(c);
}

TEST(MvCandidates, ScalingClipsToTheVectorRange) {
    // tb 20, td 1: the factor clips to 4095 and 30000 * 4095 / 256 to 32767.
    EXPECT_EQ(ScaleMvByPocDistance(MVType{30000, -30000}, 20, 1), (MVType{32767, -32768}));
    EXPECT_EQ(ScaleMvByPocDistance(MVType{4, -8}, 1, 2), (MVType{2, -4}));
    // Equal distances leave a vector as it is.
    for (int d : {-9, -1, 1, 3, 127})
        for (int v : {-32768, -5, 0, 7, 32767}) EXPECT_EQ(ScaleMvByPocDistance(MVType{int16_t(v), 3}, d, d).x, v);
    // A1 refers to POC 19 while reference 0 is POC 0. For refIdx 0, td is 1 and tb 20, so x clips
    // to 32767 and y becomes (100 * 4095 + 127) >> 8 = 1600. For refIdx 1 the POC matches and the
    // vector is used unscaled.
    Config c{kNone, inter(30000, 100, 1), kNone, kNone, kNone, 0, 0, 2, 20, {0, 19}};
    runConfig(c);
}

// Random neighbour configurations over one to four references, with few
// distinct vectors so that equal candidates are frequent.
TEST(MvCandidates, RandomConfigurationsMatchTheModel) {
    // A fixed seed makes every failing configuration reproducible.
    std::mt19937 rng(2026);
    // kInter fills three of the six slots, so about half the neighbours are inter.
    const int kinds[] = {kUnavailable, kNotCoded, kIntra, kInter, kInter, kInter};
    for (int iter = 0; iter < 4000; ++iter) {
        Config c;
        c.numRef = 1 + int(rng() % 4);
        c.curPoc = 16 + int(rng() % 8);
        // Distinct, decreasing reference POCs with gaps.
        for (int i = 0, poc = c.curPoc; i < c.numRef; ++i) c.refPocs.push_back(poc -= 1 + int(rng() % 3));
        auto nb = [&] {
            ModelNbor n;
            n.kind = NborKind(kinds[rng() % 6]);
            // refIdx stays below numRef, so refPocs lookups in the model stay in range.
            n.refIdx = int(rng() % unsigned(c.numRef));
            const int vals[] = {0, 4, -4, 17, -3, 1000, -20000};
            n.mvx = vals[rng() % 7];
            // Only the first four values are drawn for y: 0, 4, -4, 17.
            n.mvy = vals[rng() % 4];
            return n;
        };
        c.a0 = nb();
        c.a1 = nb();
        c.b0 = nb();
        c.b1 = nb();
        c.b2 = nb();
        // Every eighth configuration draws a partMode from 0 to 3, and a nonzero mode also draws
        // partIdx 0 or 1.
        c.partMode = iter % 8 == 0 ? int(rng() % 4) : 0;
        c.partIdx = c.partMode ? int(rng() % 2) : 0;
        runConfig(c);
        // Stops at the first failing configuration so one fault does not report thousands of
        // times.
        if (HasFailure()) return;
    }
}

TEST(MvCandidates, GetMvCandPFillsAListZeroCandidate) {
    TMVCand cand = TMVCand();
    // The preset inter direction 3 shows that GetMvCandP overwrites it with 1.
    cand.cInterDir = 3;
    GetMvCandP(cand, MVType{-5, 9}, 2);
    EXPECT_EQ(cand.mv, (MVType{-5, 9}));
    EXPECT_EQ(cand.cRefIdx, 2);
    EXPECT_EQ(cand.cInterDir, 1);
}

}  // namespace
