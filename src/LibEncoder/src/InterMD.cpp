// The P-slice CU decider: skip decision with the early-skip test, the inter
// 2Nx2N trial with its motion search, residual decision and reconstruction,
// and the intra trial of P CUs.
#include "InterMD.h"

#include <algorithm>
#include <new>
#include <utility>

#include "InterME_DIAMOND.h"
#include "InterPrediction.h"
#include "IntraMD.h"
#include "MotionEstimate.h"
#include "earlySkip.h"
#include "encGlobeVar.h"
#include "encSubMe.h"
#include "frameInfo.h"
#include "logError.h"
#include "mvCandidates.h"
#include "pixel.h"
#include "quant.h"
#include "refManager.h"
#include "transform.h"

namespace h265_codec {

namespace {

// Starting value of a best cost. A candidate or reference replaces it only with a strictly smaller
// cost, so when nothing is evaluated this value is what comes out.
constexpr uint32_t kCostNotEvaluated = 0xFFFFFFF;

// Resets a result to a plain inter 2Nx2N CU (no merge, part mode 0, every cbf bit clear) and
// records which ping-pong buffer its prediction uses. Each trial calls it before filling the
// result, so flags from an earlier trial do not leak in.
inline void fillInterResult(TMdResult* md, int pingpang) {
    md->bMergeFlag = 0;
    md->bPuMergeFlag = 0;
    md->bInterFlag = 1;
    md->ucPartMode = 0;
    ClearCbf(md->cbf);
    md->pingpangIdx = static_cast<int8_t>(pingpang);
}

// Copies a merge candidate's motion for both lists into the PU. The MVP index and the predictor
// are left as they are.
inline void takeMotion(TPredUnit* pu, const TMVCand& cand) {
    pu->mv = cand.mv;
    pu->mvL1 = cand.mvL1;
    pu->cInterDir = cand.cInterDir;
    pu->cRefIdx = cand.cRefIdx;
    pu->cRefIdxL1 = cand.cRefIdxL1;
}

// Floor of a quarter-sample component to full samples inside [lo, hi].
inline bool fullSampleInside(int16_t quarter, int16_t lo, int16_t hi) {
    // The arithmetic shift rounds negative values down too: -5 quarter samples gives -2, not -1.
    const int full = quarter >> 2;
    return full >= lo && full <= hi;
}

// comp 0, 1 and 2 select the Y, U and V masks, and bit is the TU's position within that mask.
inline void setCbfBit(CbfType& cbf, int comp, int bit) {
    uint16_t* masks[3] = {&cbf.cbfY, &cbf.cbfU, &cbf.cbfV};
    *masks[comp] = static_cast<uint16_t>(*masks[comp] | (1u << bit));
}

}  // namespace

// Places the PU in the picture, with CTBs 64 samples wide. It then sets the full-sample vector
// window that keeps the whole block inside the picture. Example: picture width 1920 and a 64-wide
// PU at x 1856 give iMinMvX -1856 and iMaxMvX 0. It also clears the PU merge flag.
void initMotionSearch(TEncParam* param, TPredUnit* pu, tME* me, TCtbInfo* ctbInfo) {
    pu->bPuMergeFlag = 0;
    pu->iAbsX = 64 * ctbInfo->pCurAddr->ctbX + pu->ucPuX;
    pu->iAbsY = 64 * ctbInfo->pCurAddr->ctbY + pu->ucPuY;
    me->iMinMvX = static_cast<int16_t>(-pu->iAbsX);
    me->iMaxMvX = static_cast<int16_t>(param->iPicWidth - pu->iAbsX - (1 << pu->ucLog2Width));
    me->iMinMvY = static_cast<int16_t>(-pu->iAbsY);
    me->iMaxMvY = static_cast<int16_t>(param->iPicHeight - pu->iAbsY - (1 << pu->ucLog2Height));
}

// If the intra decider cannot be made, the error is logged and the pointer stays null. processCuMd
// then skips the intra trial of P CUs.
CInterMD::CInterMD(TEncParam* param, TCtbInfo* ctbInfo, CBitCounterRough* bitCounter)
    : CEncCuMd(param, ctbInfo, bitCounter) {
    m_pIntraMd = CIntraMDFullSearch::createIntraMd(param, ctbInfo, bitCounter, false);
    if (!m_pIntraMd) LogError("bad pointer");
    init();
}

CInterMD::~CInterMD() { CEncCuMd::destroyCuMd(m_pIntraMd); }

// iMeMethod 1 selects ContentMe, which runs the diamond and then a cross search while its cost
// stays high; any other value selects the diamond alone. The square sub-sample functions are set
// only with bFastSubPelMe. motionSearchL0 uses them only then, and otherwise calls the ME record's
// pfSubPelMe.
void CInterMD::init() {
    m_pfnSkipDecision = &CInterMD::skipFastDecision;
    m_pfnIntegerMe = m_pParam->iMeMethod == 1 ? ContentMe : InterMeDia;
    m_pCtbInfo->pMe->pfSubPelMe = subMeSquare;
    if (m_pParam->bFastSubPelMe) {
        m_pfnSubMeHpel = SubMeHpel_Fast;
        m_pfnSubMeQpel = SubMeQpel;
        m_pfnSubMeSquare = SubMeSquare;
    }
    m_pfnMeInitPoint = MeInitPoint;
    m_pfnPredictPu = InterpolatePu;
    m_pfnPredictPuCopyLuma = InterpolatePuCopyLuma;
    m_pfnPredictByDir = g_interpolationPuFuncs;
}

// Reads the current list-0 size, so it must run again whenever that size changes, before the CUs
// that rely on it. With more than one reference the multi-reference merge and MVP builders are
// used. Otherwise GetMergeMvpCandsForP_SingleRef and GetMvpCandsForP_null are used.
void CInterMD::initOnTaskStart() {
    if (m_pParam->pRefPicList->aiNumRefIdx[0] > 1) {
        m_pfnGetMergeCands = GetMergeCandsForP;
        m_pfnGetMvpCands = GetMvpCandsForP;
    } else {
        m_pfnGetMergeCands = GetMergeMvpCandsForP_SingleRef;
        m_pfnGetMvpCands = GetMvpCandsForP_null;
    }
}

int32_t CInterMD::earlySkipDecision(TCodingUnit* cu) { return (this->*m_pfnSkipDecision)(cu); }

// Tries up to five merge candidates as skip CUs. Each is costed as the luma and both chroma SSEs
// of source against prediction, plus the skip-mode bits. Each candidate that becomes best flips
// the ping-pong buffer, so the next one predicts into the other buffer and the best prediction
// survives. Returns 1 when some candidate passed the early-skip test in all three components, else
// 0.
int32_t CInterMD::skipFastDecision(TCodingUnit* cu) {
    const int log2N = cu->ucLog2Size;
    TPredUnit* pu = cu->pPu2Nx2N;
    TMdResult* tmp = cu->pTmpMdRt;

    // Skip trials use their own buffer pair per depth: 4 and 5 at depth 0, 6 and 7 at depth 1.
    // This keeps them apart from the pair starting at 0 that processCuMd uses.
    m_iCurPingpang = 4 + 2 * cu->ucDepth;
    fillInterResult(tmp, m_iCurPingpang);
    // A 64x64 CU is coded with 32x32 TUs; a smaller CU uses one TU of its own size.
    tmp->ucTuLog2Size = static_cast<uint8_t>(log2N == 6 ? 5 : log2N);
    getPingpangBufToUse(cu, m_iCurPingpang);

    // This path does not call initMotionSearch, so the absolute position used by the merge builder
    // and by the window below is set here.
    pu->iAbsX = 64 * m_pCtbInfo->pCurAddr->ctbX + pu->ucPuX;
    pu->iAbsY = 64 * m_pCtbInfo->pCurAddr->ctbY + pu->ucPuY;
    m_pfnGetMergeCands(pu, m_pParam);

    // Candidates whose block starts more than 67 samples outside the picture
    // (measured in full samples, rounded down) are not tried.
    const int16_t minX = static_cast<int16_t>(-67 - pu->iAbsX);
    // Example: at iAbsX 0, a list-0 x of -268 quarter samples rounds down to -67 and is tried,
    // while -272 rounds down to -68 and is skipped.
    const int16_t maxX = static_cast<int16_t>(m_pParam->iPicWidth + 3 - pu->iAbsX);
    const int16_t minY = static_cast<int16_t>(-67 - pu->iAbsY);
    const int16_t maxY = static_cast<int16_t>(m_pParam->iPicHeight + 3 - pu->iAbsY);

    uint32_t best = kCostNotEvaluated;
    int bestIdx = 0;
    int32_t early = 0;
    const int numCand = std::min<int>(pu->cNumMergeCand, 5);
    for (int k = 0; k < numCand; ++k) {
        pu->cMergeIdx = static_cast<int8_t>(k);
        // Every candidate counts its bits from the same saved contexts, not from those left by the
        // previous candidate.
        m_pBitCounter->LoadRdCtxToUse(log2N);
        takeMotion(pu, pu->aMergeCand[k]);
        bool inside = true;
        if (pu->cInterDir & 1)
            inside = inside && fullSampleInside(pu->mv.x, minX, maxX) && fullSampleInside(pu->mv.y, minY, maxY);
        if (pu->cInterDir & 2)
            inside = inside && fullSampleInside(pu->mvL1.x, minX, maxX) && fullSampleInside(pu->mvL1.y, minY, maxY);
        // P-slice candidates are list 0 only; anything without a predictor
        // is not tried.
        const InterPredictPuFunc predict = m_pfnPredictByDir[pu->cInterDir & 3];
        if (!inside || !predict) continue;

        uint8_t** pred = cu->pPredBufToUse;
        predict(pred, m_pParam, pu, m_pCtbCache);
        // Luma uses the SSE kernel for the CU size and chroma the kernel for half that size. Both
        // planes have CTB-wide strides.
        const uint32_t cost = g_sse_Function[log2N - 2](cu->apSrc[0], pred[0], kCtbSize, kCtbSize) +
                              g_sse_Function[log2N - 3](cu->apSrc[1], pred[1], kCtbSizeC, kCtbSizeC) +
                              g_sse_Function[log2N - 3](cu->apSrc[2], pred[2], kCtbSizeC, kCtbSizeC) +
                              m_pBitCounter->CountSkipMode(cu);
        // The test is strictly smaller, so among equal costs the earlier candidate stays.
        if (cost < best) {
            // The transform-domain test runs on candidates that become the
            // best so far, until one passes; chroma only after luma passed.
            if (!early)
                early = earlyskipCheck(cu, pred[0], 0) && earlyskipCheck(cu, pred[1], 1) &&
                        earlyskipCheck(cu, pred[2], 2);
            // SwitchRdCtxPingpBuf keeps the new best's contexts, just as the buffer flip keeps its
            // prediction.
            m_iCurPingpang ^= 1;
            getPingpangBufToUse(cu, m_iCurPingpang);
            bestIdx = k;
            best = cost;
            m_pBitCounter->SwitchRdCtxPingpBuf(log2N);
        }
    }

    // The best prediction lies in the buffer before the last flip. If no candidate was tried,
    // candidate 0's motion is loaded and best stays kCostNotEvaluated. The CU's best result then
    // changes only if its cost is still higher.
    tmp->pingpangIdx = static_cast<int8_t>(m_iCurPingpang ^ 1);
    pu->cMergeIdx = static_cast<int8_t>(bestIdx);
    tmp->bMergeFlag = 1;
    takeMotion(pu, pu->aMergeCand[bestIdx]);

    if (best < cu->uiBestCost) {
        cu->uiBestCost = best;
        // The swap makes the skip result the CU's best, and the old best becomes the scratch
        // result for the next trial.
        std::swap(cu->pTmpMdRt, cu->pBestMdRt);
    }
    return early;
}

// Runs the early-skip kernel over one component in square blocks and fails at the first block that
// does not pass. c separates luma from chroma: chroma is half size, and its thresholds follow the
// five luma ones. Example: a 16x16 CU uses table index 2 for luma, and index 1 with threshold
// entry 6 for its 8x8 chroma.
int32_t CInterMD::earlyskipCheck(TCodingUnit* cu, uint8_t* plane, int comp) {
    const int c = comp ? 1 : 0;
    const int size = (1 << cu->ucLog2Size) >> c;
    const int k = cu->ucLog2Size - c - 2;
    const int block = g_iEarlySkipBlockSize[k];
    const EarlySkipCheckFunc kernel = g_pfEarlySkipCheckFuncs[k];
    const int32_t threshold = m_pCtbInfo->aiSkipThresh[k + 5 * c];
    const int stride = kCtbSize >> c;
    const uint8_t* src = cu->apSrc[comp];
    // Sub-sample plane 0 of the CTB cache is borrowed as the kernel's scratch.
    int16_t* scratch = reinterpret_cast<int16_t*>(m_pCtbCache->aSubPelPlane[0]);
    for (int y = 0; y < size; y += block)
        for (int x = 0; x < size; x += block) {
            const int offset = y * stride + x;
            if (!kernel(src + offset, plane + offset, stride, stride, threshold, scratch)) return 0;
        }
    return 1;
}

// Runs the inter 2Nx2N trial against the CU's best so far, which is the skip result when skip ran.
// The intra trial follows only if that best result codes a residual. A winning skip has every cbf
// bit clear, so intra is not tried after it. Returns the CU's final best cost.
uint32_t CInterMD::processCuMd(TCodingUnit* cu) {
    m_iCurPingpang = 0;
    m_uiBestCost = cu->uiBestCost;
    checkInterPu2Nx2N(cu);
    if (CbfWord(cu->pBestMdRt->cbf) != 0 && m_pIntraMd) m_pIntraMd->processCuMd(cu);
    const TMdResult* best = cu->pBestMdRt;
    if (best->bMergeFlag || best->bPuMergeFlag) {
        // The inter trial overwrote the PU's motion: the skip's comes back.
        TPredUnit* pu = cu->pPu2Nx2N;
        takeMotion(pu, pu->aMergeCand[pu->cMergeIdx]);
    }
    return cu->uiBestCost;
}

// Motion search must come before CountInterCuPu, because the header bits depend on the motion it
// finds. tuDecision restarts its bit count from those header bits.
uint32_t CInterMD::checkInterPu2Nx2N(TCodingUnit* cu) {
    fillInterResult(cu->pTmpMdRt, m_iCurPingpang);
    getPingpangBufToUse(cu, m_iCurPingpang);
    m_pBitCounter->LoadRdCtxToUse(cu->ucLog2Size);
    m_iPartMode = 0;
    motionSearch(cu, cu->pPu2Nx2N);
    m_uiHeaderBits = m_pBitCounter->CountInterCuPu(cu);
    tuDecision(cu);
    return m_uiBestCost;
}

// Sets the PU's window and runs the list-0 search from sub-sample plane base 2. It then writes the
// chosen motion's prediction into buffer set 2, which tuDecision and reconstruct read. Only the
// non-fast path passes the ME record to its predictor.
void CInterMD::motionSearch(TCodingUnit* cu, TPredUnit* pu) {
    tME* me = m_pCtbInfo->pMe;
    initMotionSearch(m_pParam, pu, me, m_pCtbInfo);
    pu->pSrc = cu->apSrc[0] + pu->sLumaOffset;
    me->cSubPelList = 0;
    me->cSubPelPlaneBase = 2;

    motionSearchL0(pu);

    m_iPredPingpang = 2;
    uint8_t* const* set = cu->apPredBuf[m_iPredPingpang];
    uint8_t* dst[3] = {set[0] + pu->sLumaOffset, set[1] + pu->sChromaOffset, set[2] + pu->sChromaOffset};
    if (m_pParam->bFastSubPelMe)
        m_pfnPredictPu(dst, m_pParam, pu, m_pCtbCache);
    else
        m_pfnPredictPuCopyLuma(dst, m_pParam, pu, m_pCtbCache, me);
}

// For each list-0 reference, it builds MVP candidates and a start point, runs the full-sample
// search and the sub-sample refinement, then adds that reference's index bits. The strictly
// cheapest reference wins, so ties keep the lower index. Its vector, reference index and MVP go
// into the PU, and its cost is returned.
uint32_t CInterMD::motionSearchL0(TPredUnit* pu) {
    tME* me = m_pCtbInfo->pMe;
    pu->cInterDir = 1;
    me->iRefList = 0;
    uint32_t best = kCostNotEvaluated;
    int step = 2;
    const int list = me->cSubPelList;
    int8_t keptPlane = me->acSubPelPlane[list];
    int32_t keptOffset = me->aiSubPelOffset[list];
    const int numRef = m_pParam->pRefPicList->aiNumRefIdx[0];
    for (int r = 0; r < numRef; ++r) {
        me->iRefIdx = r;
        m_pfnGetMvpCands(pu, m_pParam, r, 0);
        m_pfnMeInitPoint(m_pParam, m_pCtbInfo, pu, me, false);
        m_pfnIntegerMe(m_pParam, m_pCtbInfo, pu, me);
        if (m_pParam->bFastSubPelMe && m_pfnSubMeSquare)
            m_pfnSubMeSquare(pu, me, m_pCtbCache, m_pfnSubMeHpel, m_pfnSubMeQpel);
        else
            me->pfSubPelMe(pu, me, m_pCtbCache);
        const uint32_t cost = me->uiMeCost + me->uiRefIdxBits[0][r];
        me->uiMeCost = cost;
        if (cost < best) {
            // The next reference's real-filter blocks go into the other pair
            // of planes, so this winner's block survives.
            me->cSubPelPlaneBase = static_cast<int8_t>(me->cSubPelPlaneBase + step);
            // The base alternates: it becomes 4 after the first winner, returns to 2 after the
            // next, and so on.
            step = -step;
            keptPlane = me->acSubPelPlane[list];
            keptOffset = me->aiSubPelOffset[list];
            pu->mv = me->mvBest;
            pu->cRefIdx = static_cast<int8_t>(r);
            pu->cMvpIdx = static_cast<int8_t>(me->iMvpIdx);
            pu->mvPred = pu->aMvpCand[me->iMvpIdx];
            best = cost;
        }
    }
    // The winner's plane and offset are put back, since later references overwrote them.
    me->acSubPelPlane[list] = keptPlane;
    me->aiSubPelOffset[list] = keptOffset;
    return best;
}

// Computes the residual of the whole CU, then reconstructs each TU per component. The cost is the
// distortion plus the header and TU-tree bits times lambda, with the bit count first shifted down
// by 15. For example, 3 << 15 with lambda 100 adds 300. The result replaces the CU's best only
// when strictly cheaper.
uint32_t CInterMD::tuDecision(TCodingUnit* cu) {
    const int log2N = cu->ucLog2Size;
    uint8_t* const* pred = cu->apPredBuf[m_iPredPingpang];
    int16_t* const* resi = m_pCtbCache->apWork;
    g_calc_residual_funcs[log2N - 2](resi[0], cu->apSrc[0], pred[0], kCtbSize);
    g_calc_residual_funcs[log2N - 3](resi[1], cu->apSrc[1], pred[1], kCtbSizeC);
    g_calc_residual_funcs[log2N - 3](resi[2], cu->apSrc[2], pred[2], kCtbSizeC);

    // A 64x64 CU splits once into four 32x32 TUs, so the loop below runs four times; otherwise it
    // runs once.
    const int depth = log2N == 6 ? 1 : 0;
    TMdResult* tmp = cu->pTmpMdRt;
    // The result is reset again because reconstruct sets cbf bits in it.
    fillInterResult(tmp, m_iCurPingpang);
    tmp->ucPartMode = static_cast<uint8_t>(m_iPartMode);
    getPingpangBufToUse(cu, m_iCurPingpang);
    tmp->ucTuLog2Size = static_cast<uint8_t>(log2N - depth);

    // Each component's pointer walks its level buffer, and reconstruct advances it by the TU's
    // area.
    int16_t* levels[3] = {cu->pResiBufToUse[0], cu->pResiBufToUse[1], cu->pResiBufToUse[2]};
    uint32_t dist = 0;
    TTransUnit* tus = tmp->pTuByDepth[depth];
    for (int i = 0; i < (1 << (2 * depth)); ++i) {
        TTransUnit* tu = &tus[i];
        for (int c = 0; c < 3; ++c) {
            tu->abTransSkip[c] = 0;
            tu->abBitsCached[c] = 0;
        }
        for (int c = 0; c < 3; ++c) dist += reconstruct(cu, tu, c, levels[c]);
    }

    m_pBitCounter->SetBitCount(m_uiHeaderBits);
    m_pBitCounter->CountTuTree(cu);
    const uint32_t bits = m_pBitCounter->GetBitCount();
    const uint32_t cost = dist + (bits >> 15) * static_cast<uint32_t>(m_pCtbInfo->iLambda);
    if (cost < cu->uiBestCost) {
        m_iCurPingpang ^= 1;
        m_uiBestCost = cost;
        cu->uiBestCost = cost;
        std::swap(cu->pTmpMdRt, cu->pBestMdRt);
        m_pBitCounter->SwitchRdCtxPingpBuf(log2N);
    }
    return m_uiBestCost;
}

// Transforms and quantises one TU component. With no nonzero level, the prediction becomes the
// reconstruction. Otherwise it dequantises, inverse transforms onto the prediction, and counts the
// levels' bits to decide whether they stay. Returns the SSE of what is kept, and advances levels
// past this TU either way.
uint32_t CInterMD::reconstruct(TCodingUnit* cu, TTransUnit* tu, int comp, int16_t*& levels) {
    const int c = comp ? 1 : 0;
    const int L = c ? tu->ucLog2SizeC : tu->ucLog2Size;
    const int n = 1 << L;
    const int stride = kCtbSize >> c;
    const int offset = c ? tu->sChromaOffset : tu->sLumaOffset;
    const int resiOffset = c ? tu->sChromaOffsetCu : tu->sLumaOffsetCu;
    const QuantParam& q = c ? m_pCtbInfo->tQuantParamC : m_pCtbInfo->tQuantParamY;
    const int cuWidth = (1 << cu->ucLog2Size) >> c;
    const uint32_t lambda = static_cast<uint32_t>(m_pCtbInfo->iLambda);

    uint8_t* src = cu->apSrc[comp] + offset;
    uint8_t* pred = cu->apPredBuf[m_iPredPingpang][comp] + offset;
    uint8_t* rec = cu->pPredBufToUse[comp] + offset;
    int16_t* resi = m_pCtbCache->apWork[comp] + resiOffset;
    int16_t* scratch0 = reinterpret_cast<int16_t*>(m_pCtbCache->aSubPelPlane[0]);
    int16_t* scratch1 = reinterpret_cast<int16_t*>(m_pCtbCache->aSubPelPlane[1]);
    int16_t* lv = levels;
    levels += c ? tu->sAreaC : tu->sArea;

    // Inter blocks use the DCT at every size, the 4x4 one included.
    g_H265_2dDct_Func[L - 1](resi, lv, cuWidth, n, scratch0);
    const int shift = q.iQuantShift - L;
    const int add = q.iRoundFactor << (shift - 9);
    const int32_t k = g_QuantFuncs[L - 2](lv, lv, n, static_cast<int16_t>(q.iQuantScale), add, shift);
    tu->asNumNonZero[comp] = static_cast<int16_t>(k);
    // DC-only means exactly one nonzero level, and that level is the first.
    tu->abDcOnly[comp] = (k == 1 && lv[0] != 0) ? 1 : 0;

    const SseFunc sse = g_sse_Function[L - 2];
    // With no levels, the cbf bit stays clear and the prediction is copied as the reconstruction.
    if (k == 0) {
        g_blkcpy_u8_align_funcs[L - 2](rec, pred, stride, stride);
        return sse(src, pred, stride, stride);
    }

    const int dqShift = L + q.iDeQuantShiftOffset;
    g_DeQuantFuncs[L - 2](lv, scratch0, n, static_cast<int16_t>(q.iDeQuantScale), 1 << (dqShift - 1), dqShift);
    g_H265_2dIDct_Func[L - 1](scratch0, rec, pred, n, stride, stride, scratch1);
    const uint32_t distRec = sse(src, rec, stride, stride);

    // The contexts are saved before counting, so they can be restored if the levels are dropped.
    m_pBitCounter->ResetBitCount();
    m_pBitCounter->ReservRdCtx(cu->ucLog2Size);
    m_pBitCounter->CountCbfFlag(tu, 1, comp);
    m_pBitCounter->EncodeCoeffNxN(lv, tu, tu->aucScanIdx[0][0], L, comp);
    const uint32_t rate = (m_pBitCounter->GetBitCount() >> 15) * lambda;
    const uint32_t distPred = sse(src, pred, stride, stride);

    // The levels stay when they save more distortion than half their rate
    // costs, with one lambda of slack for the cbf flag they set.
    if (distRec + (rate >> 1) <= distPred + lambda) {
        setCbfBit(cu->pTmpMdRt->cbf, comp, tu->ucCbfShift);
        return distRec;
    }
    // When the levels are dropped, counts and cached bits are cleared and the contexts restored,
    // so the TU codes no residual and reconstructs as its prediction.
    tu->abDcOnly[comp] = 0;
    tu->asNumNonZero[comp] = 0;
    tu->auiCachedBits[comp] = 0;
    m_pBitCounter->RestoreRdCtx(cu->ucLog2Size);
    g_blkcpy_u8_align_funcs[L - 2](rec, pred, stride, stride);
    return distPred;
}

}  // namespace h265_codec
