// The CTB syntax writer: coding units, prediction units, SAO parameters and
// residual blocks of a decided CTB in CABAC bins.
#include "ctbSyntaxWriter.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cabacTables.h"
#include "h265Result.h"
#include "logError.h"
#include "scanTables.h"

namespace h265_codec {

namespace {

// Stops the program on a coefficient group outside the 8x8 group grid;
// valid blocks never get here.
void CheckCgPos(int iCGPos) {
    // The group position must lie in 0..63, the raster positions of an 8x8 group grid.
    if (!((iCGPos >= 0) && (iCGPos < 64))) {
        std::fprintf(stderr, "%s:%d: assertion failed: %s\n", "ctbSbac", __LINE__, "(iCGPos>=0) && (iCGPos<64)");
        std::abort();
    }
}

}  // namespace

// Returns true only when the buffer was grown. It returns false both when room is left and when
// growing fails; pGrowFailed tells these two cases apart.
bool CheckBsBufReallocOnCtb(TCabacBsBuf* pBsBuf, uint8_t*& writePos, TMemPool* pMemPool, bool* pGrowFailed) {
    if (pGrowFailed) *pGrowFailed = false;
    // A grow happens only when fewer than kBsBufCtbMargin bytes remain after writePos.
    if (pBsBuf->pBufEnd - writePos >= kBsBufCtbMargin) return false;
    const size_t capacity = static_cast<size_t>(pBsBuf->pBufEnd - pBsBuf->pBufStart);
    const size_t written = static_cast<size_t>(writePos - pBsBuf->pBufStart);
    uint8_t* grown = nullptr;
    // The capacity is limited so that the doubled size still fits in the unsigned size passed to
    // getMemBlock.
    if (capacity <= 0x3FFFFFFFu) {
        grown = static_cast<uint8_t*>(getMemBlock(static_cast<unsigned>(capacity * 2), pMemPool, "ctbSbac", __LINE__));
    }
    if (!grown) {
        LogError("bad pointer");
        if (pGrowFailed) *pGrowFailed = true;
        return false;
    }
    // The written bytes are copied and writePos is moved to the same offset in the new buffer. The
    // caller's pointer is updated through the reference.
    if (written) std::memcpy(grown, pBsBuf->pBufStart, written);
    releaseMemBlock(pBsBuf->pBufStart, "ctbSbac", __LINE__);
    pBsBuf->pBufStart = grown;
    pBsBuf->pBufEnd = grown + capacity * 2;
    writePos = grown + written;
    char line[96];
    std::snprintf(line, sizeof(line), "bs buffer size not enough, realloc %llu\n",
                  static_cast<unsigned long long>(capacity));
    printLogLine(line);
    return true;
}

CCtbSbac::CCtbSbac(TEncParam* pEncParam, TCtbInfo* pCtbInfo, TCabacBsBuf* pBsBuf)
    : m_pEncParam(pEncParam), m_pCtbInfo(pCtbInfo), m_pCtxBuf(nullptr), m_pEngine(nullptr), m_pBsBuf(pBsBuf) {
    // One byte is allocated for each CABAC context, zeroed until the engine initialises them.
    m_pCtxBuf = static_cast<uint8_t*>(getMemBlock(kNumCabacContexts, pEncParam->pMemPool, "ctbSbac", __LINE__));
    if (!m_pCtxBuf) return;
    std::memset(m_pCtxBuf, 0, kNumCabacContexts);
    m_pEngine = new (std::nothrow) CCtbSbacEngine(pEncParam, this, pCtbInfo, m_pCtxBuf);
    // Output at the buffer start until a task starts the engine afresh.
    if (m_pEngine && pBsBuf) m_pEngine->rebaseOutput(pBsBuf->pBufStart, pBsBuf->pBufEnd);
}

CCtbSbac::~CCtbSbac() {
    delete m_pEngine;
    if (m_pCtxBuf) releaseMemBlock(m_pCtxBuf, "ctbSbac", __LINE__);
}

bool CCtbSbac::CheckBsBufEnough() {
    uint8_t* oldStart = m_pBsBuf->pBufStart;
    bool failed = false;
    if (CheckBsBufReallocOnCtb(m_pBsBuf, m_pEngine->WritePos(), m_pEncParam->pMemPool, &failed)) {
        // After a grow, the engine's output pointers are moved from the old buffer to the new one.
        m_pEngine->MoveOutput(oldStart, m_pBsBuf->pBufStart, m_pBsBuf->pBufEnd);
    }
    return !failed;
}

// Codes the CTB as SAO parameters followed by each CU of the list in decision order, then the
// end-of-slice bin. Overflow is reported as H265_ERR_BUF_GROW.
uint32_t CCtbSbac::processCtbSbac() {
    if (!CheckBsBufEnough()) return H265_ERR_BUF_GROW;
    // Resets the delta-QP state for this CTB. It counts as done when cu_qp_delta is off.
    m_pCtbInfo->bDQpDone = !m_pEncParam->bCuQpDelta;
    if (m_pEncParam->bSao) EncodeSaoParam();
    for (TCodingUnit* cu = m_pCtbInfo->tCuListHead.pNextCu; cu; cu = cu->pNextCu) {
        InitCuSbac(cu);
        EncodeSplitFlags(cu);
        if (cu->pBestMdRt->bInterFlag) {
            EncodeCodingUnitInter(cu);
        } else {
            EncodeCodingUnitIntra(cu);
        }
    }
    m_pEngine->EncodeTerminatingBit(m_pCtbInfo->pCurAddr->isLastCtbInSlice ? 1 : 0);
    return m_pEngine->isOverflow() ? H265_ERR_BUF_GROW : H265_OK;
}

void CCtbSbac::EncodeSaoParam() {
    const TAddr* addr = m_pCtbInfo->pCurAddr;
    const TSaoParam* p = m_pEncParam->pFrameInfo->pSaoParam + addr->ctbAddr;
    CCtbSbacEngine* e = m_pEngine;
    // The merge-left flag is coded only when a left CTB exists, and the merge-up flag only when an
    // upper CTB exists. A merge ends the CTB's SAO syntax.
    if (addr->ctbX > 0) {
        e->EncodeBin(CTX_SAO_MERGE, p->saoMergeLeftFlag ? 1 : 0);
        if (p->saoMergeLeftFlag) return;
    }
    if (addr->ctbY > 0) {
        e->EncodeBin(CTX_SAO_MERGE, p->saoMergeUpFlag ? 1 : 0);
        if (p->saoMergeUpFlag) return;
    }
    for (int comp = 0; comp < 3; ++comp) {
        // U and V share type entry 1. The type is coded only for luma and U, and V reuses it.
        const int type = p->saoTypeIdx[comp == 0 ? 0 : 1];
        if (comp < 2) {
            e->EncodeBin(CTX_SAO_TYPE_IDX, type != kSaoTypeOff);
            // The band type codes a bypass bin of 0 and the edge type a bin of 1; the all-ones
            // word stands for 1.
            if (type != kSaoTypeOff) e->EncodeBinBypass(type == kSaoTypeBand ? 0u : 0xFFFFFFFFu);
        }
        if (type == kSaoTypeOff) continue;
        // Magnitudes as truncated unary codes of at most 7.
        for (int i = 0; i < 4; ++i) {
            const int v = p->saoOffset[comp][i];
            const int a = v < 0 ? -v : v;
            assert(a <= 7);
            // For example, a = 3 gives count 4 and the bins 1110. a = 7 gives count 7 and seven
            // ones, with no terminating 0.
            const int count = a + (a < 7 ? 1 : 0);
            e->EncodeBinsBypass(((1u << a) - 1) << (count - a), count);
        }
        if (type == kSaoTypeBand) {
            for (int i = 0; i < 4; ++i) {
                const int v = p->saoOffset[comp][i];
                // Signs are coded only for band offsets, and only for nonzero values.
                if (v) e->EncodeBinBypass(v < 0 ? 0xFFFFFFFFu : 0u);
            }
            e->EncodeBinsBypass(static_cast<uint32_t>(p->saoBandPosition[comp]) & 31, 5);
        } else if (comp < 2) {
            // The edge class takes 2 bits and is coded for luma and U. V uses U's class.
            e->EncodeBinsBypass(static_cast<uint32_t>(type) & 3, 2);
        }
    }
}

void CCtbSbac::InitCuSbac(TCodingUnit* cu) { m_pEngine->SetCoefSets(cu->apCoef[0], cu->apCoef[1], cu->apCoef[2]); }

void CCtbSbac::EncodeSplitFlags(TCodingUnit* cu) { m_pEngine->EncodeSplitFlags(cu); }

void CCtbSbac::EncodeRefIdx(int idx, int numRef) {
    // Truncated unary with maximum numRef - 1: two context bins, then bypass.
    const int cMax = numRef - 1;
    assert(idx >= 0 && idx <= cMax);
    for (int i = 0; i < cMax; ++i) {
        const uint32_t bin = idx > i ? 1 : 0;
        if (i < 2) {
            m_pEngine->EncodeBin(CTX_REF_IDX_L0 + i, bin);
        } else {
            // 0u - bin turns a 1 into the all-ones word, which stands for a bypass 1.
            m_pEngine->EncodeBinBypass(0u - bin);
        }
        if (!bin) break;
    }
}

// Both greater-0 flags come first, then both greater-1 flags, then each component's EG1 remainder
// and sign. For example, dx = -3 gives 1, 1, then EG1 of 1, then sign 1.
void CCtbSbac::EncodeMvd(int dx, int dy) {
    CCtbSbacEngine* e = m_pEngine;
    const uint32_t ax = static_cast<uint32_t>(dx < 0 ? -dx : dx), ay = static_cast<uint32_t>(dy < 0 ? -dy : dy);
    e->EncodeBin(CTX_ABS_MVD_GREATER0, ax > 0);
    e->EncodeBin(CTX_ABS_MVD_GREATER0, ay > 0);
    if (ax) e->EncodeBin(CTX_ABS_MVD_GREATER1, ax > 1);
    if (ay) e->EncodeBin(CTX_ABS_MVD_GREATER1, ay > 1);
    if (ax) {
        if (ax > 1) e->WriteEpExGolomb(ax - 2, 1);
        e->EncodeBinBypass(dx < 0 ? 0xFFFFFFFFu : 0u);
    }
    if (ay) {
        if (ay > 1) e->WriteEpExGolomb(ay - 2, 1);
        e->EncodeBinBypass(dy < 0 ? 0xFFFFFFFFu : 0u);
    }
}

void CCtbSbac::EncodeCodingUnitInter(TCodingUnit* cu) {
    CCtbSbacEngine* e = m_pEngine;
    TMdResult* md = cu->pBestMdRt;
    // A merged CU is coded as a skip: the skip flag and merge index are written, and nothing else.
    e->EncodeSkipFlag(cu, md->bMergeFlag ? 1 : 0);
    if (md->bMergeFlag) {
        e->EncodeMergeIdx(cu->pPu2Nx2N->cMergeIdx);
        return;
    }
    e->EncodeBin(CTX_PRED_MODE_FLAG, 0);
    const int pm = md->ucPartMode;
    // The first part-mode bin is 1 for 2Nx2N. The second separates part mode 1 from the rest. The
    // third appears only for CUs larger than 8x8 at the maximum depth.
    e->EncodeBin(CTX_PART_MODE, pm == 0);
    if (pm != 0) {
        e->EncodeBin(CTX_PART_MODE + 1, pm == 1);
        if (pm != 1 && cu->ucLog2Size > 3 && cu->ucDepth == m_pEncParam->iMaxCuDepth) {
            e->EncodeBin(CTX_PART_MODE + 2, pm == 2);
        }
    }
    static const int kNumPart[4] = {1, 2, 2, 4};
    TPredUnit* pus = pm == 0 ? cu->pPu2Nx2N : cu->apPuSplit[pm - 1];
    const int numRef = NumRefIdxL0(m_pEncParam);
    for (int i = 0; i < kNumPart[pm]; ++i) {
        TPredUnit* pu = pus + i;
        // For a 2Nx2N PU, the merge flag comes from the decision record. A split PU uses its own
        // flag.
        const bool merge = pm == 0 ? md->bMergeNoSkip != 0 : pu->bPuMergeFlag != 0;
        e->EncodeBin(CTX_MERGE_FLAG, merge);
        if (merge) {
            e->EncodeMergeIdx(pu->cMergeIdx);
            continue;
        }
        if (numRef > 1) EncodeRefIdx(pu->cRefIdx, numRef);
        EncodeMvd(pu->mv.x - pu->mvPred.x, pu->mv.y - pu->mvPred.y);
        e->EncodeBin(CTX_MVP_L0_FLAG, pu->cMvpIdx ? 1 : 0);
    }
    // The root CBF is coded unless the CU is a 2Nx2N merge without skip. A root CBF of 0 ends the
    // CU with no transform tree.
    if (!(pm == 0 && md->bMergeNoSkip)) {
        const bool root = (md->cbf.cbfY | md->cbf.cbfU | md->cbf.cbfV) != 0;
        e->EncodeBin(CTX_RQT_ROOT_CBF, root);
        if (!root) return;
    }
    EncodeTransformTree(cu);
}

void CCtbSbac::EncodeCodingUnitIntra(TCodingUnit* cu) {
    CCtbSbacEngine* e = m_pEngine;
    TMdResult* md = cu->pBestMdRt;
    // In P slices, an intra CU codes skip 0 and then prediction mode 1.
    if (m_pEncParam->eSliceType == P_SLICE) {
        e->EncodeSkipFlag(cu, 0);
        e->EncodeBin(CTX_PRED_MODE_FLAG, 1);
    }
    const bool nxn = md->ucPartMode == 3;
    // The NxN choice is coded only at the maximum CU depth.
    if (cu->ucDepth == m_pEncParam->iMaxCuDepth) e->EncodeBin(CTX_PART_MODE, nxn ? 0 : 1);
    TPredUnit* pus = nxn ? cu->apPuSplit[2] : cu->pPu2Nx2N;
    const int numPu = nxn ? 4 : 1;
    // Every PU's MPM flag is coded before any MPM index or remaining mode.
    for (int i = 0; i < numPu; ++i) e->EncodeBin(CTX_PREV_INTRA_LUMA_PRED, pus[i].bIsMpm ? 1 : 0);
    for (int i = 0; i < numPu; ++i) {
        const TPredUnit* pu = pus + i;
        if (pu->bIsMpm) {
            // mpm_idx: 0, 10, 11
            if (pu->cMpmIdx == 0) {
                e->EncodeBinBypass(0);
            } else {
                // The MPM index is coded as truncated unary: 0 is coded as 0, 1 as 10, and 2 as
                // 11.
                e->EncodeBinsBypass(pu->cMpmIdx == 1 ? 2u : 3u, 2);
            }
        } else {
            int rem = pu->cLumaMode;
            // The remaining mode is the luma mode minus the number of MPMs below it. For example,
            // mode 5 with MPMs 0, 1 and 26 gives 3.
            for (int k = 0; k < 3; ++k) rem -= pu->acMpm[k] < pu->cLumaMode ? 1 : 0;
            assert(rem >= 0 && rem < 32);
            e->EncodeBinsBypass(static_cast<uint32_t>(rem), 5);
        }
    }
    const TPredUnit* pu0 = pus;
    // A chroma mode equal to the luma mode is coded as a single 0 bin.
    if (pu0->cChromaMode == pu0->cLumaMode) {
        e->EncodeBin(CTX_INTRA_CHROMA_PRED_MODE, 0);
    } else {
        e->EncodeBin(CTX_INTRA_CHROMA_PRED_MODE, 1);
        // Mode 34 stands in the list where the luma mode would be.
        const int pos = g_iChromaDirPos[pu0->cChromaMode == 34 ? pu0->cLumaMode : pu0->cChromaMode];
        assert(pos < 4);
        e->EncodeBinsBypass(static_cast<uint32_t>(pos) & 3, 2);
    }
    EncodeTransformTree(cu);
}

void CCtbSbac::EncodeTransformTree(TCodingUnit* cu) { m_pEngine->EncodeTransformTree(cu, cu->pBestMdRt); }

// Codes the prefixes of x and y as unary bins over groups, then the suffixes as bypass bits. For
// example, 8x8 luma gives offset 3 and shift 1, and chroma always uses offset 15 with shift
// log2Size - 2.
void CCtbSbac::EncodeLastSigPos(int x, int y, int log2Size, uint32_t chromaMask) {
    CCtbSbacEngine* e = m_pEngine;
    int offset, shift;
    if (chromaMask) {
        offset = 15;
        shift = log2Size - 2;
    } else {
        offset = 3 * (log2Size - 2) + ((log2Size - 1) >> 2);
        shift = (log2Size + 1) >> 2;
    }
    const int maxGroup = g_chGroupIdx[(1 << log2Size) - 1];
    const int gx = g_chGroupIdx[x], gy = g_chGroupIdx[y];
    for (int i = 0; i < gx; ++i) e->EncodeBin(CTX_LAST_X_PREFIX + offset + (i >> shift), 1);
    // The terminating 0 is left out when the group is the block's largest.
    if (gx < maxGroup) e->EncodeBin(CTX_LAST_X_PREFIX + offset + (gx >> shift), 0);
    for (int i = 0; i < gy; ++i) e->EncodeBin(CTX_LAST_Y_PREFIX + offset + (i >> shift), 1);
    if (gy < maxGroup) e->EncodeBin(CTX_LAST_Y_PREFIX + offset + (gy >> shift), 0);
    // Positions in groups above 3 add (g - 2) >> 1 suffix bits for their offset inside the group.
    if (gx > 3) e->EncodeBinsBypass(static_cast<uint32_t>(x - g_chMinInGroup[gx]), (gx - 2) >> 1);
    if (gy > 3) e->EncodeBinsBypass(static_cast<uint32_t>(y - g_chMinInGroup[gy]), (gy - 2) >> 1);
}

// Values below 3 << k are coded as a unary prefix plus k bits. Larger values use an escape code
// with a growing suffix. For example, with k = 0, value 2 gives 110, and value 5 gives 11110
// followed by 1 bit holding 1. The caller updates rice.
void CCtbSbac::EncodeAbsLevelRemain(uint32_t value, int& rice) {
    CCtbSbacEngine* e = m_pEngine;
    const int k = rice;
    if (value < (3u << k)) {
        const int p = static_cast<int>(value >> k);
        e->EncodeBinsBypass(((1u << p) - 1) << 1, p + 1);
        if (k) e->EncodeBinsBypass(value & ((1u << k) - 1), k);
    } else {
        value -= 3u << k;
        int l = k;
        while (value >= (1u << l)) {
            value -= 1u << l;
            ++l;
        }
        const int ones = l - k + 3;
        e->EncodeBinsBypass(((1u << ones) - 1) << 1, ones + 1);
        if (l) e->EncodeBinsBypass(value, l);
    }
}

uint32_t CCtbSbac::EncodeCoeffNxN(int16_t* pCoef, TTransUnit* pTu, int iScanIdx, int iLog2Size, int iComp) {
    CCtbSbacEngine* e = m_pEngine;
    const bool chroma = iComp > 0;
    // A transform-skip flag is coded only for 4x4 blocks, and only when the trial is enabled.
    if (m_pEncParam->bTransSkipTrial && iLog2Size == 2) {
        e->EncodeBin(CTX_TRANSFORM_SKIP + (chroma ? 1 : 0), pTu->abTransSkip[iComp] ? 1 : 0);
    }
    const int size = 1 << iLog2Size;
    const int groupsPerRow = size >> 2;
    const int16_t* scan = g_pScanIdx[iScanIdx][iLog2Size - 2];
    const int16_t* cgScan = g_pCGScanIdx[iScanIdx][iLog2Size - 2];

    // One pass over the scan: the last coefficient and the marked groups
    // (indexed by their raster position in the group grid).
    uint8_t marked[64];
    std::memset(marked, 0, sizeof(marked));
    const int numNonZero = pTu->asNumNonZero[iComp];
    assert(numNonZero > 0);
    int lastPos = 0;
    // The count bounds the walk; the block's end bounds it as well, so that a
    // count above the block's levels cannot read past it.
    for (int i = 0, found = 0; found < numNonZero && i < size * size; ++i) {
        if (pCoef[scan[i]]) {
            ++found;
            lastPos = i;
            marked[cgScan[i >> 4]] = 1;
        }
    }
    // Group 0 is always marked, because its flag is inferred and it always holds the DC position.
    marked[cgScan[0]] = 1;
    const int lastRaster = scan[lastPos];
    int lastX = lastRaster & (size - 1), lastY = lastRaster >> iLog2Size;
    // Vertical scan (index 2) codes the position with x and y swapped.
    if (iScanIdx == 2) EncodeLastSigPos(lastY, lastX, iLog2Size, chroma ? ~0u : 0u);
    else EncodeLastSigPos(lastX, lastY, iLog2Size, chroma ? ~0u : 0u);

    const int sigBase = chroma ? CTX_SIG_COEFF_CHROMA : CTX_SIG_COEFF_LUMA;
    const int lastGroup = lastPos >> 4;
    int prevG1 = 1;  // greater1 state at the end of the previous group with levels
    bool firstGroupWithLevels = true;
    for (int g = lastGroup; g >= 0; --g) {
        const int cgPos = cgScan[g];
        CheckCgPos(cgPos);
        const int gx = cgPos % groupsPerRow, gy = cgPos / groupsPerRow;
        const int right = gx + 1 < groupsPerRow ? marked[cgPos + 1] : 0;
        const int lower = gy + 1 < groupsPerRow ? marked[cgPos + groupsPerRow] : 0;
        // A coded-sub-block flag is sent only for groups between the first and last. The last
        // group and group 0 are inferred.
        if (g < lastGroup && g > 0) {
            e->EncodeBin(CTX_CODED_SUB_BLOCK + (chroma ? 2 : 0) + ((right | lower) ? 1 : 0), marked[cgPos]);
        }
        if (!marked[cgPos]) continue;

        // Levels of the group in reverse scan order, the last coefficient first.
        int levels[16];
        int count = 0;
        // The last coefficient is known to be nonzero, so no significance flag is coded for it,
        // and the walk starts one position before it.
        const int start = g == lastGroup ? (lastPos & 15) - 1 : 15;
        if (g == lastGroup) levels[count++] = pCoef[scan[lastPos]];
        const bool dcImplied = g < lastGroup && g > 0;
        const int prevCsbf = right + 2 * lower;
        for (int p = start; p >= 0; --p) {
            const int raster = scan[(g << 4) + p];
            const int v = pCoef[raster];
            if (p == 0 && dcImplied && count == 0) {
                levels[count++] = v;  // the only place left for the group's level
                break;
            }
            const int xC = raster & (size - 1), yC = raster >> iLog2Size;
            int sigCtx;
            // 4x4 blocks take their context from a fixed map. Larger blocks use the position
            // inside the group and which neighbour groups are marked.
            if (iLog2Size == 2) {
                sigCtx = g_chCtxIndMap[raster];
            } else if (raster == 0) {
                sigCtx = 0;
            } else {
                const int xp = xC & 3, yp = yC & 3;
                if (prevCsbf == 0) sigCtx = xp + yp == 0 ? 2 : (xp + yp < 3 ? 1 : 0);
                else if (prevCsbf == 1) sigCtx = yp == 0 ? 2 : (yp == 1 ? 1 : 0);
                else if (prevCsbf == 2) sigCtx = xp == 0 ? 2 : (xp == 1 ? 1 : 0);
                else sigCtx = 2;
                if (!chroma) {
                    if (cgPos > 0) sigCtx += 3;
                    sigCtx += iLog2Size == 3 ? (iScanIdx == 0 ? 9 : 15) : 21;
                } else {
                    sigCtx += iLog2Size == 3 ? 9 : 12;
                }
            }
            e->EncodeBin(sigBase + sigCtx, v != 0);
            if (v) levels[count++] = v;
        }
        if (count == 0) continue;  // group 0 without levels: its flags were all 0

        // Luma groups other than group 0 use context sets 2 and 3. A set moves up by one when the
        // previous group with levels ended with greater-1 state 0.
        int ctxSet = (!chroma && g > 0) ? 2 : 0;
        if (!firstGroupWithLevels && prevG1 == 0) ++ctxSet;
        firstGroupWithLevels = false;
        const int g1Base = (chroma ? CTX_GREATER1 + 16 : CTX_GREATER1) + 4 * ctxSet;
        int g1 = 1;
        int firstG1 = -1;
        // At most 8 greater-1 flags are coded per group.
        const int numG1 = count < 8 ? count : 8;
        for (int k = 0; k < numG1; ++k) {
            const int a = levels[k] < 0 ? -levels[k] : levels[k];
            const uint32_t flag = a > 1 ? 1 : 0;
            e->EncodeBin(g1Base + g1, flag);
            if (flag) {
                g1 = 0;
                if (firstG1 < 0) firstG1 = k;
            } else if (g1 > 0 && g1 < 3) {
                ++g1;
            }
        }
        // The final state carries over to the next group's context set.
        prevG1 = g1;
        if (firstG1 >= 0) {
            const int a = levels[firstG1] < 0 ? -levels[firstG1] : levels[firstG1];
            e->EncodeBin((chroma ? CTX_GREATER2 + 4 : CTX_GREATER2) + ctxSet, a > 2 ? 1 : 0);
        }
        uint32_t signs = 0;
        // Signs are packed with the first level in the highest bit, so they come out in level
        // order.
        for (int k = 0; k < count; ++k) signs = (signs << 1) | (levels[k] < 0 ? 1u : 0u);
        e->EncodeBinsBypass(signs, count);
        // Remainders are coded only when some level may exceed what the flags say: when a level
        // above 1 appeared, or when levels beyond the 8th exist.
        if (g1 == 0 || count > 8) {
            int rice = 0;
            int firstFlag = 1;
            for (int k = 0; k < count; ++k) {
                const int a = levels[k] < 0 ? -levels[k] : levels[k];
                // The base is 3 up to the first level above 1, then 2, and 1 beyond the 8th level.
                // For example, levels 1, 4, 2 give remainders only for 4 (1) and 2 (0).
                const int base = k < 8 ? 2 + firstFlag : 1;
                if (a >= base) {
                    EncodeAbsLevelRemain(static_cast<uint32_t>(a - base), rice);
                    // The Rice parameter grows when a level exceeds 3 << rice, up to a maximum of
                    // 4.
                    if (a > (3 << rice)) rice = rice + 1 < 4 ? rice + 1 : 4;
                }
                if (k < 8 && a >= 2) firstFlag = 0;
            }
        }
    }
    return 0;
}

}  // namespace h265_codec
