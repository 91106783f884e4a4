// GOP structure: positions, temporal layers, QP offsets, decoded-picture
// buffering and the short-term reference picture sets of every position.
#include "gopStructure.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "h265Result.h"

namespace h265_codec {

namespace {

// Builds the tables of a P-only dyadic GOP of G = 2^iLog2GopSize positions (1 to 8). One pool
// block holds G+3 position entries and G+4 short-term reference picture sets. Index G is the IDR
// entry, G+1 the CRA entry, and set G+2 is scratch space for getShortTermRps. create fills the
// positions and temporal layers first, then the IDR, CRA and P sets, which read those layers.
// getPicInGop and getShortTermRps map a picture position onto these entries, and
// fillRpsByPrediction rewrites a set as predicted from the set before it.
int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Appends a negative delta to a set that holds no positive ones.
void appendNegative(ShortTermRefPicSet& s, int delta, bool used) {
    // Callers append in increasing distance (nearest first), because farthestNegative takes the
    // last negative entry as the farthest.
    const int i = s.num_negative_pics;
    s.delta_poc[i] = delta;
    s.used_by_curr_pic[i] = used ? 1 : 0;
    s.ref_present_flag[i] = 1;
    s.num_negative_pics++;
    s.num_delta_pocs++;
}

// Requires num_negative_pics > 0.
int farthestNegative(const ShortTermRefPicSet& s) { return s.delta_poc[s.num_negative_pics - 1]; }

}  // namespace

// iGopPicNum reads iLog2GopSize in the initializer list, so iLog2GopSize must be declared first.
// The clamps limit the GOP to 8 positions and the non-reference layer to 0..3. create's status is
// kept in m_createResult because a constructor cannot return it.
GopStructure::GopStructure(const TEncConfigExt* cfg, TMemPool* pool)
    : pMemPool(pool),
      pPicInGopTab(nullptr),
      pRpsTab(nullptr),
      iLog2GopSize(clampInt(cfg->iLog2GopSize, 0, 3)),
      iGopPicNum(1 << iLog2GopSize),
      iNonRefTemporalLayer(clampInt(cfg->iNonRefTemporalLayer, 0, 3)),
      iMaxRefNum(std::min<int32_t>(cfg->iMaxRefNum, kMaxRpsDeltas)),
      bPreferredRefOnly(cfg->bExtraRefNotUsed ? 1 : 0),
      iIntraPeriod(cfg->aiPeriod[0]),
      acMaxDecPicBuf{0, 0, 0, 0},
      acNumReorderPics{0, 0, 0, 0},
      m_createResult(H265_ERR_FAIL) {
    m_createResult = create();
}

GopStructure::~GopStructure() { destroy(); }

// destroy runs first, so calling create again does not leak the previous block. Example: G = 4
// gives 7 position entries and 8 sets.
uint32_t GopStructure::create() {
    destroy();
    const int G = iGopPicNum;
    const size_t tabSize = sizeof(TPicInGop) * static_cast<size_t>(G + 3);
    const size_t rpsSize = sizeof(ShortTermRefPicSet) * static_cast<size_t>(G + 4);
    const size_t dataSize = tabSize + rpsSize;
    uint8_t* p_mem = static_cast<uint8_t*>(
        getMemBlock(static_cast<unsigned>(dataSize), pMemPool, MEM_ARGS));
    if (!p_mem) return H265_ERR_NO_MEM;
    memset(p_mem, 0, dataSize);
    uint8_t* p_end = p_mem;
    pPicInGopTab = reinterpret_cast<TPicInGop*>(p_end);
    p_end += tabSize;
    pRpsTab = reinterpret_cast<ShortTermRefPicSet*>(p_end);
    p_end += rpsSize;
    assert(p_end == (p_mem + dataSize));
    (void)p_end;

    // fillRpsForP reads the iTemporalLayer values that fillGopDefault writes, so this order is
    // required.
    fillGopDefault();
    fillRpsForIdr();
    fillRpsForCra();
    // On failure the tables are released, so the getters return null afterwards.
    const uint32_t r = fillRpsForP();
    if (r != H265_OK) destroy();
    return r;
}

void GopStructure::destroy() {
    if (pPicInGopTab) releaseMemBlock(pPicInGopTab, MEM_ARGS);
    pPicInGopTab = nullptr;
    pRpsTab = nullptr;
}

// Position 0 is layer 0. Example with G = 8: n = 3 uses step 2 and gives positions 1, 3, 5, 7; n =
// 2 uses step 4 and gives 2, 6; n = 1 uses step 8 and gives 4. The QP offset and lambda index
// equal the layer.
void GopStructure::fillGopDefault() {
    const int G = iGopPicNum;
    TPicInGop& first = pPicInGopTab[0];
    memset(&first, 0, sizeof(first));
    first.eSliceType = P_SLICE;
    first.iNumRefL0 = iMaxRefNum;

    // Dyadic hierarchy: layer n takes the odd multiples of G / 2^n.
    for (int n = iLog2GopSize; n >= 1; n--) {
        const int step = 1 << (iLog2GopSize - n + 1);
        for (int p = step / 2; p < G; p += step) {
            TPicInGop& e = pPicInGopTab[p];
            e.iTemporalLayer = n;
            e.eSliceType = P_SLICE;
            e.iQpOffset = n;
            e.iLambdaIdx = n;
            e.iNumRefL0 = iMaxRefNum;
            e.iNumRefL1 = 0;
        }
    }
    for (int p = 0; p < G; p++) {
        pPicInGopTab[p].iPosInGop = p;
        pPicInGopTab[p].iStRpsIdx = p;
    }

    // Every layer gets the same buffer need: 1 when intra-only, else max(layer+2, iMaxRefNum+1);
    // for example iMaxRefNum 2 at layer 3 gives 5. The reorder count is 0 because every reference
    // is an earlier picture.
    for (int layer = 0; layer < 4; layer++) {
        acMaxDecPicBuf[layer] =
            iIntraPeriod == 1 ? 1 : static_cast<int8_t>(std::max(layer + 2, iMaxRefNum + 1));
        acNumReorderPics[layer] = 0;
    }
}

// The IDR entry at index G has an empty set and points to itself.
void GopStructure::fillRpsForIdr() {
    const int G = iGopPicNum;
    memset(&pRpsTab[G], 0, sizeof(ShortTermRefPicSet));
    TPicInGop& e = pPicInGopTab[G];
    memset(&e, 0, sizeof(e));
    e.eSliceType = I_SLICE;
    e.iStRpsIdx = G;
}

void GopStructure::fillRpsForCra() {
    const int G = iGopPicNum;
    ShortTermRefPicSet& s = pRpsTab[G + 1];
    memset(&s, 0, sizeof(s));
    // The picture one GOP back is kept (not used) across the CRA picture;
    // an intra-only stream keeps nothing.
    s.delta_poc[0] = -G;
    s.used_by_curr_pic[0] = 0;
    // The delta is written either way, but it is counted only when pictures are predicted.
    if (iIntraPeriod != 1) {
        s.ref_present_flag[0] = 1;
        s.num_negative_pics = 1;
        s.num_delta_pocs = 1;
    }
    TPicInGop& e = pPicInGopTab[G + 1];
    memset(&e, 0, sizeof(e));
    e.eSliceType = I_SLICE;
    e.iStRpsIdx = G + 1;
}

void GopStructure::fillRpsForP(int pos) {
    ShortTermRefPicSet& s = pRpsTab[pos];
    memset(&s, 0, sizeof(s));
    pPicInGopTab[pos].iPosInGop = pos;
    // Intra-only streams leave every P set empty.
    if (iIntraPeriod == 1) return;

    // Layer 0 predicts from the previous GOP's layer-0 picture only; extra references are added by
    // the overload below.
    const int T = pPicInGopTab[pos].iTemporalLayer;
    if (T == 0) {
        appendNegative(s, -iGopPicNum, true);
        return;
    }
    // The dyadic reference of the layer.
    int preferred = pos - (1 << std::max(0, iNonRefTemporalLayer - T));

    // Latest earlier position of every lower layer, forgetting higher
    // layers' positions whenever a lower layer appears again.
    int remembered[4] = {0, -1, -1, -1};
    // Example with G = 8, non-reference layer 3 and pos 5 (layer 3): the preferred position is 4.
    // Scanning positions 0..4 remembers 0 at layer 0, then 2 at layer 2, then 4 at layer 1, which
    // clears layer 2. The refs are 4 and 0, giving deltas -1 and -5.
    for (int i = 0; i < pos; i++) {
        const int layer = pPicInGopTab[i].iTemporalLayer;
        if (layer < T) {
            remembered[layer] = i;
            for (int l = layer + 1; l < 4; l++) remembered[l] = -1;
        }
    }
    // At most one entry per layer below T, so four slots are enough.
    int refs[4];
    int count = 0;
    for (int l = 0; l < T; l++)
        if (remembered[l] >= 0) refs[count++] = remembered[l];
    // Nearest first (descending positions).
    for (int i = 1; i < count; i++)
        for (int j = i; j > 0 && refs[j - 1] < refs[j]; j--) std::swap(refs[j - 1], refs[j]);
    // When the hierarchy does not hold that position (a non-reference layer
    // other than the top one), the nearest reference takes its place, so a
    // P picture always predicts from at least one picture.
    if (std::find(refs, refs + count, preferred) == refs + count) preferred = refs[0];
    // With bPreferredRefOnly only the preferred picture is marked used; the others are only kept.
    for (int i = 0; i < count; i++)
        appendNegative(s, refs[i] - pos, !bPreferredRefOnly || refs[i] == preferred);
}

uint32_t GopStructure::fillRpsForP() {
    const int G = iGopPicNum;
    for (int p = 0; p < G; p++) fillRpsForP(p);
    if (iIntraPeriod == 1) return H265_OK;  // no picture is predicted

    // References the hierarchy needs at least: the layer-0 set and one per
    // remaining layer.
    const int n = G == 1 ? 1 : iLog2GopSize;
    // n is the minimum number of references the hierarchy needs; for example G = 8 gives n = 3,
    // and fewer allowed references fail.
    if (iMaxRefNum < n) return H265_ERR_FAIL;

    // Further references of position 0: whole GOPs back.
    ShortTermRefPicSet& s0 = pRpsTab[0];
    // Example with G = 8 and iMaxRefNum 4: the set {-8} gains -16.
    for (int i = n; i < iMaxRefNum && s0.num_delta_pocs < kMaxRpsDeltas; i++)
        appendNegative(s0, farthestNegative(s0) - G, !bPreferredRefOnly);

    // Every later position keeps what the position before it still needs.
    for (int p = 1; p < G; p++) {
        ShortTermRefPicSet& s = pRpsTab[p];
        const int limit = farthestNegative(pRpsTab[p - 1]) - 1;
        // Example with G = 2 and iMaxRefNum 2: s0 = {-2, -4}. Position 1 starts at {-1}, and limit
        // = -5; -1-2 = -3 >= -5, so -3 is appended and the set is full at {-1, -3}.
        while (s.num_delta_pocs < iMaxRefNum && farthestNegative(s) - G >= limit)
            appendNegative(s, farthestNegative(s) - G, !bPreferredRefOnly);
    }
    return H265_OK;
}

TPicInGop* GopStructure::getPicInGop(unsigned pos, bool isKey) const {
    if (!pPicInGopTab) return nullptr;
    if (isKey) return &pPicInGopTab[iGopPicNum];
    // Masking works as a modulo because G is a power of two; for example G = 8 and pos 13 give
    // entry 5.
    return &pPicInGopTab[pos & static_cast<unsigned>(iGopPicNum - 1)];
}

// The scratch set at G+2 is overwritten by each trimming, so a trimmed set returned earlier is
// valid only until the next trimming.
ShortTermRefPicSet* GopStructure::getSelfDefineRpsArray() {
    return pRpsTab ? &pRpsTab[iGopPicNum + 2] : nullptr;
}

// Intra slices use the IDR entry. A set is returned unchanged when none of its negative references
// fall before minPos. Otherwise the scratch set receives only the references at or after minPos
// plus every positive one, and idx becomes -1.
ShortTermRefPicSet* GopStructure::getShortTermRps(SLICE_TYPE sliceType, unsigned pos,
                                                  unsigned minPos, int& idx) {
    const TPicInGop* e = getPicInGop(pos, sliceType == I_SLICE);
    if (!e) return nullptr;
    idx = e->iStRpsIdx;
    ShortTermRefPicSet* set = &pRpsTab[idx];
    // Because negatives run nearest first, checking only the farthest one decides whether any must
    // go. Example: pos 9, set {-1, -9}, minPos 8: 9-9 = 0 < 8, so the result is {-1}.
    if (pos == 0 || set->num_negative_pics == 0 ||
        static_cast<long>(pos) + farthestNegative(*set) >= static_cast<long>(minPos))
        return set;

    ShortTermRefPicSet* trimmed = getSelfDefineRpsArray();
    memset(trimmed, 0, sizeof(*trimmed));
    int k = 0;
    for (int i = 0; i < set->num_negative_pics; i++) {
        if (static_cast<long>(pos) + set->delta_poc[i] < static_cast<long>(minPos)) continue;
        trimmed->delta_poc[k] = set->delta_poc[i];
        trimmed->used_by_curr_pic[k] = set->used_by_curr_pic[i];
        trimmed->ref_present_flag[k] = set->ref_present_flag[i];
        k++;
    }
    trimmed->num_negative_pics = static_cast<uint8_t>(k);
    for (int i = set->num_negative_pics; i < set->num_delta_pocs; i++, k++) {
        trimmed->delta_poc[k] = set->delta_poc[i];
        trimmed->used_by_curr_pic[k] = set->used_by_curr_pic[i];
        trimmed->ref_present_flag[k] = set->ref_present_flag[i];
    }
    trimmed->num_positive_pics = set->num_positive_pics;
    trimmed->num_delta_pocs = static_cast<uint8_t>(k);
    idx = -1;
    return trimmed;
}

// Only intra slices change idx, to the IDR entry's set index; the other arguments are ignored.
void GopStructure::getCurrPicRpsIdx(ShortTermRefPicSet* /*rps*/, SLICE_TYPE sliceType,
                                    unsigned /*pos*/, unsigned /*minPos*/, int& idx) {
    if (sliceType == I_SLICE && pPicInGopTab) idx = pPicInGopTab[iGopPicNum].iStRpsIdx;
}

// Entry j is flagged used when candidate occurs in deltas from index q on, and q then advances by
// one. An absent negative candidate is dropped (use_delta_flag 0). An absent positive one is kept
// but unused. k counts the deltas written.
void GopStructure::saveDeltaPoc(ShortTermRefPicSet* rps, int candidate, int j,
                                const int8_t* deltas, int count, int& k, int& q) {
    bool found = false;
    for (int i = q; i < count; i++) {
        if (deltas[i] == candidate) {
            found = true;
            break;
        }
    }
    if (found) {
        rps->delta_poc[k] = candidate;
        rps->used_by_curr_pic[k] = 1;
        rps->ref_present_flag[k] = 1;
        rps->used_by_curr_pic_flag[j] = 1;
        rps->use_delta_flag[j] = 1;
        q++;
        if (candidate < 0) rps->num_negative_pics++; else rps->num_positive_pics++;
        k++;
    } else if (candidate < 0) {
        rps->used_by_curr_pic_flag[j] = 0;
        rps->use_delta_flag[j] = 0;
    } else {
        // Kept for later pictures without being used by this one.
        rps->delta_poc[k] = candidate;
        rps->used_by_curr_pic[k] = 0;
        rps->ref_present_flag[k] = 1;
        rps->used_by_curr_pic_flag[j] = 0;
        rps->use_delta_flag[j] = 1;
        if (candidate > 0) rps->num_positive_pics++;
        k++;
    }
}

// Predicts from the set just before rps (delta_idx 1), so rps must lie after the first table entry
// and inside the table. Index j == numDelta stands for deltaRps itself. Negative candidates come
// out nearest first. Example: reference {-1, -3}, deltaRps -1 and deltas {-1, -4} give candidates
// -1, -2, -4; -1 and -4 are kept as used, and -2 is dropped.
uint32_t GopStructure::fillRpsByPrediction(ShortTermRefPicSet* rps, int deltaRps,
                                           const int8_t* deltas, int count) {
    if (!pRpsTab || !rps || rps <= pRpsTab || rps >= pRpsTab + iGopPicNum + 4) return H265_ERR_FAIL;
    const ShortTermRefPicSet& ref = rps[-1];
    // Entry j runs up to the reference's delta count (deltaRps itself), and
    // every entry may produce one delta of the new set.
    if (ref.num_delta_pocs >= kMaxRpsDeltas) return H265_ERR_FAIL;
    if (count < 0 || (count > 0 && !deltas)) return H265_ERR_FAIL;

    // Cleared first, because saveDeltaPoc only increments the counts.
    memset(rps, 0, sizeof(*rps));
    rps->inter_ref_pic_set_prediction_flag = 1;
    rps->delta_idx = 1;
    rps->delta_rps = static_cast<int8_t>(deltaRps);
    const int numNeg = ref.num_negative_pics;
    const int numDelta = ref.num_delta_pocs;
    int k = 0;
    int q = 0;

    // The reference's positives that become negative come first, in reverse, then deltaRps itself,
    // then the reference's negatives.
    if (deltaRps < 0) {
        for (int j = numDelta - 1; j >= numNeg; j--)
            if (deltaRps + ref.delta_poc[j] < 0)
                saveDeltaPoc(rps, deltaRps + ref.delta_poc[j], j, deltas, count, k, q);
        saveDeltaPoc(rps, deltaRps, numDelta, deltas, count, k, q);
    }
    for (int j = 0; j < numNeg; j++)
        if (deltaRps + ref.delta_poc[j] < 0)
            saveDeltaPoc(rps, deltaRps + ref.delta_poc[j], j, deltas, count, k, q);
    if (deltaRps > 0) {
        for (int j = numNeg - 1; j >= 0; j--)
            if (deltaRps + ref.delta_poc[j] > 0)
                saveDeltaPoc(rps, deltaRps + ref.delta_poc[j], j, deltas, count, k, q);
        saveDeltaPoc(rps, deltaRps, numDelta, deltas, count, k, q);
    }
    for (int j = numNeg; j < numDelta; j++)
        if (deltaRps + ref.delta_poc[j] > 0)
            saveDeltaPoc(rps, deltaRps + ref.delta_poc[j], j, deltas, count, k, q);

    // The total is recomputed from the counts saveDeltaPoc kept, since dropped entries were not
    // written.
    rps->num_delta_pocs = static_cast<uint8_t>(rps->num_negative_pics + rps->num_positive_pics);
    return H265_OK;
}

}  // namespace h265_codec
