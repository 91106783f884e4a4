// CTB encoders: the per-CTB sequence of set-up, cache load, decision, cache
// store, loop filter and syntax, and its wavefront variant.
#include "ctbEncoder.h"

#include <new>
#include <type_traits>

#include "ctbCache.h"
#include "cuTree.h"
#include "lambdaTables.h"
#include "logError.h"
#include "mvdCostTable.h"
#include "quantTables.h"
#include "RcBase.h"
#include "refManager.h"

namespace h265_codec {

namespace {

// Deletes the object and nulls the pointer, so that a repeated call or a later check sees null.
template <typename T>
void deleteAndClear(T*& p) {
    delete p;
    p = nullptr;
}

// Returns qstep * k / 2048, rounded. For example, with a qstep of 64 and k = 160: (10240 + 1024)
// >> 11 = 5.
int skipThresh(int qp, int k) { return (static_cast<int>(g_qp2qstep[qp]) * k + 1024) >> 11; }

}  // namespace

CCtbEnc::CCtbEnc(TEncParam* param) : m_param(param) { init(); }

void CCtbEnc::init() {
    // Failures after the SBAC are only recorded, so every member that was built stays in place for
    // the destructor. reconfig() runs only when all of them succeeded.
    bool ok = true;
    m_pCtbInfo = createCtbInfo(m_param);
    if (!m_pCtbInfo) {
        LogError("bad pointer");
        return;  // nothing below can be made without the CTB state
    }
    TCabacBsBuf* firstBuf = m_param->pFrameInfo ? m_param->pFrameInfo->pSubstreamBuf : nullptr;
    m_pSbac = new (std::nothrow) CCtbSbac(m_param, m_pCtbInfo, firstBuf);
    // The bit counter is built from the SBAC's contexts, so nothing further is created without a
    // valid SBAC.
    if (!m_pSbac || !m_pSbac->isValid()) {
        LogError("bad pointer");
        deleteAndClear(m_pSbac);
        return;
    }
    m_pBitCounter = new (std::nothrow) CBitCounterRough(m_param, m_pCtbInfo, m_pSbac->GetContexts());
    if (!m_pBitCounter || !m_pBitCounter->isValid()) {
        LogError("bad pointer");
        ok = false;
    }
    m_apCtbMd[I_SLICE] = new (std::nothrow) CEncCtbMD(m_param, m_pCtbInfo, m_pBitCounter, I_SLICE);
    m_apCtbMd[P_SLICE] = new (std::nothrow) CEncCtbMD(m_param, m_pCtbInfo, m_pBitCounter, P_SLICE);
    if (!m_apCtbMd[I_SLICE] || !m_apCtbMd[P_SLICE] || !m_apCtbMd[I_SLICE]->isValid() ||
        !m_apCtbMd[P_SLICE]->isValid()) {
        LogError("bad pointer");
        ok = false;
    }
    m_pLoopFilter = new (std::nothrow) CLoopFilterCtb(m_param, m_pCtbInfo);
    if (!m_pLoopFilter || !m_pLoopFilter->isValid()) {
        LogError("bad pointer");
        ok = false;
    }
    // The four trees are selected in initCtb by 2 * isLastCtbRow + isLastCtbCol: interior CTB,
    // last column, last row, and last corner.
    void* trees = getMemBlock(static_cast<uint32_t>(4 * kNumCuInTree * sizeof(TCodingUnit)), m_param->pMemPool,
                              MEM_ARGS);
    if (!trees) {
        LogError("bad pointer");
        ok = false;
    } else {
        // No zero-fill here: reconfig() clears and sets up every node of the
        // four trees (the trees always reach depth 3) before any is read.
        static_assert(std::is_trivially_default_constructible<TCodingUnit>::value,
                      "coding-unit nodes are set up by reconfig(), not by a constructor");
        // All four trees share one pool block. The destructor frees them together through
        // m_apRootCu[0].
        TCodingUnit* nodes = new (trees) TCodingUnit[4 * kNumCuInTree];
        for (int t = 0; t < 4; ++t) m_apRootCu[t] = nodes + t * kNumCuInTree;
    }
    m_bValid = ok;
    if (ok) reconfig();
}

// The bit counter is deleted before the SBAC whose contexts it was built with. The CTB info is
// released last, because every member was made for it.
CCtbEnc::~CCtbEnc() {
    deleteAndClear(m_pBitCounter);
    deleteAndClear(m_pSbac);
    for (CEncCtbMD*& md : m_apCtbMd) deleteAndClear(md);
    deleteAndClear(m_pLoopFilter);
    if (m_apRootCu[0]) releaseMemBlock(m_apRootCu[0], MEM_ARGS);
    for (TCodingUnit*& root : m_apRootCu) root = nullptr;
    destroyCtbInfo(m_pCtbInfo);
    m_pCtbInfo = nullptr;
}

void CCtbEnc::reconfig() {
    // Does nothing until both the trees and the CTB state exist.
    if (!m_apRootCu[0] || !m_pCtbInfo) return;
    InitCuGroupInfos(m_param, m_apRootCu, m_pCtbInfo);
    if (m_pLoopFilter) m_pLoopFilter->reconfig();
}

// Points the SBAC at a new output buffer and restarts writing at the buffer's first byte.
void CCtbEnc::prefetch(TCabacBsBuf* buf) {
    if (!m_pSbac) return;
    m_pSbac->SetBsBuf(buf);
    m_pSbac->GetEngine()->WritePos() = buf->pBufStart;
}

uint8_t* CCtbEnc::writePos() const { return m_pSbac ? m_pSbac->GetEngine()->getOutPtr() : nullptr; }

CEncCtbMD* CCtbEnc::decider() const { return m_apCtbMd[m_param->eSliceType == I_SLICE ? I_SLICE : P_SLICE]; }

// With at most one reference there is no ref_idx to code, and its cost is 0. Otherwise each index
// costs the counted bits, for up to 16 entries.
void CCtbEnc::calcRefIdxCost(int list) {
    tME* me = m_pCtbInfo->pMe;
    const int n = m_param->pRefPicList ? m_param->pRefPicList->aiNumRefIdx[list] : 0;
    if (n <= 1) {
        me->uiRefIdxBits[list][0] = 0;
        return;
    }
    for (int i = 0; i < n && i < 16; ++i) me->uiRefIdxBits[list][i] = m_pBitCounter->CountRefIdx(i, n);
}

void CCtbEnc::initCtb(int qp) {
    TCtbInfo* info = m_pCtbInfo;
    const TEncParam* p = m_param;
    // The QP in force: a wavefront row's rate estimate, else the parameters'.
    // The adaptive QP replaces it only when the stream carries a cu_qp_delta;
    // without one a decoder codes every CTB at the slice QP.
    const int ratedQp = m_iCtbQp >= 0 ? m_iCtbQp : p->iQp;
    int iQp = p->iQualityFactor > 0 && p->bCuQpDelta ? qp : ratedQp;
    // The QP is clamped to 0..51. The chroma QP is then looked up from it.
    iQp = iQp < 0 ? 0 : (iQp > 51 ? 51 : iQp);
    info->iQp = iQp;
    info->iQpC = g_ucChromaScale[iQp];
    // Without cu_qp_delta there is no delta to send, so the delta counts as already done.
    info->bDQpDone = !p->bCuQpDelta;
    info->iCodedQp = iQp;
    // The delta is measured from iPrevQp. onTaskStartCommon sets iPrevQp, and codeCtbSyntax
    // advances it.
    info->iDQp = info->iCodedQp - info->iPrevQp;
    info->tCuListHead.bCodedInCtb = false;
    H265_GetBaseQuantParam(iQp, p->eSliceType, &info->tQuantParamY);
    H265_GetBaseQuantParam(info->iQpC, p->eSliceType, &info->tQuantParamC);
    const TAddr* addr = info->pCurAddr;
    info->bLeftCtbAvail = addr->ctbX != 0;
    info->bTopCtbAvail = addr->ctbY != 0;
    // The tree matching the CTB's position is used, so that edge CTBs use trees built for their
    // clipped size.
    info->pRootCu = m_apRootCu[2 * addr->isLastCtbRow + addr->isLastCtbCol];
    m_pBitCounter->InitRdCtxOnCtb();
    // Both lambda tables are indexed by QP. A table that is absent yields 0.
    info->iSqrtLambda = p->pSqrtLambdaRow ? p->pSqrtLambdaRow[iQp] : 0;
    info->pMe->iSqrtLambda = info->iSqrtLambda;
    info->iLambda = p->pLambdaRow ? p->pLambdaRow[iQp] : 0;
    m_pBitCounter->InitModeIntraCostOnCtbStart();
    // The rest of this set-up is needed only for inter coding.
    if (p->eSliceType == I_SLICE) return;

    // Entries 1 to 4 are luma skip thresholds at the luma QP. Entries 5 to 8 are chroma thresholds
    // at the chroma QP, each with its own factor.
    info->aiSkipThresh[4] = skipThresh(iQp, 90);
    info->aiSkipThresh[3] = skipThresh(iQp, 160);
    info->aiSkipThresh[2] = skipThresh(iQp, 305);
    info->aiSkipThresh[1] = skipThresh(iQp, 305);
    info->aiSkipThresh[8] = skipThresh(info->iQpC, 320);
    info->aiSkipThresh[7] = skipThresh(info->iQpC, 320);
    info->aiSkipThresh[6] = skipThresh(info->iQpC, 320);
    info->aiSkipThresh[5] = skipThresh(info->iQpC, 500);
    tME* me = info->pMe;
    if (p->pMvdCostSet && p->pMvdCostTable) {
        const int n = p->pMvdCostTable->iNumEntries;
        // Selects the row for this QP and moves to its centre, so that the cost table can be
        // indexed by signed MVD.
        me->pMvdCost = p->pMvdCostSet + static_cast<ptrdiff_t>(iQp) * n + n / 2;
    }
    me->uiMvpIdxBits[0] = m_pBitCounter->CountMvp(0);
    me->uiMvpIdxBits[1] = m_pBitCounter->CountMvp(1);
    calcRefIdxCost(0);
    calcRefIdxCost(1);
}

uint32_t CCtbEnc::codeCtbSyntax() {
    const uint32_t r = m_pSbac->processCtbSbac();
    TCtbInfo* info = m_pCtbInfo;
    // iPrevQp advances only after a delta has actually been coded in this CTB.
    if (m_param->bCuQpDelta && info->bDQpDone) info->iPrevQp = info->iCodedQp;
    return r;
}

// The CTB steps run in a fixed order. The decision reads the loaded cache, the loop filter and the
// syntax read the decision, and the store happens before filtering.
uint32_t CCtbEnc::processOneCtb(TAddr* addr, int qp) {
    m_pCtbInfo->pCurAddr = addr;
    initCtb(qp);
    CtbCacheLoad(m_pCtbInfo, m_param);
    decider()->processCtb();
    CtbCacheStore(m_pCtbInfo, m_param);
    m_pLoopFilter->Execute();
    const uint32_t r = codeCtbSyntax();
    // Under rate control, the QP predictor is copied back to the parameters for the next CTB.
    if (m_param->bRcEnable) m_param->iPrevQp = m_pCtbInfo->iPrevQp;
    if (m_param->pRcPlugin) m_param->pRcPlugin->RCUpdateCTU();
    return r;
}

// The QP predictor of a task starts at the slice QP. The decider and loop filter reset their
// per-task state.
void CCtbEnc::onTaskStartCommon(TAddr*, int sliceQp) {
    m_pCtbInfo->iPrevQp = sliceQp;
    decider()->InitOnTaskStart();
    m_pLoopFilter->InitOnTaskStart();
}

void CCtbEnc::onTaskStart(TAddr* first) {
    ctbCacheInitOnTaskStart(m_pCtbInfo, m_param);
    TCabacBsBuf* buf = m_pSbac->GetBsBuf();
    m_pSbac->GetEngine()->initSlice(m_param->eSliceType, m_param->iQp, buf->pBufStart, buf->pBufEnd);
    onTaskStartCommon(first, m_param->iQp);
}

void CCtbEnc::onTaskFinish(TAddr* last) {
    CCtbSbacEngine* engine = m_pSbac->GetEngine();
    // After a CTB that does not end the slice, a terminating bit of 1 is written before the flush.
    if (!last->isLastCtbInSlice) engine->EncodeTerminatingBit(1);
    engine->EncodeFlush();
    TCabacBsBuf* buf = m_pSbac->GetBsBuf();
    // The substream size is the number of bytes the engine wrote from the buffer start.
    buf->iBsSize = static_cast<int32_t>(engine->getOutPtr() - buf->pBufStart);
}

CCtbEncWpp::CCtbEncWpp(TEncParam* param) : CCtbEnc(param), m_pFrameInfo(param->pFrameInfo) { (void)m_pFrameInfo; }

// Copying builds a fresh encoder from the same parameters. No state is shared with `other`.
CCtbEncWpp::CCtbEncWpp(const CCtbEncWpp& other) : CCtbEncWpp(other.m_param) {}

void CCtbEncWpp::waitForTopRightCtb(const TAddr* addr) {
    // Row y - 1 has published ctbX + 2 CTBs: its above-right CTB has stored
    // its bottom lines (and for ctbX = 0 the second CTB its contexts).
    waitWppRowProgress(m_param->pFrameInfo, addr->ctbY - 1, addr->ctbX + 2);
}

uint32_t CCtbEncWpp::processOneCtb(TAddr* addr, int qp) {
    TCtbInfo* info = m_pCtbInfo;
    TFrameInfo* frame = m_param->pFrameInfo;
    info->pCurAddr = addr;
    // With cu_qp_delta, each row's QP prediction starts at frameQP, because the row above's
    // predictor is not carried over.
    if (m_param->bCuQpDelta && addr->ctbX == 0) info->iPrevQp = frameQP;
    initCtb(qp);
    CtbCacheLoad_NonWait(info, m_param);
    waitForTopRightCtb(addr);
    // The wait sits between the two load halves, so the source copy overlaps the time spent
    // waiting for the row above.
    CtbCacheLoad_WaitTopRight(info, m_param);
    decider()->processCtb();
    const int row = addr->ctbY;
    uint32_t r;
    // After the second CTB of a row, the contexts are saved before progress is published. The next
    // row's wait for progress 2 therefore also covers the saved contexts it starts from.
    if (addr->ctbX == 1) {
        CtbCacheStore(info, m_param);
        m_pLoopFilter->Execute();
        r = m_pSbac->processCtbSbac();
        m_pSbac->GetEngine()->saveContext(frame->pWppCtxBuf);
        publishWppRowProgress(frame, row, readWppRowProgress(frame, row) + 1);
    } else {
        // In other columns, progress is published as soon as the bottom lines are stored. The row
        // below can then continue while this CTB finishes.
        CtbCacheStore_NeededByBtm(info, m_param);
        publishWppRowProgress(frame, row, readWppRowProgress(frame, row) + 1);
        CtbCacheStore_NonWait(info, m_param);
        m_pLoopFilter->Execute();
        r = m_pSbac->processCtbSbac();
    }
    if (m_param->bCuQpDelta && info->bDQpDone) info->iPrevQp = info->iCodedQp;
    return r;
}

void CCtbEncWpp::onTaskStart(TAddr* first) {
    // The parameters' iQp may be moved by another row's rate control: the
    // row starts from the picture's slice QP.
    onTaskStartCommon(first, frameQP);
    TCabacBsBuf* buf = m_pSbac->GetBsBuf();
    CCtbSbacEngine* engine = m_pSbac->GetEngine();
    // Row 0 has nothing to wait for and starts from freshly initialised contexts.
    if (first->ctbY == 0) {
        engine->initSlice(m_param->eSliceType, frameQP, buf->pBufStart, buf->pBufEnd);
        return;
    }
    waitForTopRightCtb(first);
    // A picture one CTB wide never saves contexts at its second CTB, so its rows start from fresh
    // contexts.
    if (m_param->iPicWidthbyCtb >= 2) {
        engine->initSliceWPP(m_param->pFrameInfo->pWppCtxBuf, buf->pBufStart, buf->pBufEnd);
    } else {
        engine->initSlice(m_param->eSliceType, frameQP, buf->pBufStart, buf->pBufEnd);
    }
}

}  // namespace h265_codec
