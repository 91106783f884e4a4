// Task managers: encode all CTBs of one picture.  Without wavefront
// processing one task codes every CTB in raster order on the caller's
// thread; with it there is one task per CTB row, run by the thread pool, and
// each row task borrows a wavefront CTB encoder for the length of its row.
// After the CTBs, the reconstructed picture's borders are padded (per row
// band in wavefront mode) when it is kept as a reference.
//
// An error of any CTB (a substream that could not grow) fails the picture:
// ExecuteTasks then returns that error.  So does a row task that gets no CTB
// encoder (H265_ERR_NO_MEM); the rows below it then give up without coding
// and the next picture starts afresh.  Creating the wavefront manager fails
// with H265_ERR_NO_MEM unless its pool holds one encoder per row that may run
// at once.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "commonPool.h"
#include "ctbEncoder.h"
#include "encParam.h"
#include "frameInfo.h"
#include "RcBase.h"
#include "encRateControl.h"
#include "threadPool.h"

namespace h265_codec {

class IEncTaskManage {
public:
    virtual ~IEncTaskManage() {}
    virtual uint32_t init() = 0;
    virtual uint32_t uninit() = 0;
    virtual void initFrame() {}
    // Codes every CTB of the picture: H265_OK or the first CTB error.
    virtual uint32_t ExecuteTasks() = 0;
    // After a size change within the allocated size.
    virtual void reconfig() = 0;

    // The wavefront manager when param's bWppEnable is set, else the
    // single-task manager, initialised; null (after "bad pointer" when it
    // could not be made) when that fails.
    static IEncTaskManage* createTaskManage(TEncParam* param, TEncRateControl* rc);
    static void destroyTaskManage(IEncTaskManage*& manager);
};

class CCtbEncTask : public ITask {
public:
    CCtbEncTask(TEncParam* param, TAddr* first, int count, CCtbEnc* enc, TEncRateControl* rc, int index);
    ~CCtbEncTask() override {}
    uint32_t Execute() override;
    virtual void reconfig(TAddr* first, int count);
    virtual void InitTask();
    virtual void FinishTask();

    // Result of the last Execute: H265_OK or the first CTB error.
    uint32_t result() const { return m_uiResult.load(std::memory_order_acquire); }

protected:
    // The CTB QP argument: the adaptive-quantisation QP of rc, else 0.  Both
    // tasks compute it this way (it only reads rc's offsets).
    int ctbQpArgument(TAddr* addr, TEncRateControl* rc) const;

    TEncParam* m_param;
    TFrameInfo* m_pFrameInfo;
    TAddr* m_pFirst;
    int32_t m_iCount;
    CCtbEnc* m_pEnc;
    TCabacBsBuf* m_pBsBuf;
    int32_t index;
    TEncRateControl* m_pRc;
    std::atomic<uint32_t> m_uiResult;
};

class CCtbEncWpp;

class ICtbEncTaskWppSink {
public:
    virtual ~ICtbEncTaskWppSink() {}
    virtual CCtbEncWpp* GetCtbEncResource() = 0;
    virtual uint32_t ReturnCtbEncResource(CCtbEncWpp* enc) = 0;
    // Serialises the rate-control calls and QP statistics of the row tasks.
    virtual void lockRateControl() = 0;
    virtual void unlockRateControl() = 0;
    // The picture's slice QP, fixed before the row tasks start.
    virtual int32_t frameQp() const = 0;
};

class CCtbEncTaskWpp : public CCtbEncTask {
public:
    CCtbEncTaskWpp(TEncParam* param, TAddr* first, int count, CCtbEncWpp* enc, TEncRateControl* rc, int row,
                   ICtbEncTaskWppSink* sink);
    uint32_t Execute() override;
    void reconfig(TAddr* first, int count) override;
    void InitTask() override;
    void FinishTask() override;

    int32_t padRows() const { return m_iPadHeight; }
    int32_t padFirstRow() const { return m_iPadFirstRow; }

private:
    // Gives the row up before its first CTB: publishes kWppRowAbandoned, so
    // the rows below give up too, and fails the picture with H265_ERR_NO_MEM.
    uint32_t abandonRow();

    ICtbEncTaskWppSink* m_pSink;
    int32_t m_iPadHeight;
    int32_t m_iPadFirstRow;
    TEncRateControl* m_pRowRc;
};

class CEncTaskManageBase : public IEncTaskManage {
public:
    CEncTaskManageBase(TEncParam* param, TEncRateControl* rc);
    ~CEncTaskManageBase() override;
    uint32_t init() override;
    uint32_t uninit() override;
    uint32_t ExecuteTasks() override;
    void reconfig() override;

private:
    uint32_t createTasks(TEncParam* param);

    TEncParam* m_param;
    CCtbEnc* m_pEnc;
    CCtbEncTask* m_pTask;
    TEncRateControl* m_pRc;
};

class CEncTaskManageWpp : public IEncTaskManage, public ICtbEncTaskWppSink {
public:
    CEncTaskManageWpp(TEncParam* param, TEncRateControl* rc);
    ~CEncTaskManageWpp() override;
    uint32_t init() override;
    uint32_t uninit() override;
    uint32_t ExecuteTasks() override;
    void reconfig() override;

    CCtbEncWpp* GetCtbEncResource() override;
    uint32_t ReturnCtbEncResource(CCtbEncWpp* enc) override;
    void lockRateControl() override;
    void unlockRateControl() override;
    int32_t frameQp() const override { return m_iFrameQp; }

    int32_t numCtbEnc() const { return m_iNumCtbEnc; }

private:
    uint32_t createTasks(TEncParam* param);

    TEncParam* m_param;
    ThreadPool* m_pThreadPool;
    int32_t m_iNumCtbEnc;
    std::vector<CCtbEncTaskWpp*> m_wppTasklist;
    std::vector<ITask*> m_runTasklist;
    CH265_MemResourcePool<CCtbEncWpp>* m_pEncPool;
    pthread_mutex_t m_mutex;
    pthread_mutex_t m_rcMutex;
    TEncRateControl* m_pRc;
    int32_t m_iFrameQp;
};

}  // namespace h265_codec
