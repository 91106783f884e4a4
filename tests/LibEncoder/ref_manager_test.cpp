// Reference manager: reference picture sets derived from the DPB, the DPB
// keeping and dropping pictures as the sets say, P reference lists
// (including the alternating colour/alpha structure), missing references,
// refused frame types, B lists, the output cache and the picture pool.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "ZU265EncDef.h"
#include "encParam.h"
#include "gopStructure.h"
#include "addressSpaceCap.h"
#include "h265Result.h"
#include "inputPicManager.h"
#include "memAlloc.h"
#include "refManager.h"

using namespace h265_codec;

namespace {

// Copies only the first num_delta_pocs entries of delta_poc, so a set compares with EXPECT_EQ
// against a plain list and stale entries past the count are ignored.
std::vector<int> deltasOf(const ShortTermRefPicSet& s) { return {s.delta_poc, s.delta_poc + s.num_delta_pocs}; }
// Same as deltasOf for used_by_curr_pic, widening each flag to int so it compares against a
// std::vector<int>.
std::vector<int> usedOf(const ShortTermRefPicSet& s) {
    return {s.used_by_curr_pic, s.used_by_curr_pic + s.num_delta_pocs};
}
// Collects the POC of every picture in aRefPicList[0] and sorts them ascending, so DPB checks do
// not depend on the order the manager keeps its list in.
std::vector<int> dpbPocs(const CComRefManagerBase& m) {
    std::vector<int> pocs;
    for (const SRefPicture* p : m.aRefPicList[0]) pocs.push_back(p->iPoc);
    std::sort(pocs.begin(), pocs.end());
    return pocs;
}

// Stands in for the picture pipeline: per picture the input manager decides
// its kind, the set is derived into the GOP structure's working set, the
// lists are built, and the reconstruction joins the DPB or goes back.
class PipelineStandIn {
public:
    // Both the GOP config and the parameters get the same reference count, non-reference layer and
    // period 100, with a GOP size exponent of 0; the input and reference managers are built empty,
    // so start() must succeed before code() is called.
    PipelineStandIn(TMemPool* pool, int maxRef, int appType, int nonRefLayer, bool alpha)
        : src(24, 16) {
        // Zeroing first means any field FillDefaultCfgs leaves alone starts at zero rather than
        // holding stack garbage.
        memset(&cfg, 0, sizeof(cfg));
        FillDefaultCfgs(&cfg, static_cast<ZU265EncAppType>(appType));
        cfg.iLog2GopSize = 0;
        cfg.iMaxRefNum = maxRef;
        cfg.iNonRefTemporalLayer = nonRefLayer;
        cfg.aiPeriod[0] = 100;
        gop = std::make_unique<GopStructure>(&cfg, pool);
        // Fields not set below, such as iMinRefPoc, stay zero; code() passes iMinRefPoc to
        // getCurrPicRps, so no minimum POC applies here.
        memset(&param, 0, sizeof(param));
        param.eAppType = appType;
        param.iNonRefTemporalLayer = nonRefLayer;
        param.iMaxRefNum = maxRef;
        param.aiPeriod[0] = 100;
        param.iPicWidth = 24;
        param.iPicHeight = 16;
        param.pMemPool = pool;
        param.bAlphaRefStruct = alpha;
        // The pipeline hands the parameters and pool over at init.
        input = std::make_unique<CInputPicManageP>(nullptr, nullptr);
        refs = std::make_unique<CComRefManagerBase>(nullptr);
    }

    // The steps run in dependency order: the GOP tables, then the input manager on the parameters
    // and the GOP, then the reference manager on the pool, a check that it kept that pool, and a
    // one-buffer 24x16 allocation; && stops at the first failure and returns false.
    bool start() {
        return gop->createResult() == H265_OK && input->init(&param, gop.get()) == H265_OK &&
               refs->init(param.pMemPool) == H265_OK && refs->pMemPool == param.pMemPool &&
               refs->reallocBufferOnSizeChanged(24, 16, kRefPicAlign, kRefPicPadX, kRefPicPadY, 1) == H265_OK;
    }

    // What coding one picture gives back; poc stays -1 when the input manager refused the picture,
    // and the set, list and result stay empty when set derivation failed.
    struct Coded {
        int poc = -1;
        ShortTermRefPicSet set{};
        std::vector<SRefPicture*> l0;
        uint32_t buildResult = 0;
    };

    // Runs one picture through the pipeline: classify it, derive its set for P slices, build the
    // lists, then either add the reconstruction to the DPB or return it to the pool.
    Coded code(EmFrameType type) {
        Coded out;
        src.pic.iFrameType = type;
        TInputPic* in = input->onNewInputPic(&src.pic);
        // The input manager returned no picture, so nothing else is touched and the caller sees
        // poc -1.
        if (!in) return out;
        out.poc = in->iPoc;
        // Every picture uses the slot at iGopPicNum + 3 of pRpsTab and clears it first, so an
        // earlier picture's deltas never carry over; key pictures therefore build from an empty
        // set.
        ShortTermRefPicSet* set = &gop->pRpsTab[gop->iGopPicNum + 3];
        memset(set, 0, sizeof(*set));
        if (in->eSliceType == P_SLICE) {
            // With the alpha structure, pictures after POC 1 take the fixed alpha set; POC 1 and
            // non-alpha runs derive a set from the DPB using frame type, POC, minimum POC,
            // reference count and app type.
            const bool ok = param.bAlphaRefStruct && in->iPoc > 1
                                ? refs->getCurrPicRpsForGifAlpha(set, 0, 0, 0) != nullptr
                                : refs->getCurrPicRps(set, static_cast<unsigned>(in->iFrameType), 0,
                                                      static_cast<unsigned>(in->iPoc),
                                                      static_cast<unsigned>(param.iMinRefPoc), param.iMaxRefNum,
                                                      param.eAppType) != nullptr;
            // A refused derivation returns with the POC filled in but no list and no
            // reconstruction, so the DPB is unchanged.
            if (!ok) return out;
        }
        // List sizes are preset from the GOP picture entry; buildReflist may only lower them, as
        // ListSizeIsOnlyLowered checks.
        TRefListLX* lists = refs->pRefLists;
        lists->aiNumRefIdx[0] = in->pPicInGop->iNumRefL0;
        lists->aiNumRefIdx[1] = in->pPicInGop->iNumRefL1;
        // false asks for no B lists; the result is recorded rather than checked, so a missing
        // reference still lets the picture finish and join the DPB.
        out.buildResult = refs->buildReflist(static_cast<unsigned>(in->iPoc), set, false);
        // The set is copied after the build because the working slot is reused by the next
        // picture.
        out.set = *set;
        out.l0.assign(lists->apRefPicL0, lists->apRefPicL0 + lists->aiNumRefIdx[0]);

        // The reconstruction comes from the manager's own pool; if the pool is empty the picture
        // leaves no reconstruction and the DPB keeps only what the build left.
        SRefPicture* rec = refs->pPicPool->GetItem();
        if (!rec) return out;
        rec->iPoc = in->iPoc;
        rec->iTemporalId = static_cast<uint8_t>(in->pPicInGop->iTemporalLayer);
        rec->eSliceType = in->eSliceType;
        rec->bUsedForRef = in->bIsRef;
        // Only reference pictures join the DPB; a non-reference one goes straight back to the
        // pool, so its POC never shows up in dpbPocs.
        if (in->bIsRef) {
            EXPECT_EQ(refs->updateRefList(rec), H265_OK);
        } else {
            refs->returnRefPicture(rec);
        }
        // Overwritten when a POC repeats after a key picture, so the map always points at the
        // reconstruction most recently made for each POC.
        latest[in->iPoc] = rec;
        return out;
    }

    TEncConfigExt cfg;
    TEncParam param;
    std::unique_ptr<GopStructure> gop;
    std::unique_ptr<CInputPicManageP> input;
    std::unique_ptr<CComRefManagerBase> refs;
    std::map<int, SRefPicture*> latest;  // reconstruction of each POC, latest first

private:
    // One 24x16 8-bit source picture, luma 16 and chroma 128, with both chroma planes sharing one
    // buffer; code() only changes its frame type.
    struct Source {
        // For 24x16 the luma buffer holds 384 samples and the shared chroma buffer 96, matching
        // the chroma strides of w / 2.
        Source(int w, int h) : y(static_cast<size_t>(w * h), 16), c(static_cast<size_t>(w * h / 4), 128) {
            yuv = {w, h, y.data(), c.data(), c.data(), w, w / 2, w / 2};
            memset(&pic, 0, sizeof(pic));
            pic.pYuv = &yuv;
        }
        std::vector<uint8_t> y, c;
        ZU265YUV yuv;
        ZU265Picture pic;
    } src;
};

// Gives each test a fresh pool; TearDown fails any test that leaves an item on a used list of any
// pool class, then frees the pool.
class RefManagerTest : public testing::Test {
protected:
    void SetUp() override { pool = createMemPool(); ASSERT_NE(pool, nullptr); }
    void TearDown() override {
        for (int k = 0; k < kMemPoolClassNum; k++) EXPECT_EQ(pool->apUsedList[k], nullptr) << k;
        deleteMemPool(pool);
    }

    // A manager whose DPB holds pictures of the given POCs (temporal id 0).
    std::unique_ptr<CComRefManagerBase> managerWithDpb(const std::vector<int>& pocs) {
        // Unlike the pipeline, the manager gets its pool at construction and init() takes no
        // arguments; it is sized 16x16 with one buffer.
        auto m = std::make_unique<CComRefManagerBase>(pool);
        EXPECT_EQ(m->init(), H265_OK);
        EXPECT_EQ(m->reallocBufferOnSizeChanged(16, 16, kRefPicAlign, kRefPicPadX, kRefPicPadY, 1), H265_OK);
        // Each POC gets a new pool picture added through updateRefList, so the DPB holds them in
        // the order given.
        for (int poc : pocs) {
            SRefPicture* p = m->pPicPool->GetItem();
            p->iPoc = poc;
            EXPECT_EQ(m->updateRefList(p), H265_OK);
        }
        return m;
    }

    TMemPool* pool = nullptr;
};

// Builds a set from parallel delta and used lists, with the first numNegative entries counted as
// negative; every entry is marked present, and used must be at least as long as deltas.
ShortTermRefPicSet makeSet(std::vector<int> deltas, std::vector<int> used, int numNegative) {
    ShortTermRefPicSet s;
    memset(&s, 0, sizeof(s));
    for (size_t i = 0; i < deltas.size(); i++) {
        s.delta_poc[i] = deltas[i];
        s.used_by_curr_pic[i] = static_cast<uint8_t>(used[i]);
        s.ref_present_flag[i] = 1;
    }
    s.num_negative_pics = static_cast<uint8_t>(numNegative);
    // The positive count is the remainder, e.g. deltas {-1, 1, 2} with numNegative 1 gives 2
    // positive pictures.
    s.num_positive_pics = static_cast<uint8_t>(deltas.size() - numNegative);
    s.num_delta_pocs = static_cast<uint8_t>(deltas.size());
    return s;
}

}  // namespace

TEST_F(RefManagerTest, SequencesKeepAndDropPicturesAsTheSetsSay) {
    // One coded picture: its frame type, the POC it should get, the expected deltas, used flags
    // and L0 POCs, and the DPB POCs afterwards.
    struct Step {
        EmFrameType type;
        int poc;
        std::vector<int> deltas, used, l0, dpb;  // dpb: after the picture joined it
    };
    const struct {
        const char* name;
        int maxRef, appType, nonRefLayer;
        bool alpha;
        std::vector<Step> steps;
    } table[] = {
        {"key then P_T1B, one reference: the key picture stays as nearest layer-0 picture", 1,
         APP_TYPE_DEFAULT, 3, false,
         {{FRAME_TYPE_KEY, 0, {}, {}, {}, {0}},
          {FRAME_TYPE_P_T1B, 1, {-1}, {1}, {0}, {0, 1}},
          {FRAME_TYPE_P_T1B, 2, {-1, -2}, {1, 0}, {1}, {0, 1, 2}},
          {FRAME_TYPE_P_T1B, 3, {-1, -3}, {1, 0}, {2}, {0, 2, 3}}}},
        {"anchor at POC 3 limits the layer and the oldest reference", 1, APP_TYPE_DEFAULT, 3, false,
         {{FRAME_TYPE_KEY, 0, {}, {}, {}, {0}},
          {FRAME_TYPE_P_T1, 1, {-1}, {1}, {0}, {0, 1}},
          {FRAME_TYPE_P_T1, 2, {-1, -2}, {1, 0}, {1}, {0, 1, 2}},
          {FRAME_TYPE_P_T0, 3, {-3}, {1}, {0}, {0, 3}},
          {FRAME_TYPE_P_T1, 4, {-1}, {1}, {3}, {3, 4}}}},
        {"two references", 2, APP_TYPE_DEFAULT, 3, false,
         {{FRAME_TYPE_KEY, 0, {}, {}, {}, {0}},
          {FRAME_TYPE_P_T1B, 1, {-1}, {1}, {0}, {0, 1}},
          {FRAME_TYPE_P_T1B, 2, {-1, -2}, {1, 1}, {1, 0}, {0, 1, 2}},
          {FRAME_TYPE_P_T1B, 3, {-1, -2, -3}, {1, 1, 0}, {2, 1}, {0, 1, 2, 3}}}},
        {"re-encoding keeps frame type 2 on layer 0", 1, APP_TYPE_REENCODE, 3, false,
         {{FRAME_TYPE_KEY, 0, {}, {}, {}, {0}},
          {FRAME_TYPE_P_T1, 1, {-1}, {1}, {0}, {0, 1}},
          {FRAME_TYPE_P_T1, 2, {-1}, {1}, {1}, {1, 2}}}},
        {"layer 1 not kept for reference", 1, APP_TYPE_DEFAULT, 1, false,
         {{FRAME_TYPE_KEY, 0, {}, {}, {}, {0}},
          {FRAME_TYPE_P_T1B, 1, {-1}, {1}, {0}, {0}},
          {FRAME_TYPE_P_T1B, 2, {-2}, {1}, {0}, {0}}}},
        {"layer 2 pictures keep the nearest picture of layers 0 and 1", 1, APP_TYPE_DEFAULT, 3, false,
         {{FRAME_TYPE_KEY, 0, {}, {}, {}, {0}},
          {FRAME_TYPE_P_T1, 1, {-1}, {1}, {0}, {0, 1}},
          {FRAME_TYPE_P_T2, 2, {-1, -2}, {1, 0}, {1}, {0, 1, 2}},
          {FRAME_TYPE_P_T2, 3, {-1, -2, -3}, {1, 0, 0}, {2}, {0, 1, 2, 3}}}},
        {"alternating colour and alpha pictures refer two places back", 1, APP_TYPE_DEFAULT, 3, true,
         {{FRAME_TYPE_KEY, 0, {}, {}, {}, {0}},
          {FRAME_TYPE_P_T1B, 1, {-1}, {1}, {0}, {0, 1}},
          {FRAME_TYPE_P_T1B, 2, {-1, -2}, {0, 1}, {0}, {0, 1, 2}},
          {FRAME_TYPE_P_T1B, 3, {-1, -2}, {0, 1}, {1}, {1, 2, 3}},
          {FRAME_TYPE_P_T1B, 4, {-1, -2}, {0, 1}, {2}, {2, 3, 4}},
          {FRAME_TYPE_P_T1B, 5, {-1, -2}, {0, 1}, {3}, {3, 4, 5}}}},
        {"an I picture in the middle empties the DPB", 1, APP_TYPE_DEFAULT, 3, false,
         {{FRAME_TYPE_KEY, 0, {}, {}, {}, {0}},
          {FRAME_TYPE_P_T1B, 1, {-1}, {1}, {0}, {0, 1}},
          {FRAME_TYPE_P_T1B, 2, {-1, -2}, {1, 0}, {1}, {0, 1, 2}},
          {FRAME_TYPE_KEY, 0, {}, {}, {}, {0}},
          {FRAME_TYPE_P_T1B, 1, {-1}, {1}, {0}, {0, 1}}}},
    };
    // Each case builds its own pipeline on the shared pool and destroys it at the end of the
    // iteration, before TearDown checks the pool.
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        PipelineStandIn pipe(pool, c.maxRef, c.appType, c.nonRefLayer, c.alpha);
        ASSERT_TRUE(pipe.start());
        size_t maxPictures = 0;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(testing::Message() << "POC " << s.poc);
            // Taken before coding so each L0 entry is checked against a reconstruction that
            // existed before this picture, not the one it produces.
            std::map<int, SRefPicture*> before = pipe.latest;
            const PipelineStandIn::Coded coded = pipe.code(s.type);
            // ASSERT because a picture given another POC leaves nothing meaningful to compare.
            ASSERT_EQ(coded.poc, s.poc);
            EXPECT_EQ(coded.buildResult, H265_OK);
            EXPECT_EQ(deltasOf(coded.set), s.deltas);
            EXPECT_EQ(usedOf(coded.set), s.used);
            // Every expected set in the table has only negative deltas, so the negative count must
            // equal the delta count and no positive pictures appear.
            EXPECT_EQ(coded.set.num_negative_pics, s.deltas.size());
            EXPECT_EQ(coded.set.num_positive_pics, 0);
            std::vector<int> l0;
            for (size_t i = 0; i < coded.l0.size(); i++) {
                l0.push_back(coded.l0[i]->iPoc);
                // The listed picture is the latest reconstruction of that POC.
                EXPECT_EQ(coded.l0[i], before[coded.l0[i]->iPoc]);
            }
            EXPECT_EQ(l0, s.l0);
            EXPECT_EQ(dpbPocs(*pipe.refs), s.dpb);
            // free plus used is every picture the pool has made; the bound of 5 is the largest
            // expected DPB in the table (4, in the two-reference case) plus the picture being
            // coded.
            maxPictures = std::max(maxPictures, pipe.refs->pPicPool->freeCount() + pipe.refs->pPicPool->usedCount());
        }
        // Pictures are reused: the pool never holds more than the largest
        // DPB plus the picture being coded.
        EXPECT_LE(maxPictures, 5u);
    }
}

TEST_F(RefManagerTest, LongSequenceReusesThePooledPictures) {
    PipelineStandIn pipe(pool, 1, APP_TYPE_DEFAULT, 3, true);
    ASSERT_TRUE(pipe.start());
    // Forty pictures in the alpha structure; each must get POC n, so no key picture restarts the
    // count.
    for (int n = 0; n < 40; n++) ASSERT_EQ(pipe.code(n == 0 ? FRAME_TYPE_KEY : FRAME_TYPE_P_T1B).poc, n);
    // Three pictures suffice: e.g. at POC 5 the set names 4 and 3, the build drops 2 from {2, 3,
    // 4}, and the freed picture becomes the reconstruction of 5.
    EXPECT_EQ(pipe.refs->pPicPool->freeCount() + pipe.refs->pPicPool->usedCount(), 3u);
    // POC 39's set names 38 and 37, so after it joins, those three are the DPB.
    EXPECT_EQ(dpbPocs(*pipe.refs), (std::vector<int>{37, 38, 39}));
}

TEST_F(RefManagerTest, MissingReferenceShortensTheList) {
    // From POC 3 the deltas name POCs 2, 1 and 0; POC 1 is absent, so the build reports it missing
    // and lists the other two in delta order, 2 then 0, keeping both.
    auto m = managerWithDpb({0, 2});
    ShortTermRefPicSet s = makeSet({-1, -2, -3}, {1, 1, 1}, 3);
    m->pRefLists->aiNumRefIdx[0] = 3;
    EXPECT_EQ(m->buildReflist(3, &s, false), H265_ERR_REF_MISSING);
    ASSERT_EQ(m->pRefLists->aiNumRefIdx[0], 2);
    EXPECT_EQ(m->pRefLists->apRefPicL0[0]->iPoc, 2);
    EXPECT_EQ(m->pRefLists->apRefPicL0[1]->iPoc, 0);
    EXPECT_EQ(dpbPocs(*m), (std::vector<int>{0, 2}));

    // Every picture missing: an empty list, and the DPB is emptied.
    ShortTermRefPicSet far = makeSet({-10}, {1}, 1);
    // From POC 20 the delta -10 names POC 10, which is absent; POCs 0 and 2 are named by nothing
    // and are dropped, returning both pictures to the pool.
    m->pRefLists->aiNumRefIdx[0] = 1;
    EXPECT_EQ(m->buildReflist(20, &far, false), H265_ERR_REF_MISSING);
    EXPECT_EQ(m->pRefLists->aiNumRefIdx[0], 0);
    EXPECT_TRUE(m->aRefPicList[0].empty());
    EXPECT_EQ(m->pPicPool->usedCount(), 0u);
    // A null set is a plain failure, distinct from a missing reference.
    EXPECT_EQ(m->buildReflist(20, nullptr, false), H265_ERR_FAIL);
}

TEST_F(RefManagerTest, ListSizeIsOnlyLowered) {
    // From POC 7 the deltas name 6, 5 and 4, but only 6 and 5 are used, so at most two entries can
    // be listed.
    auto m = managerWithDpb({4, 5, 6});
    ShortTermRefPicSet s = makeSet({-1, -2, -3}, {1, 1, 0}, 3);
    // Preset size against expected size: 0 and 1 stay as set, while 3 and 16 are cut to the two
    // used pictures.
    const struct { int preset, size; } table[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {16, 2}};
    for (const auto& r : table) {
        m->pRefLists->aiNumRefIdx[0] = r.preset;
        m->pRefLists->aiNumRefIdx[1] = 0;
        EXPECT_EQ(m->buildReflist(7, &s, false), H265_OK);
        EXPECT_EQ(m->pRefLists->aiNumRefIdx[0], r.size) << r.preset;
        EXPECT_EQ(m->pRefLists->aiNumRefIdx[1], 0);
        // All three are named, so all three stay.
        EXPECT_EQ(dpbPocs(*m), (std::vector<int>{4, 5, 6}));
    }
}

TEST_F(RefManagerTest, FrameTypesOutsideTheTableAreRefused) {
    // Frame type, app type and the layer limit refLayerLimit should return, with -1 meaning the
    // type is refused; frame type 2 gives 1 by default but 0 when re-encoding.
    const struct { unsigned type; int app, limit; } table[] = {
        {0, APP_TYPE_DEFAULT, 0},   {1, APP_TYPE_DEFAULT, 0},   {2, APP_TYPE_DEFAULT, 1},
        {3, APP_TYPE_DEFAULT, 2},   {4, APP_TYPE_DEFAULT, 1},   {2, APP_TYPE_REENCODE, 0},
        {4, APP_TYPE_REENCODE, 1},  {5, APP_TYPE_DEFAULT, -1},  {0xFFFFFFFFu, APP_TYPE_DEFAULT, -1},
        {255, APP_TYPE_REENCODE, -1},
    };
    auto m = managerWithDpb({0});
    for (const auto& r : table) {
        SCOPED_TRACE(testing::Message() << "type " << r.type << " app " << r.app);
        EXPECT_EQ(refLayerLimit(r.type, r.app), r.limit);
        ShortTermRefPicSet s;
        // A byte pattern fills the set so any write during a refusal shows up in the memcmp below.
        memset(&s, 0xAB, sizeof(s));
        const ShortTermRefPicSet untouched = s;
        if (r.limit < 0) {
            EXPECT_EQ(m->deriveCurrPicRps(&s, r.type, 1, 0, 1, r.app), H265_ERR_FAIL);
            EXPECT_EQ(m->getCurrPicRps(&s, r.type, 0, 1, 0, 1, r.app), nullptr);
            EXPECT_EQ(memcmp(&s, &untouched, sizeof(s)), 0);
        } else {
            // With only POC 0 in the DPB and POC 1 being coded, every accepted type yields the
            // single delta -1.
            EXPECT_EQ(m->getCurrPicRps(&s, r.type, 0, 1, 0, 1, r.app), &s);
            EXPECT_EQ(deltasOf(s), std::vector<int>{-1});
        }
    }
    // A null set is refused for an otherwise accepted type.
    EXPECT_EQ(m->deriveCurrPicRps(nullptr, 0, 1, 0, 1, APP_TYPE_DEFAULT), H265_ERR_FAIL);
}

TEST_F(RefManagerTest, DerivedSetHonoursMinimumPocAndSkipsLaterPictures) {
    // DPB: POC 2 (layer 0), 5 (layer 1), 6 (layer 0), 8 (a later picture,
    // which a set of negative deltas cannot name).
    auto m = managerWithDpb({2, 5, 6, 8});
    // POC 5 goes on layer 1 and the rest on layer 0.
    for (SRefPicture* p : m->aRefPicList[0]) p->iTemporalId = p->iPoc == 5 ? 1 : 0;
    ShortTermRefPicSet s;
    memset(&s, 0, sizeof(s));
    // Frame type 4 (layers up to 1), three references, nothing older than 5.
    ASSERT_NE(m->getCurrPicRps(&s, FRAME_TYPE_P_T1B, 0, 7, 5, 3, APP_TYPE_DEFAULT), nullptr);
    EXPECT_EQ(deltasOf(s), (std::vector<int>{-1, -2}));
    EXPECT_EQ(usedOf(s), (std::vector<int>{1, 1}));
    // No references at all: only the nearest lower-layer picture is kept.
    memset(&s, 0, sizeof(s));
    // With a reference count of 0 the nearest layer-0 picture, POC 6, is still kept but marked
    // unused.
    ASSERT_NE(m->getCurrPicRps(&s, FRAME_TYPE_P_T1B, 0, 7, 0, 0, APP_TYPE_DEFAULT), nullptr);
    EXPECT_EQ(deltasOf(s), (std::vector<int>{-1}));
    EXPECT_EQ(usedOf(s), (std::vector<int>{0}));
}

TEST_F(RefManagerTest, AlphaSetIsFixed) {
    // No init or DPB is needed: the alpha set does not depend on the manager's pictures.
    CComRefManagerBase m(pool);
    ShortTermRefPicSet s;
    // Filled with a byte pattern so each checked field must have been written.
    memset(&s, 0x5A, sizeof(s));
    // The three arguments are ignored: 9, 9, 9 here and 0, 0, 0 in the pipeline give the same set.
    ASSERT_EQ(m.getCurrPicRpsForGifAlpha(&s, 9, 9, 9), &s);
    EXPECT_EQ(deltasOf(s), (std::vector<int>{-1, -2}));
    EXPECT_EQ(usedOf(s), (std::vector<int>{0, 1}));
    EXPECT_EQ(s.num_negative_pics, 2);
    EXPECT_EQ(s.num_positive_pics, 0);
    EXPECT_EQ(s.inter_ref_pic_set_prediction_flag, 0);
    EXPECT_EQ(m.getCurrPicRpsForGifAlpha(nullptr, 0, 0, 0), nullptr);
}

TEST_F(RefManagerTest, BListsFollowTheLaterPicturesWithTheEarlierOnes) {
    // From POC 1 the set names POC 0 (delta -1), 2 (+1) and 3 (+2, unused), so both lists hold
    // POCs 0 and 2 in opposite orders.
    auto m = managerWithDpb({0, 2, 3});
    ShortTermRefPicSet s = makeSet({-1, 1, 2}, {1, 1, 0}, 1);
    m->pRefLists->aiNumRefIdx[0] = 2;
    m->pRefLists->aiNumRefIdx[1] = 2;
    // Preset to a byte pattern so the checks show the build writes every checked entry of the
    // mapping.
    memset(m->pRefLists->acL1ToL0Idx, 0x7F, sizeof(m->pRefLists->acL1ToL0Idx));
    EXPECT_EQ(m->buildReflist(1, &s, true), H265_OK);
    const TRefListLX& l = *m->pRefLists;
    ASSERT_EQ(l.aiNumRefIdx[0], 2);
    ASSERT_EQ(l.aiNumRefIdx[1], 2);
    EXPECT_EQ(l.apRefPicL0[0]->iPoc, 0);
    EXPECT_EQ(l.apRefPicL0[1]->iPoc, 2);
    EXPECT_EQ(l.apRefPicL1[0]->iPoc, 2);
    EXPECT_EQ(l.apRefPicL1[1]->iPoc, 0);
    // Each L1 entry maps to its index in L0: POC 2 is L0 entry 1 and POC 0 is L0 entry 0; entries
    // past the L1 size become -1.
    EXPECT_EQ(l.acL1ToL0Idx[0], 1);
    EXPECT_EQ(l.acL1ToL0Idx[1], 0);
    EXPECT_EQ(l.acL1ToL0Idx[2], -1);
    EXPECT_EQ(l.acL1ToL0Idx[3], -1);
    // POC 3 is only kept.
    EXPECT_EQ(dpbPocs(*m), (std::vector<int>{0, 2, 3}));
}

TEST_F(RefManagerTest, CheckRpsKeepsWhatTheDpbHolds) {
    // From POC 9 the deltas name 8, 7, 6 and 10; only 8 and 6 are in the DPB, so the output keeps
    // deltas -1 and -3 with their used flags, and the index is set to -1 to show the set changed.
    auto m = managerWithDpb({6, 8});
    ShortTermRefPicSet s = makeSet({-1, -2, -3, 1}, {1, 0, 1, 1}, 3);
    ShortTermRefPicSet out;
    int idx = 4;
    m->checkRps(9, &s, idx, &out);
    EXPECT_EQ(idx, -1);
    EXPECT_EQ(deltasOf(out), (std::vector<int>{-1, -3}));
    EXPECT_EQ(usedOf(out), (std::vector<int>{1, 1}));
    EXPECT_EQ(out.num_negative_pics, 2);
    EXPECT_EQ(out.num_positive_pics, 0);
    idx = 4;
    // From POC 7 both named pictures, 6 and 8, are present, so the index stays 4 and the output
    // equals the input, positive entry included.
    ShortTermRefPicSet present = makeSet({-1, 1}, {1, 0}, 1);
    m->checkRps(7, &present, idx, &out);
    EXPECT_EQ(idx, 4);
    EXPECT_EQ(deltasOf(out), (std::vector<int>{-1, 1}));
    EXPECT_EQ(usedOf(out), (std::vector<int>{1, 0}));
    EXPECT_EQ(out.num_positive_pics, 1);
}

TEST_F(RefManagerTest, PicturesWaitingForOutputGoToTheCache) {
    // The first listed picture is marked as waiting for output before an empty set drops the whole
    // DPB.
    auto m = managerWithDpb({0, 1});
    SRefPicture* waiting = m->aRefPicList[0][0];
    waiting->bWaitOutput = 1;
    ShortTermRefPicSet none = makeSet({}, {}, 0);
    EXPECT_EQ(m->buildReflist(5, &none, false), H265_OK);
    EXPECT_TRUE(m->aRefPicList[0].empty());
    ASSERT_EQ(m->lstOutputCache.size(), 1u);
    // The waiting picture keeps its pool item in lstOutputCache, while the other dropped picture
    // goes back at once.
    EXPECT_EQ(m->pPicPool->usedCount(), 1u);
    // While bWaitOutput stays set the cached picture is kept; once cleared, the next check
    // releases it to the pool.
    m->checkOutputCachedRefPicture();
    EXPECT_EQ(m->lstOutputCache.size(), 1u);
    waiting->bWaitOutput = 0;
    m->checkOutputCachedRefPicture();
    EXPECT_TRUE(m->lstOutputCache.empty());
    EXPECT_EQ(m->pPicPool->usedCount(), 0u);
}

TEST_F(RefManagerTest, UpdateRefListRefusesBadPictures) {
    auto m = managerWithDpb({0});
    // Null and a picture already in the list are both refused.
    EXPECT_EQ(m->updateRefList(nullptr), H265_ERR_FAIL);
    EXPECT_EQ(m->updateRefList(m->aRefPicList[0][0]), H265_ERR_FAIL);  // already listed
    SRefPicture* p = m->pPicPool->GetItem();
    // A picture with iRefListIdx 2 is refused too; the index is reset to 0 before the picture goes
    // back to the pool.
    p->iRefListIdx = 2;
    EXPECT_EQ(m->updateRefList(p), H265_ERR_FAIL);
    p->iRefListIdx = 0;
    m->returnRefPicture(p);
    // A full list refuses more pictures.
    for (int i = 1; i < kMaxDpbPics; i++) {
        SRefPicture* q = m->pPicPool->GetItem();
        q->iPoc = i;
        ASSERT_EQ(m->updateRefList(q), H265_OK);
    }
    SRefPicture* extra = m->pPicPool->GetItem();
    EXPECT_EQ(m->updateRefList(extra), H265_ERR_FAIL);
    m->returnRefPicture(extra);
}

TEST_F(RefManagerTest, SizeChangesReuseOrRebuildThePool) {
    CComRefManagerBase m(pool);
    ASSERT_EQ(m.init(), H265_OK);
    // init leaves every L0 pointer null and every L1-to-L0 mapping zero.
    for (int i = 0; i < kMaxRefListSize; i++) {
        EXPECT_EQ(m.pRefLists->apRefPicL0[i], nullptr);
        EXPECT_EQ(m.pRefLists->acL1ToL0Idx[i], 0);
    }
    // Three buffers for 64x48; the capacity is the picture size plus 160 in width and 144 in
    // height with these alignment and padding constants.
    ASSERT_EQ(m.reallocBufferOnSizeChanged(64, 48, kRefPicAlign, kRefPicPadX, kRefPicPadY, 3), H265_OK);
    CH265_MemResourcePool<SRefPicture>* first = m.pPicPool;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->freeCount(), 3u);
    EXPECT_EQ(m.iCapWidth, 64 + 160);
    EXPECT_EQ(m.iCapHeight, 48 + 144);
    SRefPicture* p = first->GetItem();
    ASSERT_EQ(m.updateRefList(p), H265_OK);

    // Same size: nothing happens, the DPB stays.
    ASSERT_EQ(m.reallocBufferOnSizeChanged(64, 48, kRefPicAlign, kRefPicPadX, kRefPicPadY, 3), H265_OK);
    EXPECT_EQ(m.pPicPool, first);
    EXPECT_EQ(m.aRefPicList[0].size(), 1u);

    // Smaller: the DPB is emptied, the buffers stay and take the new size.
    ASSERT_EQ(m.reallocBufferOnSizeChanged(40, 32, kRefPicAlign, kRefPicPadX, kRefPicPadY, 3), H265_OK);
    EXPECT_EQ(m.pPicPool, first);
    EXPECT_TRUE(m.aRefPicList[0].empty());
    EXPECT_EQ(first->freeCount(), 3u);
    std::vector<SRefPicture*> all;
    for (int i = 0; i < 3; i++) all.push_back(first->GetItem());
    for (SRefPicture* q : all) {
        EXPECT_EQ(q->pYuv->iWidth, 40);
        EXPECT_EQ(q->pYuv->iHeight, 32);
        // Only the reported width and height shrink; the row stride stays at the old capacity of
        // 224.
        EXPECT_EQ(q->pYuv->iStrideY, 64 + 160);  // the buffer is kept
        // Padding the smaller picture stays inside the kept buffer.
        paddingLeftRightOfPic(q, 0, 32);
        paddingTopOfPic(q);
        paddingBottomOfPic(q);
    }
    // All three go back so the next size change starts with none in use.
    for (SRefPicture* q : all) first->ReturnItem(q);

    // Larger: a new pool of the new size.
    ASSERT_EQ(m.reallocBufferOnSizeChanged(128, 48, kRefPicAlign, kRefPicPadX, kRefPicPadY, 2), H265_OK);
    ASSERT_NE(m.pPicPool, nullptr);
    EXPECT_EQ(m.pPicPool->freeCount(), 2u);
    EXPECT_EQ(m.iCapWidth, 128 + 160);
    SRefPicture* big = m.pPicPool->GetItem();
    EXPECT_EQ(big->pYuv->iWidth, 128);
    m.returnRefPicture(big);

    // A zero width is refused.
    EXPECT_EQ(m.reallocBufferOnSizeChanged(0, 48, kRefPicAlign, kRefPicPadX, kRefPicPadY, 2), H265_ERR_FAIL);
    m.uninit();
    EXPECT_EQ(m.pPicPool, nullptr);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// In a child process whose address space is capped just above its use, the
// reference pictures cannot be allocated.
TEST(RefManagerAllocTest, PictureAllocationFailureIsReported) {
    // The threadsafe style runs the death test in a fresh child process; the block exits 0 only if
    // init succeeded before the cap, and the large allocation after it reports no memory and
    // leaves no pool.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TMemPool* pool = createMemPool();
            CComRefManagerBase m(pool);
            const bool initOk = m.init() == H265_OK;
            capAddressSpace();
            const uint32_t r = m.reallocBufferOnSizeChanged(16384, 8192, kRefPicAlign, kRefPicPadX, kRefPicPadY, 1);
            exit(initOk && r == H265_ERR_NO_MEM && m.pPicPool == nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
#endif
