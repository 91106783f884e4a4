// The plain CTB decider that stands in for the full decision until it is part
// of the build (see ctbDecider.h).
#include "ctbDecider.h"

#if H265_CTB_DECIDER_PLAIN

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "frameInfo.h"
#include "logError.h"
#include "nborStore.h"
#include "transform.h"

namespace h265_codec {

namespace {

// These tables are indexed by qp % 6. The qp / 6 part becomes a power of two: a larger quantise
// shift, or a left shift of the dequantise scale.
const int kQuantScales[6] = {26214, 23302, 20560, 18396, 16384, 14564};
const int kDeQuantScales[6] = {40, 45, 51, 57, 64, 72};

// DC prediction of an n x n block from its row above and column to the
// left, substituting unavailable sides the way a decoder does; the luma
// blocks below 32x32 get the DC edge filter.
void predictDc(uint8_t* pred, int n, const uint8_t* top, const uint8_t* left, int leftStride,
               bool haveTop, bool haveLeft, bool edgeFilter) {
    // Fixed arrays of 32 limit n to 32.
    int t[32], l[32];
    for (int i = 0; i < n; ++i) {
        // Missing sides are filled from the side that exists. With neither side available, both
        // sides take 128.
        if (haveTop && haveLeft) {
            t[i] = top[i];
            l[i] = left[i * leftStride];
        } else if (haveTop) {
            t[i] = top[i];
            l[i] = top[0];
        } else if (haveLeft) {
            l[i] = left[i * leftStride];
            t[i] = left[0];
        } else {
            t[i] = l[i] = 128;
        }
    }
    // Seeding the sum with n rounds the mean. For example, with n = 8 and all 16 neighbours at
    // 100, the sum is 8 + 1600 = 1608, and 1608 >> 4 gives 100.
    int sum = n;
    for (int i = 0; i < n; ++i) sum += t[i] + l[i];
    // n is a power of two, so log2 + 1 is the log2 of the 2n neighbour samples.
    int log2 = 0;
    while ((1 << log2) < n) ++log2;
    const int dc = sum >> (log2 + 1);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) pred[y * n + x] = static_cast<uint8_t>(dc);
    // The filter changes only the first row and the first column.
    if (!edgeFilter) return;
    // The corner sample blends both of its neighbours with two parts of DC.
    pred[0] = static_cast<uint8_t>((l[0] + 2 * dc + t[0] + 2) >> 2);
    for (int x = 1; x < n; ++x) pred[x] = static_cast<uint8_t>((t[x] + 3 * dc + 2) >> 2);
    for (int y = 1; y < n; ++y) pred[y * n] = static_cast<uint8_t>((l[y] + 3 * dc + 2) >> 2);
}

// Residual, transform, quantisation and reconstruction of one n x n block
// (n = 4 or 8) with its prediction; the levels go to `levels` in raster
// order.  Returns the number of nonzero levels.
int codeBlock(const uint8_t* src, int srcStride, const uint8_t* pred, uint8_t* rec, int recStride,
              int16_t* levels, int n, int qp, bool intra) {
    // The 64-entry buffers limit n to 8.
    alignas(16) int16_t resi[64];
    alignas(16) int16_t coef[64];
    alignas(16) int16_t deq[64];
    alignas(16) int16_t tmp[64 * 2];
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) resi[y * n + x] = static_cast<int16_t>(src[y * srcStride + x] - pred[y * n + x]);
    // Index log2 - 1 selects the 4x4 or the 8x8 transform from the function tables.
    const int log2 = n == 8 ? 3 : 2;
    g_H265_2dDct_Func[log2 - 1](resi, coef, n, n, tmp);
    // For example, with n = 8 and qp = 32, shift = 14 + 5 + 4 = 23.
    const int shift = 14 + qp / 6 + (7 - log2);
    // The rounding offset is 171/512 (about one third) of a step for intra and 85/512 (about one
    // sixth) for inter.
    const int64_t add = static_cast<int64_t>(intra ? 171 : 85) << (shift - 9);
    const int scale = kQuantScales[qp % 6];
    int nonZero = 0;
    for (int i = 0; i < n * n; ++i) {
        const int64_t a = std::llabs(static_cast<int64_t>(coef[i]));
        int64_t level = (a * scale + add) >> shift;
        // Levels are clamped so that they fit in int16_t.
        level = std::min<int64_t>(level, 32767);
        levels[i] = static_cast<int16_t>(coef[i] < 0 ? -level : level);
        nonZero += level != 0;
    }
    // With no levels, the reconstruction is the prediction itself. The zero levels are still
    // written to `levels`.
    if (!nonZero) {
        for (int y = 0; y < n; ++y) memcpy(rec + y * recStride, pred + y * n, static_cast<size_t>(n));
        return 0;
    }
    // The dequantise shift is 1 for 4x4 and 2 for 8x8. Adding half of 1 << dqShift rounds the
    // result.
    const int dqShift = log2 - 1;
    const int64_t dqScale = static_cast<int64_t>(kDeQuantScales[qp % 6]) << (qp / 6);
    for (int i = 0; i < n * n; ++i) {
        int64_t v = (levels[i] * dqScale + (int64_t(1) << (dqShift - 1))) >> dqShift;
        v = std::max<int64_t>(-32768, std::min<int64_t>(32767, v));
        deq[i] = static_cast<int16_t>(v);
    }
    // The inverse transform adds the residual to pred and writes into rec at recStride.
    g_H265_2dIDct_Func[log2 - 1](deq, rec, const_cast<uint8_t*>(pred), n, recStride, n, tmp);
    return nonZero;
}

}  // namespace

CEncCtbMD::CEncCtbMD(TEncParam* param, TCtbInfo* ctbInfo, CBitCounterRough*, int sliceType)
    : m_pParam(param), m_pCtbInfo(ctbInfo), m_iSliceType(sliceType) {}

CEncCtbMD::~CEncCtbMD() {}

// Resets the CU list to its head. Each coded unit is then appended in coding order, and the list
// is closed with null.
void CEncCtbMD::processCtb() {
    TCtbInfo* info = m_pCtbInfo;
    info->pCuListTail = &info->tCuListHead;
    processCu(info->pRootCu);
    info->pCuListTail->pNextCu = nullptr;
}

void CEncCtbMD::processCu(TCodingUnit* cu) {
    if (!cu || cu->bCuOutside) return;
    // No split decision is made: the tree is followed down to 8x8, and each unit of that size is
    // coded as DC. Units outside the picture are skipped.
    if (cu->ucLog2Size > 3) {
        for (TCodingUnit* child : cu->apChildCu) processCu(child);
        return;
    }
    codeCuDc(cu);
}

void CEncCtbMD::codeCuDc(TCodingUnit* cu) {
    TCtbInfo* info = m_pCtbInfo;
    const TAddr* addr = info->pCurAddr;
    const int absX = addr->ctbX * kCtbSize + cu->ucCuX;
    const int absY = addr->ctbY * kCtbSize + cu->ucCuY;
    // Availability depends only on the picture position, not on slices or tiles.
    const bool haveLeft = absX > 0, haveTop = absY > 0;
    TPredUnit* pu = cu->pPu2Nx2N;
    TMdResult* md = &cu->aMdRt[0];
    // Both the best and the trial result point at the same record, because this decider makes only
    // one trial.
    cu->pBestMdRt = md;
    cu->pTmpMdRt = md;
    md->bMergeFlag = 0;
    md->bMergeNoSkip = 0;
    md->bInterFlag = 0;
    md->ucPartMode = 0;
    md->ucTuLog2Size = 3;
    md->pingpangIdx = -1;
    md->pingpangChromaIdx = -1;
    ClearCbf(md->cbf);
    TTransUnit* tu = md->pTuByDepth[0];

    const int qpY = info->iQp, qpC = info->iQpC;
    uint16_t* masks[3] = {&md->cbf.cbfY, &md->cbf.cbfU, &md->cbf.cbfV};
    for (int c = 0; c < 3; ++c) {
        // Luma is coded as one 8x8 block and each chroma component as one 4x4 block, with the
        // stride of its CTB cache plane.
        const int n = c ? 4 : 8;
        const int stride = c ? kCtbSizeC : kCtbSize;
        const int leftStride = c ? pu->ucLeftStrideC : pu->ucLeftStrideY;
        alignas(16) uint8_t pred[64];
        // Only luma (c == 0) gets the DC edge filter.
        predictDc(pred, n, pu->apRefTop[c], pu->apRefLeft[c], leftStride, haveTop, haveLeft, c == 0);
        const int nonZero = codeBlock(cu->apSrc[c], stride, pred, cu->apRec[c], stride, cu->apCoef[c], n,
                                      c ? qpC : qpY, true);
        tu->asNumNonZero[c] = static_cast<int16_t>(nonZero);
        tu->abDcOnly[c] = 0;
        tu->abTransSkip[c] = 0;
        tu->abBitsCached[c] = 0;
        // A component with levels sets its CBF bit at the TU's cbf shift.
        if (nonZero) *masks[c] = static_cast<uint16_t>(*masks[c] | (tu->usCbfMask << tu->ucCbfShift));
    }
    tu->aucScanIdx[0][0] = tu->aucScanIdx[0][1] = 0;
    tu->aucScanIdx[1][0] = tu->aucScanIdx[1][1] = 0;

    // Every unit is DC and an unavailable neighbour counts as DC, so the
    // most probable modes are always planar, DC, vertical.
    pu->cLumaMode = 1;
    // Chroma mode 1 matches the luma mode, so the writer codes it as the derived chroma mode.
    pu->cChromaMode = 1;
    pu->acMpm[0] = 0;
    pu->acMpm[1] = 1;
    pu->acMpm[2] = 26;
    pu->bIsMpm = 1;
    // In the list (planar, DC, vertical), DC is at position 1.
    pu->cMpmIdx = 1;

    cu->cCuQp = static_cast<int8_t>(qpY);
    cu->bSplitBetter = false;
    // This becomes true once this CU or any earlier CU of the CTB has a coded block. The list tail
    // starts at the head, which initCtb clears.
    cu->bCodedInCtb = info->pCuListTail->bCodedInCtb || CbfWord(md->cbf) != 0;
    g_encStoreNborFuncsIntra[cu->ucLog2Size - 3](cu);
    // Appends this unit after the current tail.
    info->pCuListTail->pNextCu = cu;
    info->pCuListTail = cu;
}

}  // namespace h265_codec

#endif
