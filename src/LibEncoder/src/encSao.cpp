// SAO parameter decision of one CTB (see encSao.h).
#include "encSao.h"

#include <cstring>

#include "CtbDefine.h"
#include "encParam.h"
#include "frameInfo.h"
#include "lambdaTables.h"
#include "picBuffer.h"
#include "picBufferRefPicture.h"
#include "saoStats.h"

namespace h265_codec {

namespace {

// Every offset is clipped to -3..3; for example, a rounded mean of 5 becomes 3.
constexpr int kSaoMaxOffset = 3;
constexpr int kSaoNumBands = 32;
constexpr int kSaoBandStarts = 28;  // band 31 never carries an offset
// The starting best window cost. Any window below it wins, and if none is below it, bandPosition
// keeps the value the caller passed in.
constexpr int kSaoFirstBestWindow = 0xFFFF000;

inline int clipOffset(int d) { return d < -kSaoMaxOffset ? -kSaoMaxOffset : (d > kSaoMaxOffset ? kSaoMaxOffset : d); }
inline int signOf(int v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }
inline int absOf(int v) { return v < 0 ? -v : v; }

// Distortion change of offset o on n samples with difference sum s.
inline int distChange(int n, int s, int o) { return (n * o - 2 * s) * o; }

inline bool bothOff(const TSaoParam* p) { return p->saoTypeIdx[0] == kSaoTypeOff && p->saoTypeIdx[1] == kSaoTypeOff; }

}  // namespace

// ctbInfo and its pCtbCache are dereferenced here, so both must be valid. The three source
// pointers are fixed for the object's lifetime.
CEncSao::CEncSao(TEncParam* param, TCtbInfo* ctbInfo, TSaoParam* saoParam)
    : m_pEncParam(param), m_pCtbInfo(ctbInfo), m_pSaoParam(saoParam), m_pCurSaoParam(nullptr), m_iLambda(0),
      m_iBestCostY(0), m_iBestCostC(0), m_bLastCtbRow(0), m_bPartialLastCol(0), m_bShortLastRow(0) {
    memset(m_aiBoCount, 0, sizeof(m_aiBoCount));
    memset(m_aiEoCount, 0, sizeof(m_aiEoCount));
    memset(m_aiBoDiff, 0, sizeof(m_aiBoDiff));
    memset(m_aiEoDiff, 0, sizeof(m_aiEoDiff));
    TCtbCache* cache = ctbInfo->pCtbCache;
    m_apSrc[0] = cache->aucSrcY;
    m_apSrc[1] = cache->aucSrcU;
    m_apSrc[2] = cache->aucSrcV;
    reconfig();
}

void CEncSao::reconfig() {
    // The last CTB column counts as partial whenever it is narrower than a full CTB. The last row
    // counts as short only when it has fewer than 32 rows.
    m_bPartialLastCol = m_pEncParam->iLastCtbWidth != kCtbSize;
    m_bShortLastRow = m_pEncParam->iLastCtbHeight < 32;
}

// Resets the CTB to off with no merge, then either takes the disable path or decides luma, then
// chroma, then tries merge-left and merge-up against the cost of coding its own parameters.
void CEncSao::modeDecisionCtb() {
    const TAddr* addr = m_pCtbInfo->pCurAddr;
    m_bLastCtbRow = addr->isLastCtbRow;
    // The per-CTB parameters are stored in raster order, so the left neighbour is cur - 1 and the
    // one above is cur - iPicWidthbyCtb.
    m_pCurSaoParam = m_pSaoParam + addr->ctbAddr;
    TSaoParam* cur = m_pCurSaoParam;
    cur->saoTypeIdx[0] = cur->saoTypeIdx[1] = kSaoTypeOff;
    cur->saoMergeLeftFlag = cur->saoMergeUpFlag = 0;

    // These edge CTBs get no statistics; modeDecisionDisable can only merge them with an all-off
    // neighbour.
    if ((m_bShortLastRow && addr->isLastCtbRow) || (m_bPartialLastCol && addr->isLastCtbCol)) {
        modeDecisionDisable();
        return;
    }

    // The QP the CTB is coded at: under rate control or adaptive quantisation
    // it differs from the picture's.
    int qp = m_pCtbInfo->iQp;
    // Clamped so the CTB's QP is always a valid index into the lambda table.
    qp = qp < 0 ? 0 : (qp > kQpNum - 1 ? kQpNum - 1 : qp);
    m_iLambda = g_lambdaSSDforSAO[qp];
    // "Off" costs one bin for luma and one for chroma.
    m_iBestCostY = m_iBestCostC = m_iLambda;

    modeDecisionBoEo01Y();
    modeDecisionBoEo01UV();

    // When a CTB row above exists, coding its own parameters also pays one lambda, and merge-up
    // pays the same.
    int own = m_iBestCostY + m_iBestCostC + (addr->ctbY > 0 ? m_iLambda : 0);
    if (addr->ctbX > 0) {
        const TSaoParam* left = cur - 1;
        const int d = CheckMerge(left);
        // A strict comparison: on a tie the CTB keeps its own parameters. Once merge-left wins,
        // own holds its cost, so merge-up must beat it.
        if (d < own) {
            *cur = *left;
            cur->saoMergeUpFlag = 0;
            cur->saoMergeLeftFlag = 1;
            own = d;
        }
    }
    if (addr->ctbY > 0) {
        const TSaoParam* up = cur - m_pEncParam->iPicWidthbyCtb;
        const int u = CheckMerge(up) + m_iLambda;
        // Merge-up copies all of the upper CTB's parameters and clears merge-left, overriding any
        // earlier left merge.
        if (u < own) {
            *cur = *up;
            cur->saoMergeUpFlag = 1;
            cur->saoMergeLeftFlag = 0;
        }
    }
}

// The CTB is already all off from modeDecisionCtb. Merging with an all-off neighbour keeps that
// result, with left preferred over up. If neither neighbour is all off, no merge flag is set.
void CEncSao::modeDecisionDisable() {
    const TAddr* addr = m_pCtbInfo->pCurAddr;
    TSaoParam* cur = m_pCurSaoParam;
    if (addr->ctbX > 0 && bothOff(cur - 1)) {
        cur->saoMergeLeftFlag = 1;
        return;
    }
    if (addr->ctbY > 0 && bothOff(cur - m_pEncParam->iPicWidthbyCtb)) {
        cur->saoMergeLeftFlag = 0;
        cur->saoMergeUpFlag = 1;
    }
}

void CEncSao::modeDecisionBoEo01Y() {
    statBoEo01(0);
    calcRDcostEoY(0);
    calcRDcostEoY(1);
    calcRDcostBoY();
}

void CEncSao::modeDecisionBoEo01UV() {
    statBoEo01(1);
    statBoEo01(2);
    calcRDcostEoUV(0);
    calcRDcostEoUV(1);
    calcRDcostBoUV();
}

void CEncSao::statBoEo01(int component) {
    const TAddr* addr = m_pCtbInfo->pCurAddr;
    const YUV* rec = m_pEncParam->pCurRecPic->pYuv;
    // L is the log2 CTB size of the component (64 luma, 32 chroma), and h halves the row count for
    // chroma.
    const int L = component ? 5 : 6, h = component ? 1 : 0;
    // Rows counted after skipping the first row: 59 luma or 29 chroma normally. For a last row of
    // height 40, luma gets ((40 - 2) >> 0) - 1 = 37.
    const int rows = m_bLastCtbRow ? ((m_pEncParam->iLastCtbHeight - 2) >> h) - 1 : (60 >> h) - 1;
    const int stride = component ? rec->iStrideC : rec->iStrideY;
    uint8_t* org = component == 0 ? rec->pOrgY : (component == 1 ? rec->pOrgU : rec->pOrgV);
    // The source is advanced one CTB-wide row and one column, matching the reconstruction's one
    // row and one column, so both point at the same sample.
    const uint8_t* src = m_apSrc[component] + (1 << L) + 1;
    const uint8_t* r = org + (addr->ctbY << L) * stride + (addr->ctbX << L) + stride + 1;

    int32_t eo[64], bo[32];
    memset(eo, 0, sizeof(eo));
    memset(bo, 0, sizeof(bo));
    // The kernel fills eo as an 8-wide grid indexed by two values in -2..2, and bo per band. Both
    // are zeroed first because the kernel adds into them.
    g_statBoEo01_funcs[component ? 1 : 0](eo, bo, src, r, stride, rows);

    // Entries hold count + 4096 x sum.
    for (int b = 0; b < kSaoNumBands; b++) {
        // Example: count 10 with sum -3 packs to -12278; & 0xFFF gives 10 and >> 12 gives -3.
        // Counts must stay under 4096 for this split to hold.
        m_aiBoCount[component][b] = bo[b] & 0xFFF;
        m_aiBoDiff[component][b] = bo[b] >> 12;
    }
    static const int kSums[4] = {-2, -1, 1, 2};
    // Category k corresponds to value -2, -1, 1 or 2. Class 0 sums over the row index at a fixed
    // column, and class 1 over the column index at a fixed row. Adding packed entries adds counts
    // and sums together.
    for (int k = 0; k < 4; k++) {
        int32_t hor = 0, ver = 0;
        for (int o = -2; o <= 2; o++) {
            hor += eo[(o + 2) * 8 + (kSums[k] + 2)];
            ver += eo[(kSums[k] + 2) * 8 + (o + 2)];
        }
        m_aiEoCount[component][0][k] = hor & 0xFFF;
        m_aiEoDiff[component][0][k] = hor >> 12;
        m_aiEoCount[component][1][k] = ver & 0xFFF;
        m_aiEoDiff[component][1][k] = ver >> 12;
    }
}

// The edge class is stored directly as the type, and CheckMerge indexes the class statistics by
// that type.
void CEncSao::calcRDcostEoY(int edgeClass) {
    int offsets[4];
    const int cost = EoTypeDistEstimation(0, edgeClass, offsets) + 4 * m_iLambda;
    checkRDCostY(edgeClass, cost, 0, offsets);
}

void CEncSao::calcRDcostBoY() {
    int offsets[kSaoNumBands];
    int position = 0;
    // The four offsets passed on start at the chosen band, so checkRDCostY stores offsets for
    // bands position..position + 3.
    const int cost = BoTypeDistEstimation(0, position, offsets) + 7 * m_iLambda;
    checkRDCostY(kSaoTypeBand, cost, position, offsets + position);
}

void CEncSao::calcRDcostEoUV(int edgeClass) {
    int offsetsCb[4], offsetsCr[4];
    const int cost =
        EoTypeDistEstimation(1, edgeClass, offsetsCb) + EoTypeDistEstimation(2, edgeClass, offsetsCr) + 4 * m_iLambda;
    checkRDCostUV(edgeClass, cost, 0, 0, offsetsCb, offsetsCr);
}

void CEncSao::calcRDcostBoUV() {
    int offsetsCb[kSaoNumBands], offsetsCr[kSaoNumBands];
    int positionCb = 0, positionCr = 0;
    // Cb and Cr each pick their own band window but share one chroma type.
    const int cost = BoTypeDistEstimation(1, positionCb, offsetsCb) + BoTypeDistEstimation(2, positionCr, offsetsCr) +
                     12 * m_iLambda;
    checkRDCostUV(kSaoTypeBand, cost, positionCb, positionCr, offsetsCb + positionCb, offsetsCr + positionCr);
}

// Each category starts at one lambda for offset zero. A nonzero offset is tried only when the sign
// of the difference sum matches what the category allows.
int CEncSao::EoTypeDistEstimation(int component, int edgeClass, int offsets[4]) {
    int total = 0;
    for (int k = 0; k < 4; k++) {
        const int n = m_aiEoCount[component][edgeClass][k];
        const int s = m_aiEoDiff[component][edgeClass][k];
        int cost = m_iLambda;
        int d = 0;
        // Categories 1 and 2 (local minima) only take positive offsets,
        // categories 3 and 4 (local maxima) only negative ones.
        if (n != 0 && ((k < 2 && s > 0) || (k >= 2 && s < 0))) {
            // Rounded mean away from zero. For n = 10, s = 27 this gives (27 + 5) / 10 = 3; for s
            // = -27 it gives (-27 - 5) / 10 = -3.
            d = clipOffset(k < 2 ? (s + (n >> 1)) / n : (s + ((-n) >> 1)) / n);
            estIterOffset(0, d, n, s, cost);
        }
        offsets[k] = d;
        total += cost;
    }
    return total;
}

int CEncSao::BoTypeDistEstimation(int component, int& bandPosition, int offsets[32]) {
    int cost[kSaoNumBands];
    for (int b = 0; b < kSaoNumBands; b++) {
        const int n = m_aiBoCount[component][b];
        const int s = m_aiBoDiff[component][b];
        cost[b] = m_iLambda;
        int d = 0;
        if (n != 0) {
            // For example, s = -7, n = 4 gives (-7 - 2) / 4 = -2 after truncation.
            d = clipOffset((s + ((signOf(s) * n) >> 1)) / n);
            estIterOffset(1, d, n, s, cost[b]);
        }
        offsets[b] = d;
    }
    // The window slides over four consecutive bands, and the cheapest summed cost gives the band
    // position and the return value.
    int best = kSaoFirstBestWindow;
    for (int i = 0; i < kSaoBandStarts; i++) {
        const int w = cost[i] + cost[i + 1] + cost[i + 2] + cost[i + 3];
        if (w < best) {
            best = w;
            bandPosition = i;
        }
    }
    return best;
}

// Tries each offset from the estimate down to one in magnitude and keeps the first strict minimum
// below the incoming cost. If none beats that cost, the offset becomes 0.
void CEncSao::estIterOffset(int typeFlag, int& offset, int count, int diffSum, int& cost) {
    const int d = offset;
    offset = 0;
    if (d == 0) return;
    const int step = d > 0 ? -1 : 1;
    for (int o = d; o != 0; o += step) {
        // Example with n = 10, s = 27, lambda 20, typeFlag 0: o = 3 costs 8, o = 2 costs -8, o = 1
        // costs -4, so 2 wins over the starting 20.
        const int j = count * o * o - 2 * diffSum * o + m_iLambda * (absOf(o) + 1 + typeFlag);
        if (j < cost) {
            cost = j;
            offset = o;
        }
    }
}

// Replaced only on a strictly lower cost, so an earlier type keeps a tie. For edge types the band
// position is stored as 0.
void CEncSao::checkRDCostY(int type, int cost, int bandPosition, const int offsets[4]) {
    if (cost >= m_iBestCostY) return;
    m_iBestCostY = cost;
    TSaoParam* cur = m_pCurSaoParam;
    cur->saoTypeIdx[0] = int8_t(type);
    cur->saoBandPosition[0] = int8_t(bandPosition);
    for (int k = 0; k < 4; k++) cur->saoOffset[0][k] = int8_t(offsets[k]);
}

void CEncSao::checkRDCostUV(int type, int cost, int bandPositionCb, int bandPositionCr, const int offsetsCb[4],
                            const int offsetsCr[4]) {
    if (cost >= m_iBestCostC) return;
    m_iBestCostC = cost;
    TSaoParam* cur = m_pCurSaoParam;
    cur->saoTypeIdx[1] = int8_t(type);
    cur->saoBandPosition[1] = int8_t(bandPositionCb);
    cur->saoBandPosition[2] = int8_t(bandPositionCr);
    for (int k = 0; k < 4; k++) {
        cur->saoOffset[1][k] = int8_t(offsetsCb[k]);
        cur->saoOffset[2][k] = int8_t(offsetsCr[k]);
    }
}

// Returns the distortion change of reusing the neighbour's offsets on this CTB's statistics; a
// negative value is a gain. The rate is left for the caller to add.
int CEncSao::CheckMerge(const TSaoParam* neighbour) {
    int d = 0;
    // One component of the neighbour's type: its four bands or categories.
    auto add = [&](int component, int type, int bandPosition) {
        const int8_t* o = neighbour->saoOffset[component];
        if (type == kSaoTypeBand) {
            for (int k = 0; k < 4; k++) {
                // The band index wraps modulo 32.
                const int b = (bandPosition + k) & (kSaoNumBands - 1);
                d += distChange(m_aiBoCount[component][b], m_aiBoDiff[component][b], o[k]);
            }
        } else if (type >= kSaoTypeEdge0 && type <= kSaoTypeEdge3) {
            for (int k = 0; k < 4; k++)
                d += distChange(m_aiEoCount[component][type][k], m_aiEoDiff[component][type][k], o[k]);
        }
    };
    add(0, neighbour->saoTypeIdx[0], neighbour->saoBandPosition[0]);
    add(1, neighbour->saoTypeIdx[1], neighbour->saoBandPosition[1]);
    // Both chroma components use the neighbour's single chroma type, each with its own band
    // position. A type that is neither band nor edge adds nothing.
    add(2, neighbour->saoTypeIdx[1], neighbour->saoBandPosition[2]);
    return d;
}

}  // namespace h265_codec
