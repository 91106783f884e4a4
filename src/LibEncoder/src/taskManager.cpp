// Task managers and the CTB tasks of one picture.
#include "taskManager.h"

#include <cassert>
#include <new>

#include "h265Result.h"
#include "logError.h"
#include "osLayer.h"
#include "picBufferRefPicture.h"

namespace h265_codec {

namespace {

void padWholePicture(SRefPicture* pic, int height) {
    paddingLeftRightOfPic(pic, 0, height);
    paddingTopOfPic(pic);
    paddingBottomOfPic(pic);
}

// Keeps the first error of a run.
void keepFirstError(uint32_t& result, uint32_t r) {
    // Only the first failure is kept: results OK, H265_ERR_BUF_GROW, H265_ERR_NO_MEM leave
    // H265_ERR_BUF_GROW, and later errors are dropped.
    if (result == H265_OK && r != H265_OK) result = r;
}

}  // namespace

// ---- factory ----

IEncTaskManage* IEncTaskManage::createTaskManage(TEncParam* param, TEncRateControl* rc) {
    // A wavefront manager is chosen when bWppEnable is set, otherwise a manager with one task over
    // the whole picture.
    IEncTaskManage* manager = nullptr;
    if (param->bWppEnable)
        manager = new (std::nothrow) CEncTaskManageWpp(param, rc);
    else
        manager = new (std::nothrow) CEncTaskManageBase(param, rc);
    if (!manager) {
        LogError("bad pointer");
        return nullptr;
    }
    // A failed init deletes the manager, whose destructor runs uninit over whatever was built, and
    // the caller only sees null, not which error occurred.
    if (manager->init() != H265_OK) {
        delete manager;
        return nullptr;
    }
    return manager;
}

// Takes the pointer by reference so the caller's copy is cleared; a null manager is deleted
// harmlessly.
void IEncTaskManage::destroyTaskManage(IEncTaskManage*& manager) {
    delete manager;
    manager = nullptr;
}

// ---- slice task ----

CCtbEncTask::CCtbEncTask(TEncParam* param, TAddr* first, int count, CCtbEnc* enc, TEncRateControl* rc, int idx)
    : m_param(param),
      m_pFrameInfo(param->pFrameInfo),
      m_pFirst(first),
      m_iCount(count),
      m_pEnc(enc),
      m_pBsBuf(param->pFrameInfo->pSubstreamBuf + idx),
      index(idx),
      m_pRc(rc),
      m_uiResult(H265_OK) {
    // The row tasks also pass an encoder here, so every task's substream buffer (entry idx) is
    // prefetched at construction.
    if (m_pEnc) m_pEnc->prefetch(m_pBsBuf);
}

// Only repoints the task at a run of entries in pFrameInfo->pCtbAddr; the encoder is untouched.
void CCtbEncTask::reconfig(TAddr* first, int count) {
    m_pFirst = first;
    m_iCount = count;
}

void CCtbEncTask::InitTask() {
    m_pEnc->prefetch(m_pBsBuf);
    m_pEnc->onTaskStart(m_pFirst);
}

// Hands the encoder the address of the last CTB of the run, m_pFirst + m_iCount - 1.
void CCtbEncTask::FinishTask() { m_pEnc->onTaskFinish(m_pFirst + m_iCount - 1); }

// A per-CU QP comes from rate control only when the quality factor is at least 1 and a rate
// control exists; otherwise 0 is passed.
int CCtbEncTask::ctbQpArgument(TAddr* addr, TEncRateControl* rc) const {
    if (m_param->iQualityFactor >= 1 && rc) return rc->rc_calc_qp_for_cu(addr, m_param->fQualityQp);
    return 0;
}

// The coding result goes into m_uiResult and the return value is always H265_OK, so callers read
// the outcome through result().
uint32_t CCtbEncTask::Execute() {
    uint32_t result = H265_OK;
    InitTask();
    TEncParam* p = m_param;
    // The QP statistics are per picture and restart with every Execute.
    p->fAvgQp = 0;
    p->iQpSum = 0;
    p->iQpCount = 0;
    // CTB-level rate control needs all three: rate control on, CTB estimation on and a rate
    // control object.
    const bool ctbRc = p->bRcEnable && p->bRcCtbEstimate && m_pRc;
    int64_t prevBytes = 0;
    for (int i = 0; i < m_iCount; ++i) {
        TAddr* addr = m_pFirst + i;
        if (ctbRc) {
            m_pRc->rc_slice_cu_estimate_qscale(p->pCurInputPic, 0, addr->ctbAddr);
            p->iQp = m_pRc->m_CtbQP;
        }
        p->iQpSum += p->iQp;
        p->iQpCount += 1;
        // Running average after each CTB, e.g. QPs 30 then 32 give sum 62, count 2, average 31.0.
        p->fAvgQp = static_cast<float>(p->iQpSum) / static_cast<float>(p->iQpCount);
        keepFirstError(result, m_pEnc->processOneCtb(addr, ctbQpArgument(addr, m_pRc)));
        if (ctbRc) {
            // The substream may have moved when it grew: measure from its start.
            const int64_t bytes = m_pEnc->writePos() - m_pEnc->boundBuffer()->pBufStart;
            // Bits of this CTB are the byte growth since the previous CTB times 8: write offsets
            // 100 then 250 give 8 * 150 = 1200 bits.
            m_pRc->rc_slice_cu_end(p->pCurInputPic, static_cast<int>(8 * (bytes - prevBytes)), 0, p->iPrevQp,
                                   addr->ctbAddr);
            prevBytes = bytes;
        }
    }
    FinishTask();
    // Stored with release so a thread that reads it with acquire after the task also sees
    // everything the task wrote.
    m_uiResult.store(result, std::memory_order_release);
    return H265_OK;
}

// ---- row task ----

CCtbEncTaskWpp::CCtbEncTaskWpp(TEncParam* param, TAddr* first, int count, CCtbEncWpp* enc, TEncRateControl* rc,
                               int row, ICtbEncTaskWppSink* sink)
    : CCtbEncTask(param, first, count, enc, nullptr, row),
      m_pSink(sink),
      m_iPadHeight(0),
      m_iPadFirstRow(0),
      m_pRowRc(rc) {
    // Runs this class's reconfig, so the padding band is set from the start.
    reconfig(first, count);
}

// Each row pads a band of lines trailing its own: row 1 pads 0–61, row 2 62–125, row 3 126–189, so
// the bands tile the picture. The last row adds lastH + 2 lines; with 3 rows and lastH 40, row 2
// pads 62 lines up to 167, and 64 * 2 + 40 = 168 lines in all. Row 0 pads nothing unless it is the
// only row.
void CCtbEncTaskWpp::reconfig(TAddr* first, int count) {
    CCtbEncTask::reconfig(first, count);
    const int rows = m_param->iPicHeightbyCtb;
    const int lastH = m_param->iLastCtbHeight;
    const int r = index;
    if (r == 0) {
        m_iPadFirstRow = 0;
        m_iPadHeight = rows == 1 ? lastH : 0;
    } else if (r == 1) {
        m_iPadFirstRow = 0;
        m_iPadHeight = rows == 2 ? lastH + 64 : 62;
    } else {
        m_iPadFirstRow = 64 * r - 66;
        m_iPadHeight = r < rows - 1 ? 64 : lastH + 66;
    }
}

void CCtbEncTaskWpp::InitTask() {
    CCtbEncWpp* enc = m_pSink->GetCtbEncResource();
    // An encoder that reports itself invalid goes back to the pool and the row runs without one.
    if (enc && !enc->isValid()) {
        m_pSink->ReturnCtbEncResource(enc);
        enc = nullptr;
    }
    m_pEnc = enc;
    if (!enc) return;
    // The picture QP captured in ExecuteTasks, not the parameters' iQp, which rate control may
    // change while rows run.
    enc->frameQP = m_pSink->frameQp();
    enc->prefetch(m_pBsBuf);
    enc->onTaskStart(m_pFirst);
}

void CCtbEncTaskWpp::FinishTask() {
    CCtbEncTask::FinishTask();
    // The encoder goes back to the pool after each row, so a task holds none between pictures;
    // Execute calls this only when an encoder was obtained.
    m_pSink->ReturnCtbEncResource(static_cast<CCtbEncWpp*>(m_pEnc));
    m_pEnc = nullptr;
}

uint32_t CCtbEncTaskWpp::abandonRow() {
    // Marks the row abandoned so the row below stops waiting on it and gives up as well.
    publishWppRowProgress(m_pFrameInfo, index, kWppRowAbandoned);
    m_uiResult.store(H265_ERR_NO_MEM, std::memory_order_release);
    return H265_OK;
}

uint32_t CCtbEncTaskWpp::Execute() {
    uint32_t result = H265_OK;
    TEncParam* p = m_param;
    const int row = index;
    // The first CTB starts from what the row above left after its second
    // CTB (the same wait as in onTaskStart).  A row above that gave up left
    // nothing to start from: this row gives up as well.
    if (row > 0) {
        waitWppRowProgress(m_pFrameInfo, row - 1, 2);
        if (wppRowAbandoned(m_pFrameInfo, row - 1)) return abandonRow();
    }
    InitTask();
    CCtbEncWpp* enc = static_cast<CCtbEncWpp*>(m_pEnc);
    if (!enc) {
        // No encoder could be had (the pool was empty and a further one
        // could not be built): the picture fails.
        LogError("bad pointer");
        return abandonRow();
    }
    // Unlike the single task, rows need no bRcCtbEstimate: rate control on and a rate control
    // object suffice.
    const bool rc = p->bRcEnable && m_pRowRc;
    int64_t prevBytes = 0;
    for (int i = 0; i < m_iCount; ++i) {
        TAddr* addr = m_pFirst + i;
        // -1 is what the encoder gets when rate control is off.
        int ctbQp = -1;
        if (rc) {
            // The rate control and the QP fields are one per encoder: the
            // rows take turns, and each CTB gets the QP its own estimate
            // gave through the encoder's override.
            m_pSink->lockRateControl();
            // Row 0's first CTB resets the sums before any other row can add to them, since each
            // later row waits on the row above before coding.
            if (i == 0 && row == 0) {
                p->fAvgQp = 0;
                p->iQpSum = 0;
                p->iQpCount = 0;
            }
            m_pRowRc->rc_slice_cu_estimate_qscale(p->pCurInputPic, 0, addr->ctbAddr);
            // The estimate reaches the CTB through the encoder's override, not
            // through the parameters' iQp, which the other rows read unlocked:
            // it keeps the picture's QP while the rows run.
            ctbQp = m_pRowRc->m_CtbQP;
            p->iQpSum += ctbQp;
            p->iQpCount += 1;
            p->fAvgQp = static_cast<float>(p->iQpSum) / static_cast<float>(p->iQpCount);
            m_pSink->unlockRateControl();
        }
        enc->setCtbQp(ctbQp);
        keepFirstError(result, enc->processOneCtb(addr, ctbQpArgument(addr, m_pRowRc)));
        if (rc) {
            // Measured in the encoder's own substream, so each row counts only its own bytes.
            const int64_t bytes = enc->writePos() - enc->boundBuffer()->pBufStart;
            m_pSink->lockRateControl();
            // The previous QP is taken from this encoder's CTB info, which is per row, not from
            // the shared parameters.
            m_pRowRc->rc_slice_cu_end(p->pCurInputPic, static_cast<int>(8 * (bytes - prevBytes)), 0,
                                      enc->ctbInfo()->iPrevQp, addr->ctbAddr);
            m_pSink->unlockRateControl();
            prevBytes = bytes;
        }
    }
    // The end of the row: the last CTB of the row below may go on.
    publishWppRowProgress(m_pFrameInfo, row, readWppRowProgress(m_pFrameInfo, row) + 1);
    FinishTask();
    SRefPicture* rec = p->pCurRecPic;
    if (m_iPadHeight != 0 && rec && rec->bUsedForRef) {
        paddingLeftRightOfPic(rec, m_iPadFirstRow, m_iPadHeight);
        if (m_iPadFirstRow == 0) paddingTopOfPic(rec);
        if (row == p->iPicHeightbyCtb - 1) paddingBottomOfPic(rec);
    }
    m_uiResult.store(result, std::memory_order_release);
    return H265_OK;
}

// ---- single-task manager ----

CEncTaskManageBase::CEncTaskManageBase(TEncParam* param, TEncRateControl* rc)
    : m_param(param), m_pEnc(nullptr), m_pTask(nullptr), m_pRc(rc) {}

// Also covers a partly built manager, since deleting null members does nothing.
CEncTaskManageBase::~CEncTaskManageBase() { uninit(); }

uint32_t CEncTaskManageBase::init() { return createTasks(m_param); }

// An invalid encoder is discarded and then no task is built; whatever was built stays for uninit
// to free.
uint32_t CEncTaskManageBase::createTasks(TEncParam* param) {
    m_pEnc = new (std::nothrow) CCtbEnc(param);
    if (m_pEnc && !m_pEnc->isValid()) {
        delete m_pEnc;
        m_pEnc = nullptr;
    }
    if (m_pEnc)
        m_pTask = new (std::nothrow) CCtbEncTask(param, param->pFrameInfo->pCtbAddr, param->iNumCtbInPic, m_pEnc,
                                                 m_pRc, 0);
    if (!m_pEnc || !m_pTask) {
        LogError("bad pointer");
        return H265_ERR_NO_MEM;
    }
    return H265_OK;
}

// Execute always returns H265_OK, so the picture's result is read from the task; the whole
// reconstruction is padded after all CTBs.
uint32_t CEncTaskManageBase::ExecuteTasks() {
    m_pTask->Execute();
    SRefPicture* rec = m_param->pCurRecPic;
    if (rec && rec->bUsedForRef) padWholePicture(rec, m_param->iPicHeight);
    return m_pTask->result();
}

// Picks up a new CTB count and address table, e.g. after the picture size changed.
void CEncTaskManageBase::reconfig() {
    m_pEnc->reconfig();
    m_pTask->reconfig(m_param->pFrameInfo->pCtbAddr, m_param->iNumCtbInPic);
}

uint32_t CEncTaskManageBase::uninit() {
    delete m_pEnc;
    m_pEnc = nullptr;
    delete m_pTask;
    m_pTask = nullptr;
    return H265_OK;
}

// ---- wavefront manager ----

CEncTaskManageWpp::CEncTaskManageWpp(TEncParam* param, TEncRateControl* rc)
    : m_param(param),
      m_pThreadPool(nullptr),
      m_iNumCtbEnc(param->iWppTaskNum),
      m_pEncPool(nullptr),
      m_pRc(rc),
      m_iFrameQp(param->iQp) {
    // m_mutex guards the encoder pool, m_rcMutex the shared rate control and QP sums.
    mutexInit(&m_mutex);
    mutexInit(&m_rcMutex);
}

CEncTaskManageWpp::~CEncTaskManageWpp() {
    uninit();
    mutexClose(&m_rcMutex);
    mutexClose(&m_mutex);
}

uint32_t CEncTaskManageWpp::init() {
    // One worker pool sized by iThreadNum runs all row tasks.
    m_pThreadPool = new (std::nothrow) ThreadPool(m_param->iThreadNum);
    if (!m_pThreadPool) {
        LogError("bad pointer");
        return H265_ERR_NO_MEM;
    }
    // A worker pool that failed to start returns its own error; the factory then deletes the
    // manager.
    if (m_pThreadPool->initResult() != H265_OK) return m_pThreadPool->initResult();
    return createTasks(m_param);
}

uint32_t CEncTaskManageWpp::createTasks(TEncParam* param) {
    // This encoder becomes the pool's prototype and the initial m_pEnc of every row task, so each
    // row's substream is prefetched through it.
    CCtbEncWpp* first = new (std::nothrow) CCtbEncWpp(param);
    if (first && !first->isValid()) {
        delete first;
        first = nullptr;
    }
    if (!first) {
        LogError("bad pointer");
        return H265_ERR_NO_MEM;
    }
    m_pEncPool = new (std::nothrow) CH265_MemResourcePool<CCtbEncWpp>(first, m_iNumCtbEnc);
    if (!m_pEncPool) {
        // The pool was not built, so it never took ownership of the prototype and the prototype is
        // freed here.
        delete first;
        LogError("bad pointer");
        return H265_ERR_NO_MEM;
    }
    // A copy that failed was reported by the pool.  With fewer encoders than
    // rows running at once, a row would have to build one while coding.
    if (m_pEncPool->freeCount() < static_cast<size_t>(m_iNumCtbEnc)) return H265_ERR_NO_MEM;
    TAddr* addr = param->pFrameInfo->pCtbAddr;
    // One task per CTB row: with 30 CTBs per row, row 2 starts at entry 60 and covers 30 entries.
    for (int i = 0; i < param->iPicHeightbyCtb; ++i) {
        CCtbEncTaskWpp* task = new (std::nothrow)
            CCtbEncTaskWpp(param, addr + i * param->iPicWidthbyCtb, param->iPicWidthbyCtb, first, m_pRc, i, this);
        // Tasks already built stay in m_wppTasklist, where uninit deletes them.
        if (!task) {
            LogError("bad pointer");
            return H265_ERR_NO_MEM;
        }
        // m_wppTasklist owns every task; m_runTasklist holds those run for the current picture.
        m_wppTasklist.push_back(task);
        m_runTasklist.push_back(task);
    }
    return H265_OK;
}

uint32_t CEncTaskManageWpp::ExecuteTasks() {
    // Captured before any row starts; rows read it through frameQp().
    m_iFrameQp = m_param->iQp;
    uint32_t r = m_pThreadPool->executeTasks(m_runTasklist);
    // The worker pool's own result comes first, then each row's result in row order.
    for (ITask* t : m_runTasklist) keepFirstError(r, static_cast<CCtbEncTaskWpp*>(t)->result());
    return r;
}

void CEncTaskManageWpp::reconfig() {
    assert(m_param->iWppTaskNum <= m_iNumCtbEnc && "m_param->iWppTaskNum <= m_iNumCtbEnc");
    // Every encoder is free between pictures: take them all out and back.
    std::vector<CCtbEncWpp*> encs;
    while (m_pEncPool && m_pEncPool->freeCount() > 0) encs.push_back(m_pEncPool->GetItem());
    for (CCtbEncWpp* e : encs) {
        e->reconfig();
        m_pEncPool->ReturnItem(e);
    }
    // Only the first iPicHeightbyCtb tasks run; any extra tasks stay owned but idle.
    m_runTasklist.clear();
    assert(m_param->iPicHeightbyCtb <= (int32_t)(m_wppTasklist.size()) &&
           "m_param->iPicHeightbyCtb <= (int32_t)(m_wppTasklist.size())");
    TAddr* addr = m_param->pFrameInfo->pCtbAddr;
    for (int i = 0; i < m_param->iPicHeightbyCtb; ++i) {
        // Also recomputes each row's padding band for the new size.
        m_wppTasklist[static_cast<size_t>(i)]->reconfig(addr + i * m_param->iPicWidthbyCtb, m_param->iPicWidthbyCtb);
        m_runTasklist.push_back(m_wppTasklist[static_cast<size_t>(i)]);
    }
}

CCtbEncWpp* CEncTaskManageWpp::GetCtbEncResource() {
    mutexLock(&m_mutex);
    // GetItem may build a further encoder when all are in use, under the same lock.
    CCtbEncWpp* enc = m_pEncPool ? m_pEncPool->GetItem() : nullptr;
    mutexUnlock(&m_mutex);
    return enc;
}

uint32_t CEncTaskManageWpp::ReturnCtbEncResource(CCtbEncWpp* enc) {
    mutexLock(&m_mutex);
    // A double return yields H265_ERR_FAIL, which FinishTask does not check.
    const uint32_t r = m_pEncPool->ReturnItem(enc);
    mutexUnlock(&m_mutex);
    return r;
}

// Held around each estimate and each end-of-CTB update so rows take turns on the rate control.
void CEncTaskManageWpp::lockRateControl() { mutexLock(&m_rcMutex); }
void CEncTaskManageWpp::unlockRateControl() { mutexUnlock(&m_rcMutex); }

uint32_t CEncTaskManageWpp::uninit() {
    // The worker pool goes first, then the encoder pool with every encoder it holds, then the
    // tasks; calling this twice finds only nulls and empty lists.
    delete m_pThreadPool;
    m_pThreadPool = nullptr;
    delete m_pEncPool;
    m_pEncPool = nullptr;
    m_iNumCtbEnc = 0;
    for (CCtbEncTaskWpp* t : m_wppTasklist) delete t;
    m_wppTasklist.clear();
    m_runTasklist.clear();
    return H265_OK;
}

}  // namespace h265_codec
